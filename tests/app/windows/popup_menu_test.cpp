// The desktop's own popup menu: where it opens (pushed inside the window at the right and
// bottom, limited to the window's height, as wide as its widest row), and the menu entries
// built into it (switches that show what the option holds, dismissing, disabled buttons).
#include <QCheckBox>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QtTest>

#include "loaded_waits.h"
#include "menu_actions.h"
#include "runtime/task.h"
#include "windows/menu_entries.h"
#include "windows/popup_menu.h"

using namespace kestrune;
using namespace kestrune::test;

namespace {

QWidget* label(const QString& text) { return new QLabel(text); }

QList<QWidget*> rows(const QStringList& texts, QStringList* log = nullptr) {
  QList<QWidget*> out;
  for (const QString& t : texts)
    out.append(new PopupMenuItem(label(t), [log, t] {
      if (log) *log << t;
    }));
  return out;
}

struct Top {
  QWidget w;
  explicit Top(QSize size = QSize(400, 300)) {
    w.resize(size);
    w.show();
  }
};

}  // namespace

class PopupMenuTest : public QObject {
  Q_OBJECT
 private slots:
  void placement_data() {
    QTest::addColumn<QSizeF>("overlay");
    QTest::addColumn<QRectF>("anchor");
    QTest::addColumn<QSizeF>("child");
    QTest::addColumn<bool>("rtl");
    QTest::addColumn<QMargins>("padding");
    QTest::addColumn<QPointF>("at");
    const QSizeF o(800, 600), c(200, 100);
    QTest::newRow("at a point") << o << QRectF(100, 120, 0, 0) << c << false << QMargins() << QPointF(100, 120);
    QTest::newRow("right edge: pushed left, not flipped")
        << o << QRectF(780, 100, 0, 0) << c << false << QMargins() << QPointF(600, 100);
    QTest::newRow("right edge less the inset") << o << QRectF(780, 100, 0, 0) << c << false
                                               << QMargins(0, 0, 10, 0) << QPointF(590, 100);
    QTest::newRow("bottom edge: pushed up") << o << QRectF(100, 580, 0, 0) << c << false << QMargins()
                                            << QPointF(100, 500);
    QTest::newRow("top inset") << o << QRectF(100, 0, 0, 0) << c << false << QMargins(0, 24, 0, 0)
                               << QPointF(100, 24);
    QTest::newRow("an anchor rectangle: its top-left") << o << QRectF(300, 200, 50, 20) << c << false << QMargins()
                                                       << QPointF(300, 200);
    QTest::newRow("right to left: its top-right") << o << QRectF(300, 200, 50, 20) << c << true << QMargins()
                                                  << QPointF(150, 200);
  }
  void placement() {
    QFETCH(QSizeF, overlay);
    QFETCH(QRectF, anchor);
    QFETCH(QSizeF, child);
    QFETCH(bool, rtl);
    QFETCH(QMargins, padding);
    QFETCH(QPointF, at);
    QCOMPARE(popupMenuPosition(overlay, child, RelativeRect::fromRect(anchor, overlay), rtl, padding), at);
  }

  void nearestScreenFirstOfEquals() {
    const QSizeF o(800, 600);
    const QList<QRectF> screens{QRectF(0, 0, 400, 600), QRectF(400, 0, 400, 600)};
    // The anchor's centre lies on the seam: both are as near, the first one is used.
    QCOMPARE(popupMenuPosition(o, QSizeF(200, 100), RelativeRect::fromRect(QRectF(390, 50, 20, 0), o), false,
                               QMargins(), screens),
             QPointF(200, 50));
    // Nearer the second: kept inside it.
    QCOMPARE(popupMenuPosition(o, QSizeF(200, 100), RelativeRect::fromRect(QRectF(700, 50, 0, 0), o), false,
                               QMargins(), screens),
             QPointF(600, 50));
  }

  // Over a real window: a menu near the right and bottom edges stays inside; one taller than
  // the window takes its height from the top and scrolls; every row is as wide as the widest.
  void routeMenuInAWindow() {
    Top top;
    QStringList log;
    auto done = showMenu(&top.w, rows({"One", "A much longer row label", "x"}, &log),
                         RelativeRect::fromRect(QRectF(390, 290, 0, 0), QSizeF(400, 300)));
    QList<PopupMenu*> open = openMenus(&top.w);
    QCOMPARE(open.size(), 1);
    PopupMenu* panel = open.first();
    const QRect g(panel->mapTo(&top.w, QPoint()), panel->size());
    QCOMPARE(g.right(), 399);
    QCOMPARE(g.bottom(), 299);
    QSet<int> widths;
    int widest = 0;
    for (QWidget* r : panel->items()) {
      widths << r->width();
      widest = std::max(widest, r->sizeHint().width());
    }
    QCOMPARE(widths, QSet<int>{widest});
    // The press runs the row's action first, then the menu goes; nothing is handed back.
    clickRow(popupEntry(panel, "x"));
    QCOMPARE(log, QStringList{"x"});
    QVERIFY(openMenus(&top.w).isEmpty());
    QTRY_VERIFY(done.isReady());

    QStringList many;
    for (int i = 0; i < 40; ++i) many << QString("row %1").arg(i);
    auto tall = showMenu(&top.w, rows(many), RelativeRect::fromRect(QRectF(50, 100, 0, 0), QSizeF(400, 300)));
    panel = openMenus(&top.w).first();
    QCOMPARE(panel->mapTo(&top.w, QPoint()).y(), 0);
    QCOMPARE(panel->height(), 300);
    QApplication::processEvents();
    QVERIFY(panel->scrollArea()->verticalScrollBar()->maximum() > 0);
    // Escape closes it without a choice; so does a press outside.
    QTest::keyClick(top.w.findChild<QWidget*>("popupMenuRoute"), Qt::Key_Escape);
    QTRY_VERIFY(tall.isReady());
    auto third = showMenu(&top.w, rows({"a"}), RelativeRect::fromRect(QRectF(10, 10, 0, 0), QSizeF(400, 300)));
    QTest::mouseClick(top.w.findChild<QWidget*>("popupMenuRoute"), Qt::LeftButton, {}, QPoint(390, 290));
    QTRY_VERIFY(third.isReady());
  }

  void keyboardChoosesARow() {
    Top top;
    QStringList log;
    (void)showMenu(&top.w, rows({"a", "b", "c"}, &log), RelativeRect::fromRect(QRectF(10, 10, 0, 0), QSizeF(400, 300)));
    QWidget* route = top.w.findChild<QWidget*>("popupMenuRoute");
    for (auto k : {Qt::Key_Down, Qt::Key_Down, Qt::Key_Up, Qt::Key_Up}) QTest::keyClick(route, k);  // a b a c
    QTest::keyClick(route, Qt::Key_Return);
    QCOMPARE(log, QStringList{"c"});  // up from the first wraps to the last
  }

  void attachedMenuOneAtATime() {
    Top top;
    int cancelled = 0;
    auto first = showRightMenu(&top.w, [](std::function<void()>) { return new PopupMenu(rows({"first"})); },
                               top.w.mapToGlobal(QPoint(50, 250)));
    QWidget* a = attachedMenu(&top.w);
    QVERIFY(a);
    // Right of the point and upwards, where it fits.
    QCOMPARE(a->geometry().left(), 50);
    QCOMPARE(a->geometry().bottom() + 1, 250);
    auto second = showRightMenu(&top.w, [&](std::function<void()> cancel) {
      auto* item = new PopupMenuItem(label("second"), [cancel, &cancelled] {
        ++cancelled;
        cancel();
      });
      return new PopupMenu({item});
    }, top.w.mapToGlobal(QPoint(390, 5)));
    QWidget* b = attachedMenu(&top.w);
    QVERIFY(b && b != a);
    // Flipped where it does not fit: left of the point, downwards.
    QCOMPARE(b->geometry().right() + 1, 390);
    QCOMPARE(b->geometry().top(), 5);
    clickRow(popupEntry(b, "second"));
    QCOMPARE(cancelled, 1);
    QTRY_VERIFY(!attachedMenu(&top.w));
    // A press outside closes it and still reaches the window.
    (void)showRightMenu(&top.w, [](std::function<void()>) { return new PopupMenu(rows({"third"})); },
                        top.w.mapToGlobal(QPoint(100, 100)));
    QVERIFY(attachedMenu(&top.w));
    QTest::mouseClick(&top.w, Qt::LeftButton, {}, QPoint(300, 280));
    QTRY_VERIFY(!attachedMenu(&top.w));
  }

  // A switch shows what the option holds: false until the getter answers, then the answer;
  // a refused write keeps the old mark.
  void switchFollowsTheOption() {
    Top top;
    bool stored = false, refuse = false;
    Promise<bool> firstRead;
    int reads = 0;
    auto entry = MenuEntrySwitch::make(
        SwitchType::scheckbox, "Lock after session end",
        [&]() -> Future<bool> { return ++reads == 1 ? firstRead.future() : Future<bool>::ready(stored); },
        [&](bool v) -> Future<void> {
          if (!refuse) stored = v;
          return Future<void>::ready();
        });
    MenuConfig conf;
    (void)showMenu(&top.w, buildMenuItems({entry}, &top.w, conf), RelativeRect{10, 10, 300, 200});
    PopupMenu* panel = openMenus(&top.w).first();
    auto* box = panel->findChild<QCheckBox*>("menuEntryCheck");
    QVERIFY(box && !box->isChecked());
    firstRead.resolve(true);
    stored = true;
    QTRY_VERIFY(box->isChecked());

    QWidget* row = panel->findChild<QWidget*>("menuEntrySwitch");
    refuse = true;
    clickRow(row);
    QTRY_COMPARE(reads, 2);
    QApplication::processEvents();
    QVERIFY(box->isChecked());  // the store said no
    QVERIFY(entry->curOption().get());
    // Not dismissing: the menu stays, and shows the new value in place.
    refuse = false;
    box->click();
    QTRY_VERIFY(!box->isChecked());
    QVERIFY(!stored);
    QCOMPARE(openMenus(&top.w).size(), 1);
  }

  // The switches of a menu put their boxes one under another at the menu's right, and every
  // row keeps room at both ends of its text.
  void switchBoxesLineUpAndRowsKeepPadding() {
    Top top;
    MenuConfig conf;
    auto sw = [](const char* text) {
      return std::make_shared<MenuEntrySwitchSync>(SwitchType::scheckbox, text, true,
                                                   [](bool) { return Future<void>::ready(); });
    };
    MenuEntries entries{sw("Recent sessions"), sw("Favorites"), sw("Accessible devices"),
                        MenuEntryButton::text("Transfer file", [] {})};
    (void)showMenu(&top.w, buildMenuItems(entries, &top.w, conf), RelativeRect{10, 10, 300, 200});
    PopupMenu* panel = openMenus(&top.w).first();
    QApplication::processEvents();
    const QList<QCheckBox*> boxes = panel->findChildren<QCheckBox*>("menuEntryCheck");
    QCOMPARE(boxes.size(), 3);
    QSet<int> rights;
    for (QCheckBox* b : boxes) rights << b->mapTo(panel, QPoint(b->width(), 0)).x();
    QCOMPARE(rights.size(), 1);
    for (QWidget* row : panel->findChildren<QWidget*>("menuEntrySwitch")) {
      const int right = row->mapTo(panel, QPoint(row->width(), 0)).x();
      QVERIFY2(right - *rights.begin() >= 8, qPrintable(QString("%1 vs %2").arg(right).arg(*rights.begin())));
    }
    auto* text = panel->findChild<QWidget*>("menuEntryButton");
    QVERIFY(text);
    QVERIFY(text->sizeHint().width() >= QFontMetrics(text->font()).horizontalAdvance("Transfer file") + 16);
  }

  void buttonsDismissAndDisable() {
    Top top;
    MenuConfig conf;
    int runs = 0, dismissed = 0;
    auto enabled = std::make_shared<Obs<bool>>(false);
    auto disabledButton = std::make_shared<MenuEntryButton>(
        [](const MenuTextStyle& s) -> QWidget* {
          auto* l = new QLabel("Later");
          s.applyTo(l);
          return l;
        },
        [&] { ++runs; }, std::nullopt, false, nullptr, enabled);
    auto closing = MenuEntryButton::text("Close", [&] { ++runs; }, std::nullopt, true, [&] { ++dismissed; });
    (void)showMenu(&top.w, buildMenuItems({disabledButton, std::make_shared<MenuEntryDivider>(), closing}, &top.w, conf),
                   RelativeRect{10, 10, 300, 200});
    PopupMenu* panel = openMenus(&top.w).first();
    QWidget* later = popupEntry(panel, "Later");
    clickRow(later);
    QCOMPARE(runs, 0);
    auto* text = panel->findChild<QLabel*>();
    QCOMPARE(text->palette().color(QPalette::WindowText), disabledStyle().color);
    enabled->set(true);  // active again while the menu is open
    later = popupEntry(panel, "Later");
    clickRow(later);
    QCOMPARE(runs, 1);
    QCOMPARE(openMenus(&top.w).size(), 1);
    // Dismissing: the menu closes, then the callback, then the action.
    clickRow(popupEntry(panel, "Close"));
    QCOMPARE(runs, 2);
    QCOMPARE(dismissed, 1);
    QVERIFY(openMenus(&top.w).isEmpty());

    // In an attached menu there is no route to close: no callback, the action still runs.
    (void)showRightMenu(&top.w, [&](std::function<void()>) { return new PopupMenu(buildMenuItems({closing}, &top.w, conf)); },
                        top.w.mapToGlobal(QPoint(20, 200)));
    clickRow(popupEntry(attachedMenu(&top.w), "Close"));
    QCOMPARE(runs, 3);
    QCOMPARE(dismissed, 1);
  }
};

QTEST_MAIN(PopupMenuTest)
#include "popup_menu_test.moc"
