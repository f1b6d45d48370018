// Finding a menu's entries in tests, through its submenus too, and the rows of the
// product's own popup menus.
#pragma once
#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QTest>

namespace kestrune::test {

inline QList<QAction*> allActions(QMenu* m) {
  QList<QAction*> out;
  for (QAction* a : m->actions()) {
    out.append(a);
    if (a->menu()) out.append(allActions(a->menu()));
  }
  return out;
}

// The first entry with this text; null when there is none.
inline QAction* action(QMenu* m, const QString& text) {
  for (QAction* a : allActions(m))
    if (a->text() == text) return a;
  return nullptr;
}

// The row of a popup (the product's own menus) whose label reads `text`: the entry's
// button, or the popup row itself; null when there is none.
inline QWidget* popupEntry(QWidget* menu, const QString& text) {
  if (!menu) return nullptr;
  for (QWidget* w : menu->findChildren<QWidget*>())
    if (w->property("menuText").toString() == text) return w;
  for (QLabel* l : menu->findChildren<QLabel*>()) {
    if (l->text() != text) continue;
    for (QWidget* w = l; w && w != menu; w = w->parentWidget())
      if (w->objectName() == QLatin1String("menuEntryButton") || w->objectName() == QLatin1String("popupMenuItem"))
        return w;
  }
  return nullptr;
}

// The texts of a popup's labels, in order.
inline QStringList popupTexts(QWidget* menu) {
  QStringList out;
  if (menu)
    for (QWidget* w : menu->findChildren<QWidget*>()) {
      if (auto* l = qobject_cast<QLabel*>(w))
        out << l->text();
      else if (w->property("menuText").isValid())
        out << w->property("menuText").toString();
    }
  return out;
}

// A press and release in the middle of the row, as a click would give.
inline void clickRow(QWidget* row) { QTest::mouseClick(row, Qt::LeftButton, {}, row->rect().center()); }

}  // namespace kestrune::test
