// The tab controller's operations over a table of starting tabs, selections and one
// operation each: the tabs left, the selection, and the order of onSelected and onRemoved.
#include <QPointer>
#include <QtTest>

#include "loaded_waits.h"
#include "windows/desktop_tab_controller.h"

using namespace kestrune;

namespace {

// Runs a real DesktopTabController and TabScrollController with bare QWidget pages that are never
// shown. For the table test, a row carries its operation as an Op, which a switch turns into one
// controller call after the starting tabs are in place; callbacks write to a log that is compared
// whole, so both missing and extra calls fail. The remaining tests cover what the table does not:
// the delayed page change, lookup by display and scroll offsets. Page changes, scrolling and page
// deletion may finish later, so those checks wait while the event loop runs.
struct Op {
  enum Kind { remove, closeBy, closeSelected, add, jumpTo, jumpToByKey, clear } kind;
  int index = 0;
  QString key;
};

// The defaults let a row give only what its operation reads: remove and jumpTo use the index,
// closeBy, add and jumpToByKey use the key, closeSelected and clear use neither.
Op mk(Op::Kind kind, int index = 0, const char* key = "") { return Op{kind, index, QString::fromLatin1(key)}; }

}  // namespace

// QFETCH and addColumn carry an Op through the meta-type system. The macro has to stand outside
// any namespace and after the full definition of Op.
Q_DECLARE_METATYPE(Op)

class TabControllerTest : public QObject {
  Q_OBJECT

  static TabInfo tab(const QString& key) {
    // The label differs from the key in case, so a mix-up of the two would show. The page gets no
    // parent here, and its object name lets jumpByDisplay tell the pages apart.
    TabInfo t;
    t.key = key;
    t.label = key.toLower();
    t.page = new QWidget;
    t.page->setObjectName(key);
    return t;
  }

 private slots:
  void operations_data() {
    QTest::addColumn<QStringList>("tabs");
    QTest::addColumn<int>("selected");
    QTest::addColumn<bool>("incomingOnly");
    QTest::addColumn<Op>("op");
    QTest::addColumn<bool>("answer");  // what jumpTo / jumpToByKey returned (true otherwise)
    QTest::addColumn<QStringList>("tabsAfter");
    QTest::addColumn<int>("selectedAfter");
    QTest::addColumn<QStringList>("calls");

    const QStringList abc{"A", "B", "C"};
    // In the removal rows, taking out the last tab or one left of the selection lowers the
    // selection by one, not below 0; any other valid index selects 0. So removing C from A, B, C
    // with B selected gives 1 - 1 = 0, which is A, although B is still there. onSelected comes
    // before onRemoved, and onRemoved reports the index the tab had before it left.
    QTest::newRow("remove the last, B selected") << abc << 1 << false << mk(Op::remove, 2) << true
                                                 << QStringList{"A", "B"} << 0
                                                 << QStringList{"selected A", "removed 2 C"};
    QTest::newRow("remove left of the selection") << abc << 1 << false << mk(Op::remove, 0) << true
                                                  << QStringList{"B", "C"} << 0
                                                  << QStringList{"selected B", "removed 0 A"};
    QTest::newRow("remove the selected one") << abc << 1 << false << mk(Op::remove, 1) << true
                                             << QStringList{"A", "C"} << 0
                                             << QStringList{"selected A", "removed 1 B"};
    QTest::newRow("remove left, C selected") << abc << 2 << false << mk(Op::remove, 1) << true
                                             << QStringList{"A", "C"} << 1
                                             << QStringList{"selected C", "removed 1 B"};
    QTest::newRow("remove right, not the last") << QStringList{"A", "B", "C", "D"} << 1 << false << mk(Op::remove, 2)
                                                << true << QStringList{"A", "B", "D"} << 0
                                                << QStringList{"selected A", "removed 2 C"};
    // With no tab left to select, onSelected stays silent and only onRemoved is called.
    QTest::newRow("remove the only tab") << QStringList{"A"} << 0 << false << mk(Op::remove, 0) << true
                                         << QStringList{} << 0 << QStringList{"removed 0 A"};
    QTest::newRow("remove past the end") << abc << 1 << false << mk(Op::remove, 3) << true << abc << 1
                                         << QStringList{};
    QTest::newRow("remove -1") << abc << 1 << false << mk(Op::remove, -1) << true << abc << 1 << QStringList{};
    // A is reported as selected although it already was: a removal that leaves tabs calls
    // onSelected even when the selection does not move.
    QTest::newRow("close by key") << abc << 0 << false << mk(Op::closeBy, 0, "C") << true << QStringList{"A", "B"}
                                  << 0 << QStringList{"selected A", "removed 2 C"};
    QTest::newRow("close by an unknown key") << abc << 0 << false << mk(Op::closeBy, 0, "X") << true << abc << 0
                                             << QStringList{};
    QTest::newRow("close the selected one") << abc << 2 << false << mk(Op::closeSelected) << true
                                            << QStringList{"A", "B"} << 1
                                            << QStringList{"selected B", "removed 2 C"};
    QTest::newRow("close without a key, nothing there") << QStringList{} << 0 << false << mk(Op::closeSelected)
                                                        << true << QStringList{} << 0 << QStringList{};
    // A known key adds no second tab but selects the existing one, here index 1. onSelected is
    // called for it only in the incoming-only case of the next row.
    QTest::newRow("add a known key") << abc << 0 << false << mk(Op::add, 0, "B") << true << abc << 1
                                     << QStringList{};
    QTest::newRow("add a known key, incoming only") << abc << 0 << true << mk(Op::add, 0, "B") << true << abc << 1
                                                    << QStringList{"selected B"};
    QTest::newRow("add a new key") << abc << 0 << false << mk(Op::add, 0, "D") << true
                                   << QStringList{"A", "B", "C", "D"} << 3 << QStringList{};
    // An index past the end is accepted and stored as it is, so the selection can point at no tab;
    // onSelected is then not called. Only the negative index in the next row is refused.
    QTest::newRow("jump to 5 of 3") << abc << 0 << false << mk(Op::jumpTo, 5) << true << abc << 5 << QStringList{};
    QTest::newRow("jump to -1") << abc << 1 << false << mk(Op::jumpTo, -1) << false << abc << 1 << QStringList{};
    QTest::newRow("jump to a tab") << abc << 0 << false << mk(Op::jumpTo, 2) << true << abc << 2
                                   << QStringList{"selected C"};
    QTest::newRow("jump to an unknown key") << abc << 1 << false << mk(Op::jumpToByKey, 0, "X") << false << abc << 1
                                            << QStringList{};
    // Clearing leaves the selection at 2 over an empty list and calls neither callback, so code
    // that reads the selection must check it against the number of tabs.
    QTest::newRow("clear") << abc << 2 << false << mk(Op::clear) << true << QStringList{} << 2 << QStringList{};
  }

  void operations() {
    QFETCH(QStringList, tabs);
    QFETCH(int, selected);
    QFETCH(bool, incomingOnly);
    QFETCH(Op, op);
    QFETCH(bool, answer);
    QFETCH(QStringList, tabsAfter);
    QFETCH(int, selectedAfter);
    QFETCH(QStringList, calls);

    // The controller's callback reads this variable by reference. It stays false while the
    // starting tabs are added and takes the row's value only just before the operation, which
    // keeps the setup out of the log.
    bool incoming = false;
    DesktopTabController c(DesktopTabType::remoteScreen, [&] { return incoming; });
    QStringList log;
    c.onSelected = [&](const QString& key) { log << "selected " + key; };
    c.onRemoved = [&](int i, const QString& key) { log << QString("removed %1 %2").arg(i).arg(key); };
    for (const QString& k : tabs) c.add(tab(k));
    // Adding leaves the newest tab selected, so the row's starting selection is set afterwards;
    // passing false keeps onSelected quiet. The row without tabs skips this step, since 0 < 0 is
    // false.
    if (selected < c.length()) QVERIFY(c.jumpTo(selected, false));
    // The QPointer turns null once the widget is deleted, which is how the end of the test sees
    // that the page is gone. It is taken before the operation, while B is still in the list.
    QPointer<QWidget> pageB = c.widget("B");
    QCOMPARE(log, QStringList{});
    incoming = incomingOnly;
    // Counting starts after the setup, so the changes made by the starting tabs cannot satisfy the
    // check below.
    int refreshes = 0;
    connect(&c.holder(), &ObservableBase::changed, this, [&] { ++refreshes; });

    // Operations without a result leave this true, which is why their rows give true as the
    // answer.
    bool got = true;
    switch (op.kind) {
      case Op::remove: c.remove(op.index); break;
      case Op::closeBy: c.closeBy(op.key); break;
      case Op::closeSelected: c.closeBy(); break;
      case Op::add: c.add(tab(op.key)); break;
      case Op::jumpTo: got = c.jumpTo(op.index); break;
      case Op::jumpToByKey: got = c.jumpToByKey(op.key); break;
      case Op::clear: c.clear(); break;
    }
    QCOMPARE(got, answer);
    QStringList keys;
    for (const TabInfo& t : c.state().tabs) keys << t.key;
    QCOMPARE(keys, tabsAfter);
    QCOMPARE(c.state().selected, selectedAfter);
    QCOMPARE(log, calls);
    // Every operation that changed something told the views once at least.
    if (keys != tabs || selectedAfter != selected || op.kind == Op::add) QVERIFY(refreshes > 0);
    // Both rows that add a known key use B at index 1, hence the fixed key, index and label below.
    if (op.kind == Op::add && tabs.contains(op.key)) {
      // The existing tab keeps its page and label; the new page goes.
      QCOMPARE(c.widget("B"), pageB.data());
      QCOMPARE(c.state().tabs[1].label, QString("b"));
    }
    // Pages of tabs that left go too.
    if (tabs.contains("B") && !tabsAfter.contains("B")) QTRY_VERIFY(pageB.isNull());
  }

  // The page follows 100 ms after a jump; several jumps in a row end on the last one.
  void delayedPageSwitch() {
    DesktopTabController c(DesktopTabType::remoteScreen);
    c.state().pageController->setAttached(true);
    for (const char* k : {"A", "B", "C", "D"}) c.add(tab(k));
    // Waits until the switch caused by adding D has arrived; otherwise it could still be pending
    // and the check after the jumps would have no firm starting page.
    QTRY_COMPARE(c.state().pageController->page(), 3);
    QVERIFY(c.jumpTo(1));
    QVERIFY(c.jumpTo(2));
    // No events are processed between the jumps and this line, so a timer cannot have fired yet
    // and the page is still 3 while the selection has moved on.
    QCOMPARE(c.state().pageController->page(), 3);  // not at once
    QTRY_COMPARE(c.state().pageController->page(), 2);
    QCOMPARE(c.state().scrollController->itemCount(), 4);
    // Past the end: the page view moves there too, nothing scrolls.
    QVERIFY(c.jumpTo(9));
    QTRY_COMPARE(c.state().pageController->page(), 9);
  }

  void jumpByDisplay() {
    DesktopTabController c(DesktopTabType::remoteScreen);
    for (const char* k : {"A", "B"}) c.add(tab(k));
    // Without a currentDisplayOf callback the lookup throws, even for a key that exists.
    QVERIFY_THROWS_EXCEPTION(std::logic_error, c.jumpToByKeyAndDisplay("A", 0));
    // Stands in for real pages: B shows display 1, the others display 0. A jump succeeds only if
    // the key exists and its page shows the wanted display, so A with display 1 is refused
    // although A is there.
    c.currentDisplayOf = [](QWidget* page, bool) { return page->objectName() == "B" ? 1 : 0; };
    QVERIFY(!c.jumpToByKeyAndDisplay("A", 1));
    QVERIFY(c.jumpToByKeyAndDisplay("B", 1));
    QCOMPARE(c.state().selected, 1);
    QVERIFY(!c.jumpToByKeyAndDisplay("X", 0));
  }

  void scrollIntoView_data() {
    QTest::addColumn<double>("offset");
    QTest::addColumn<int>("index");
    QTest::addColumn<double>("target");
    // Ten items over 1000 px in a 400-px view: 100 px each, up to 600 scrolled.
    QTest::newRow("right of the view") << 0.0 << 6 << 300.0;
    QTest::newRow("the last") << 0.0 << 9 << 600.0;
    // Item 2 spans 200 to 300 and lies wholly before offset 500, so the view moves back to its
    // left edge, 200.
    QTest::newRow("left of the view") << 500.0 << 2 << 200.0;
    // Item 3 spans 300 to 400, inside the view from 100 to 500, so the offset stays as it is.
    QTest::newRow("its end right of the offset wins") << 100.0 << 3 << 100.0;
  }
  void scrollIntoView() {
    QFETCH(double, offset);
    QFETCH(int, index);
    QFETCH(double, target);
    TabScrollController s;
    // The view width comes first, then the content width; with the item count they give the 100 px
    // per item that the targets are worked out from.
    s.setMetrics(400, 1000);
    s.setItemCount(10);
    s.jumpTo(offset);
    s.scrollToItem(index);
    QTRY_COMPARE(s.offset(), target);
  }
};

// The pages are QWidgets, which need a QApplication; this macro creates one before the tests run.
QTEST_MAIN(TabControllerTest)
#include "tab_controller_test.moc"
