// The peer tab bar's model over the stand-in core: what stored visibility, order and current
// tab it takes, how showing, hiding and dragging tabs change and store them, and the
// multi-selection with Shift ranges.
#include <QSignalSpy>
#include <QtTest>

#include "loaded_waits.h"
#include "models/peer_tab_model.h"
#include "peer_fixture.h"

using namespace kestrune;
using namespace kestrune::test;
using models::PeerTabModel;

namespace {

// The model tells peers apart by id in these tests, so every other field keeps its default.
Peer peer(const char* id) {
  Peer p;
  p.id = QString::fromLatin1(id);
  return p;
}

// Keeps the given order, which matters because a Shift range runs over the peers in the order they
// are handed to the model.
QList<Peer> peers(std::initializer_list<const char*> ids) {
  QList<Peer> out;
  for (const char* id : ids) out << peer(id);
  return out;
}

// The order is left as it is, so a comparison checks the sequence of the peers as well as which
// ones are there.
QStringList ids(const QList<Peer>& list) {
  QStringList out;
  for (const Peer& p : list) out << p.id;
  return out;
}

// The model hands out fixed arrays of five; as lists they compare directly with the expected QList
// values.
QList<int> toList(const std::array<int, 5>& a) { return QList<int>(a.begin(), a.end()); }
QList<bool> toList(const std::array<bool, 5>& a) { return QList<bool>(a.begin(), a.end()); }

}  // namespace

// The tests share one core, and each builds its own model on it. The model takes its stored state
// when it is constructed, so options have to be written before that.
class PeerTabModelTest : public QObject {
  Q_OBJECT
  CoreBridge core;

  // Waits for the write to finish, so a model built on the next line already finds the value.
  void setUi(const char* key, const QString& value) {
    waitFor(core.bridge.setLocalUiOption(QString::fromLatin1(key), value));
  }
  void setLocal(const char* key, const QString& value) {
    waitFor(core.bridge.mainSetLocalOption(QString::fromLatin1(key), value));
  }
  // The model's pending change of the cached peers.
  static void settle() { QCoreApplication::processEvents(); }

 private slots:
  // Qt Test runs this before every test function and every data row. Without it, an order or
  // visibility stored by one row would be read by the next.
  void init() { standin_reset(); }

  // A stored order is taken as a whole or not at all: it must be a JSON array holding each of 0 to
  // 4 once, as numbers. Anything else gives the plain order, with no attempt to repair it.
  void storedOrder_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QList<int>>("order");
    const QList<int> plain{0, 1, 2, 3, 4};
    QTest::newRow("reversed") << "[4,3,2,1,0]" << QList<int>{4, 3, 2, 1, 0};
    QTest::newRow("a duplicate") << "[0,1,2,3,3]" << plain;
    QTest::newRow("four") << "[1,0,2,3]" << plain;
    QTest::newRow("a text") << R"(["0",1,2,3,4])" << plain;
    QTest::newRow("not json") << "[1,0," << plain;
    // Five distinct numbers, but 5 is no tab and 0 is missing, so length and uniqueness alone do
    // not make an order valid.
    QTest::newRow("out of range") << "[1,2,3,4,5]" << plain;
    QTest::newRow("none") << "" << plain;
  }
  void storedOrder() {
    QFETCH(QString, stored);
    QFETCH(QList<int>, order);
    setUi("peer-tab-order", stored);
    PeerTabModel m(&core.bridge);
    QCOMPARE(toList(m.tabOrder()), order);
  }

  // Visibility is more lenient than the order: a bad entry in a list of five costs just that
  // entry, while a wrong length or broken JSON drops the whole list and shows all tabs.
  void storedVisibility_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QList<bool>>("visible");
    QTest::newRow("a text leaves its tab shown") << R"([true,false,"x",true,true])" << QList<bool>{true, false, true, true, true};
    QTest::newRow("four") << "[false,false,false,false]" << QList<bool>{true, true, true, true, true};
    QTest::newRow("bad") << "{" << QList<bool>{true, true, true, true, true};
  }
  void storedVisibility() {
    QFETCH(QString, stored);
    QFETCH(QList<bool>, visible);
    setUi("peer-tab-visible", stored);
    PeerTabModel m(&core.bridge);
    QCOMPARE(toList(m.tabVisible()), visible);
  }

  void storedCurrentTab_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("visible");
    QTest::addColumn<int>("current");
    QTest::newRow("3") << "3" << "" << 3;
    QTest::newRow("7") << "7" << "" << 0;
    QTest::newRow("-1") << "-1" << "" << 0;
    QTest::newRow("not a number") << "two" << "" << 0;
    // Tab 0 hidden: the first shown tab instead.
    QTest::newRow("7, tab 0 hidden") << "7" << "[false,true,true,true,true]" << 1;
    // The fallback is the first shown tab in the order, here 0, and not the next one after the
    // hidden tab, which would be 3.
    QTest::newRow("a hidden tab") << "2" << "[true,true,false,true,true]" << 0;
  }
  void storedCurrentTab() {
    QFETCH(QString, stored);
    QFETCH(QString, visible);
    QFETCH(int, current);
    setUi("peer-tab-index", stored);
    setUi("peer-tab-visible", visible);
    PeerTabModel m(&core.bridge);
    QCOMPARE(m.currentTab(), current);
  }

  // Switched off by an option or the build: never shown, and the current tab moves on in
  // the stored order.
  void disabledTabs() {
    setLocal("disable-discovery-panel", "Y");
    // With tab 2 switched off, this order leaves 4, 0, 1, 3. The stored current tab 2 therefore
    // gives way to 4, although 0 is the lower index.
    setUi("peer-tab-order", "[2,4,0,1,3]");
    setUi("peer-tab-index", "2");
    PeerTabModel m(&core.bridge);
    // This list is indexed by tab, not by place in the order: the false at index 2 is tab 2,
    // whatever the stored order says.
    QCOMPARE(toList(m.tabEnabled()), (QList<bool>{true, true, false, true, true}));
    QCOMPARE(m.visibleEnabledOrderedIndexs(), (QList<int>{4, 0, 1, 3}));
    QCOMPARE(m.currentTab(), 4);
    QCOMPARE(m.tabTooltip(4), QStringLiteral("Accessible devices"));
    // An index outside 0 to 4 has no name, so its tooltip is the number itself.
    QCOMPARE(m.tabTooltip(7), QStringLiteral("7"));
    QCOMPARE(m.tabTooltip(-1), QStringLiteral("-1"));
  }

  // The from and to columns are places among the shown tabs, not tab indexes. Moving right, to is
  // the gap before the move: 0 to 2 puts tab 0 in front of tab 4, giving 2, 0, 4. In the full
  // order it lands right after tab 2, ahead of hidden tab 3.
  void reorder_data() {
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<QList<int>>("order");
    QTest::addColumn<QList<int>>("shown");
    // Tabs 1 and 3 hidden: the bar shows 0, 2, 4.
    QTest::newRow("first to the end") << 0 << 2 << QList<int>{1, 2, 0, 3, 4} << QList<int>{2, 0, 4};
    QTest::newRow("last to the front") << 2 << 0 << QList<int>{4, 0, 1, 2, 3} << QList<int>{4, 0, 2};
    // A target equal to the number of shown tabs, here 3, is still valid and means after the last
    // one.
    QTest::newRow("past the end") << 0 << 3 << QList<int>{1, 2, 3, 4, 0} << QList<int>{2, 4, 0};
    // A target beyond that count leaves the order untouched.
    QTest::newRow("out of range") << 0 << 5 << QList<int>{0, 1, 2, 3, 4} << QList<int>{0, 2, 4};
  }
  void reorder() {
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(QList<int>, order);
    QFETCH(QList<int>, shown);
    PeerTabModel m(&core.bridge);
    m.setTabVisible(1, false);
    m.setTabVisible(3, false);
    QCOMPARE(m.visibleEnabledOrderedIndexs(), (QList<int>{0, 2, 4}));
    QTRY_COMPARE(core.bridge.getLocalUiOption("peer-tab-visible"), QStringLiteral("[true,false,true,false,true]"));
    m.reorder(from, to);
    QCOMPARE(toList(m.tabOrder()), order);
    QCOMPARE(m.visibleEnabledOrderedIndexs(), shown);
    // What was stored (the write lands a turn later) is what a new model reads.
    QTRY_COMPARE(toList(PeerTabModel(&core.bridge).tabOrder()), order);
  }

  // Starts from all tabs hidden to show how the current tab is picked again as tabs return.
  void showingAndHiding() {
    PeerTabModel m(&core.bridge);
    QSignalSpy changed(&m, &PeerTabModel::changed);
    for (int i = 0; i < 5; ++i) m.setTabVisible(i, false);
    QVERIFY(m.visibleEnabledOrderedIndexs().isEmpty());
    QCOMPARE(changed.size(), 5);
    m.setTabVisible(1, false);  // no change
    // Tab 9 does not exist; the call is ignored and sends no signal, like the repeated hide before
    // it.
    m.setTabVisible(9, true);
    QCOMPARE(changed.size(), 5);
    m.setTabVisible(3, true);
    QCOMPARE(m.currentTab(), 3);
    // Tab 2 comes before 3 in the order, but showing it does not take over from a current tab that
    // is still shown.
    m.setTabVisible(2, true);
    QCOMPARE(m.currentTab(), 3);
    // Hiding the current tab moves to the first shown one.
    m.setTabVisible(3, false);
    QCOMPARE(m.currentTab(), 2);
    QTRY_COMPARE(core.bridge.getLocalUiOption("peer-tab-visible"), QStringLiteral("[false,false,true,false,false]"));
  }

  void shiftRanges() {
    PeerTabModel m(&core.bridge);
    m.setCurrentTabCachedPeers(peers({"A", "B", "C", "D", "E"}));
    settle();
    // Created after settle, so the signal for the new list is not counted.
    QSignalSpy changed(&m, &PeerTabModel::changed);
    m.select(peer("B"));  // outside multi-selection
    QVERIFY(m.selectedPeers().isEmpty());
    QCOMPARE(changed.size(), 0);
    m.setMultiSelectionMode(true);
    m.select(peer("B"));
    QCOMPARE(ids(m.selectedPeers()), QStringList{"B"});
    m.setShiftDown(true);
    // B was clicked last and D is not selected yet, so the range B to D is added, C included.
    m.select(peer("D"));
    QCOMPARE(ids(m.selectedPeers()), (QStringList{"B", "C", "D"}));
    m.select(peer("C"));  // C was selected: the range C..D goes
    QCOMPARE(ids(m.selectedPeers()), QStringList{"B"});
    // The clicked peer becomes the start of the next range even when the click deselected it.
    QCOMPARE(m.lastId(), QStringLiteral("C"));
    m.setShiftDown(false);
    m.select(peer("E"));
    QCOMPARE(ids(m.selectedPeers()), (QStringList{"B", "E"}));
    m.selectAll();
    QCOMPARE(m.selectedPeers().size(), 5);
    // Leaving the mode clears the last clicked id along with the selection, so a later range
    // cannot start from an old click.
    m.setMultiSelectionMode(false);
    QVERIFY(m.selectedPeers().isEmpty());
    QCOMPARE(m.lastId(), QString());
  }

  // Without the last clicked peer among those shown, a Shift-click toggles only its peer.
  void shiftWithoutAnchor() {
    PeerTabModel m(&core.bridge);
    m.setCurrentTabCachedPeers(peers({"A", "B", "C"}));
    settle();
    m.setMultiSelectionMode(true);
    m.select(peer("Z"));  // not shown: only the anchor moves
    m.setShiftDown(true);
    m.select(peer("C"));
    // Z is selected although it is not in the list, as select does not check for that. With no
    // place to start a range from, C is added alone and A and B stay out.
    QCOMPARE(ids(m.selectedPeers()), (QStringList{"Z", "C"}));
  }

  // A selection holds only peers the tab shows now: a narrower list drops the others;
  // another tab, hiding the current one or an emptied area drop all and end the selection;
  // a list handed on its way before the tab changed is not taken.
  void selectionKeepsToShownPeers_data() {
    QTest::addColumn<QString>("change");
    QTest::addColumn<QStringList>("cached");
    QTest::addColumn<QStringList>("selected");
    QTest::addColumn<bool>("multi");
    const QStringList all{"A", "B", "C", "D"};
    QTest::newRow("a narrower list") << "narrow" << QStringList{"B", "C"} << QStringList{"B"} << true;
    QTest::newRow("another tab") << "switch" << QStringList{} << QStringList{} << false;
    QTest::newRow("the current tab hidden") << "hideCurrent" << QStringList{} << QStringList{} << false;
    QTest::newRow("another tab hidden") << "hideOther" << all << QStringList{"A", "B"} << true;
    QTest::newRow("every tab hidden") << "hideAll" << QStringList{} << QStringList{} << false;
    QTest::newRow("the area emptied") << "clear" << QStringList{} << QStringList{} << false;
    QTest::newRow("a list on its way, then another tab") << "staleList" << QStringList{} << QStringList{} << false;
  }
  void selectionKeepsToShownPeers() {
    QFETCH(QString, change);
    QFETCH(QStringList, cached);
    QFETCH(QStringList, selected);
    QFETCH(bool, multi);
    PeerTabModel m(&core.bridge);
    m.setCurrentTabCachedPeers(peers({"A", "B", "C", "D"}));
    settle();
    m.setMultiSelectionMode(true);
    m.select(peer("A"));
    m.select(peer("B"));
    // Watches from here on, so the check at the end sees signals of the change under test and not
    // those of the setup.
    QSignalSpy changed(&m, &PeerTabModel::changed);
    if (change == "narrow") {
      m.setCurrentTabCachedPeers(peers({"B", "C"}));
    } else if (change == "switch") {
      m.setCurrentTab(1);
    } else if (change == "hideCurrent") {
      m.setTabVisible(0, false);
    } else if (change == "hideOther") {
      m.setTabVisible(2, false);
    } else if (change == "hideAll") {
      for (int i = 0; i < 5; ++i) m.setTabVisible(i, false);
    } else if (change == "clear") {
      m.clearShown();
    } else if (change == "staleList") {
      m.setCurrentTabCachedPeers(peers({"A", "B", "C", "D"}));
      // Comes before settle, while the list from the line above is still waiting; that list
      // belongs to the tab being left and must be dropped.
      m.setCurrentTab(2);
    }
    settle();
    QCOMPARE(ids(m.currentTabCachedPeers()), cached);
    QCOMPARE(ids(m.selectedPeers()), selected);
    // Once the change has settled nothing hidden is left in the selection, so both views of it
    // agree.
    QCOMPARE(ids(m.shownSelection()), selected);
    QCOMPARE(m.multiSelectionMode(), multi);
    QVERIFY(!changed.isEmpty());
    // Select All takes what is shown, nothing more.
    m.setMultiSelectionMode(true);
    m.selectAll();
    // The expected list is the cached one for every row: where the change emptied it, Select All
    // has to select nothing.
    QCOMPARE(ids(m.selectedPeers()), cached);
  }

  // The signal marks a move between empty and not empty, not each new list, so a listener cannot
  // rely on it to follow the content.
  void cachedPeersNotifyOnEmptiness() {
    PeerTabModel m(&core.bridge);
    QSignalSpy changed(&m, &PeerTabModel::changed);
    m.setCurrentTabCachedPeers(peers({"A"}));
    QCOMPARE(changed.size(), 0);  // on the next turn only
    QVERIFY(m.currentTabCachedPeers().isEmpty());
    settle();
    QCOMPARE(changed.size(), 1);
    m.setCurrentTabCachedPeers(peers({"A"}));
    // Both lists are handed over before one settle. The later one wins, and as the list was not
    // empty before, the count stays at 1.
    m.setCurrentTabCachedPeers(peers({"A", "B"}));
    settle();
    QCOMPARE(changed.size(), 1);
    QCOMPARE(m.currentTabCachedPeers().size(), 2);
    m.setCurrentTabCachedPeers({});
    settle();
    QCOMPARE(changed.size(), 2);
    // Shift tells only in multi-selection.
    m.setShiftDown(true);
    QCOMPARE(changed.size(), 2);
    m.setShiftDown(false);
    m.setMultiSelectionMode(true);
    m.setShiftDown(true);
    // Two more than before: one for entering multi-selection and one for Shift going down inside
    // it.
    QCOMPARE(changed.size(), 4);
  }
};

// The macro creates the application object before the tests run; settle and the QTRY waits need
// its event handling to deliver the pending changes.
QTEST_MAIN(PeerTabModelTest)
#include "tst_peer_tab_model.moc"
