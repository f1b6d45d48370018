// Finding a menu's entries in tests, through its submenus too.
#pragma once
#include <QAction>
#include <QMenu>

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

}  // namespace kestrune::test
