// What the peers views do before and around their cards: the wrapping grid's placement and
// lazy building, filtering, sorting and searching, the address book's tag filter and the
// accessible devices' filter, the online polling on a fake clock, and the merge behind the
// remote-ID suggestions.
#include <QScrollBar>
#include <QtTest>

#include "fake_clock.h"
#include "home/address_book_panel.h"
#include "home/all_peers_loader.h"
#include "home/peers_logic.h"
#include "home/wrap_grid.h"

using namespace kestrune;
using kestrune::test::FakeClock;

Q_DECLARE_METATYPE(QList<QSizeF>)
Q_DECLARE_METATYPE(QList<QPointF>)

namespace {

Peer P(QString id, QString alias = {}, QString host = {}, QString user = {}, bool online = false, QStringList tags = {}) {
  Peer p;
  p.id = std::move(id);
  p.alias = std::move(alias);
  p.hostname = std::move(host);
  p.username = std::move(user);
  p.online = online;
  p.tags = std::move(tags);
  return p;
}

QStringList idsOf(const QList<Peer>& list) {
  QStringList out;
  for (const Peer& p : list) out << p.id;
  return out;
}

class Box : public QWidget {
 public:
  explicit Box(QSize s) : s_(s) {}
  QSize sizeHint() const override { return s_; }

 private:
  QSize s_;
};

}  // namespace

class PeersLogicTest : public QObject {
  Q_OBJECT
 private slots:
  void placement_data() {
    QTest::addColumn<double>("extent");
    QTest::addColumn<double>("hGap");
    QTest::addColumn<double>("vGap");
    QTest::addColumn<QList<QSizeF>>("sizes");
    QTest::addColumn<QList<QPointF>>("at");  // (cross offset, scroll offset)
    const QSizeF big(220, 140);
    QTest::newRow("big tiles in 700") << 700.0 << 12.0 << 6.0 << QList<QSizeF>{big, big, big, big}
                                      << QList<QPointF>{{0, 0}, {232, 0}, {464, 0}, {0, 152}};
    // The third would end at 696 with its trailing gap.
    QTest::newRow("big tiles in 695") << 695.0 << 12.0 << 6.0 << QList<QSizeF>{big, big, big}
                                      << QList<QPointF>{{0, 0}, {232, 0}, {0, 152}};
    QTest::newRow("a wide child first") << 300.0 << 12.0 << 6.0 << QList<QSizeF>{{500, 40}, {100, 40}}
                                        << QList<QPointF>{{0, 0}, {0, 52}};
    QTest::newRow("a wide child later") << 300.0 << 12.0 << 6.0 << QList<QSizeF>{{100, 40}, {500, 40}, {100, 40}}
                                        << QList<QPointF>{{0, 0}, {0, 52}, {0, 104}};
    QTest::newRow("the tallest child sets the run") << 700.0 << 12.0 << 6.0 << QList<QSizeF>{{100, 40}, {100, 90}, {700, 10}}
                                                    << QList<QPointF>{{0, 0}, {112, 0}, {0, 102}};
    QTest::newRow("tag chips touch") << 100.0 << 0.0 << 0.0 << QList<QSizeF>{{50, 30}, {50, 30}, {50, 30}}
                                     << QList<QPointF>{{0, 0}, {50, 0}, {0, 30}};
  }
  void placement() {
    QFETCH(double, extent);
    QFETCH(double, hGap);
    QFETCH(double, vGap);
    QFETCH(QList<QSizeF>, sizes);
    QFETCH(QList<QPointF>, at);
    WrappingTileLayout layout(extent, {hGap, vGap});
    QList<QPointF> got;
    for (const QSizeF& s : sizes) {
      const GridPlacement p = layout.place(s);
      got << QPointF(p.crossOffset, p.scrollOffset);
    }
    QCOMPARE(got, at);
  }

  // The view builds children only as far as it can see, places them as above, and follows
  // a shrinking count back up.
  void gridView() {
    DynamicGridView view;
    view.setDelegate({12, 6});
    view.setCacheExtent(0);
    view.resize(700, 300);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    int built = 0;
    const auto builder = [&built](int) {
      ++built;
      return new Box(QSize(220, 140));
    };
    view.reset(0, builder);
    QCOMPARE(view.builtChildren().size(), 0);
    QCOMPARE(view.scrollExtent(), 0.0);
    view.reset(1000, builder);
    QCoreApplication::processEvents();
    const int width = view.viewport()->width();
    const int perRun = width >= 696 ? 3 : 2;
    // Runs at 0, 152 and 304 reach the bottom of 300; the next run's first child is made.
    QCOMPARE(int(view.builtChildren().size()), 2 * perRun + 1);
    QCOMPARE(view.builtChildren()[1]->geometry(), QRect(232, 0, 220, 140));
    QCOMPARE(view.builtChildren()[perRun]->geometry().topLeft(), QPoint(0, 152));
    QVERIFY(!view.reachedEnd());
    QVERIFY(view.scrollExtent() > 152 * 100);
    QVERIFY(built < 20);
    // A scroll step builds a run more.
    view.verticalScrollBar()->setValue(160);
    QCoreApplication::processEvents();
    QVERIFY(view.builtChildren().size() > 2 * perRun + 1);
    // The count shrinks below the scroll position: the offset comes back and the last
    // children are shown.
    view.verticalScrollBar()->setValue(int(view.scrollExtent()) / 2);
    QCoreApplication::processEvents();
    view.reset(4, builder);
    QCoreApplication::processEvents();
    QVERIFY(view.reachedEnd());
    QCOMPARE(view.builtChildren().size(), 4);
    QCOMPARE(view.scrollExtent(), 292.0);
    QVERIFY(view.verticalScrollBar()->value() <= view.verticalScrollBar()->maximum());
    QCOMPARE(view.verticalScrollBar()->maximum(), std::max(0, 292 - view.viewport()->height()));
  }

  void visibilityReports() {
    DynamicGridView view;
    view.setDelegate({12, 6});
    view.setCacheExtent(400);
    view.resize(700, 200);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QMap<int, double> seen;
    view.setVisibilityListener([&](int i, double f) { seen[i] = f; });
    view.reset(30, [](int) { return new Box(QSize(220, 140)); });
    QCoreApplication::processEvents();
    QVERIFY(seen.value(0) == 1.0);
    // The second run is partly inside 200, the fourth is built ahead but not visible.
    QVERIFY(seen.value(view.viewport()->width() >= 696 ? 3 : 2) > 0);
    // Runs start at 0, 152, 304, 456 inside 200 + 400, and the first child of the next run
    // (at 608) is built before the pass stops.
    const int perRun = view.viewport()->width() >= 696 ? 3 : 2;
    const int built = int(view.builtChildren().size());
    QCOMPARE(built, 4 * perRun + 1);
    QCOMPARE(seen.value(built - 1, -1), -1.0);  // never visible, never reported
    view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum());
    QCoreApplication::processEvents();
    QCOMPARE(seen.value(0), 0.0);
  }

  void sortAndSearch_data() {
    QTest::addColumn<QString>("sort");
    QTest::addColumn<bool>("keepOrder");
    QTest::addColumn<QString>("search");
    QTest::addColumn<QStringList>("ids");
    // ids: 3 "b" host "Zed" user "bob" online; 1 alias "Alpha" host "alpha" user "Carl";
    // 2 host "beta" user "al" online; 4 alias "alpha" (lower case) host "Gamma".
    QTest::newRow("recent keeps the core's order") << "Username" << true << "" << QStringList{"3", "1", "2", "4"};
    QTest::newRow("Remote ID: aliases, case-sensitive") << "Remote ID" << false << "" << QStringList{"2", "3", "1", "4"};
    QTest::newRow("Remote Host, any case") << "Remote Host" << false << "" << QStringList{"1", "2", "4", "3"};
    QTest::newRow("Username, any case") << "Username" << false << "" << QStringList{"4", "2", "3", "1"};
    QTest::newRow("Status") << "Status" << false << "" << QStringList{"3", "2", "1", "4"};
    QTest::newRow("a bad key sorts by Remote ID") << "Age" << false << "" << QStringList{"2", "3", "1", "4"};
    QTest::newRow("search ignores case and blanks") << "Remote ID" << false << "  ALPHA " << QStringList{"1", "4"};
    QTest::newRow("search by user") << "Remote ID" << false << "carl" << QStringList{"1"};
    QTest::newRow("search finds nothing") << "Remote ID" << false << "zzz" << QStringList{};
  }
  void sortAndSearch() {
    QFETCH(QString, sort);
    QFETCH(bool, keepOrder);
    QFETCH(QString, search);
    QFETCH(QStringList, ids);
    const QList<Peer> list{P("3", {}, "Zed", "bob", true), P("1", "Alpha", "alpha", "Carl"), P("2", {}, "beta", "al", true),
                           P("4", "alpha", "Gamma", "")};
    int rewritten = 0;
    MatchOptions o;
    o.keepOrder = keepOrder;
    o.onUnknownSort = [&] { ++rewritten; };
    QCOMPARE(idsOf(matchPeers(search, sort, list, o)), ids);
    QCOMPARE(rewritten, sort == "Age" ? 1 : 0);
  }

  void noteSearchedOnlyInAccountTabs() {
    Peer p = P("9");
    p.note = "Printer room";
    MatchOptions o;
    QVERIFY(matchPeers("printer", "Remote ID", {p}, o).isEmpty());
    o.searchNote = true;
    QCOMPARE(matchPeers("printer", "Remote ID", {p}, o).size(), 1);
  }

  void atMostAThousand() {
    QList<Peer> many;
    for (int i = 0; i < 1500; ++i) many << P(QString::number(100000 + i));
    MatchOptions o;
    o.filter = [](const Peer& p) { return !p.id.endsWith('7'); };
    const QList<Peer> shown = matchPeers("", "Remote ID", many, o);
    QCOMPARE(shown.size(), 1000);
    QVERIFY(std::none_of(shown.begin(), shown.end(), [](const Peer& p) { return p.id.endsWith('7'); }));
  }

  void tagFilter_data() {
    QTest::addColumn<QStringList>("selected");
    QTest::addColumn<bool>("intersection");
    QTest::addColumn<QStringList>("ids");
    // 1 no tags; 2 [a]; 3 [b]; 4 [a, b]
    QTest::newRow("nothing selected") << QStringList{} << false << QStringList{"1", "2", "3", "4"};
    QTest::newRow("Untagged alone") << QStringList{"Untagged"} << false << QStringList{"1"};
    QTest::newRow("Untagged and a") << QStringList{"Untagged", "a"} << false << QStringList{"1", "2", "4"};
    QTest::newRow("Untagged and a, intersection") << QStringList{"Untagged", "a"} << true << QStringList{"1", "2", "4"};
    QTest::newRow("a or b") << QStringList{"a", "b"} << false << QStringList{"2", "3", "4"};
    QTest::newRow("a and b") << QStringList{"a", "b"} << true << QStringList{"4"};
  }
  void tagFilter() {
    QFETCH(QStringList, selected);
    QFETCH(bool, intersection);
    QFETCH(QStringList, ids);
    const QList<Peer> list{P("1"), P("2", {}, {}, {}, false, {"a"}), P("3", {}, {}, {}, false, {"b"}),
                           P("4", {}, {}, {}, false, {"a", "b"})};
    MatchOptions o;
    o.filter = [&](const Peer& p) { return hitTag(selected, p.tags, intersection); };
    QCOMPARE(idsOf(matchPeers("", "Remote ID", list, o)), ids);
  }

  void groupFilter_data() {
    QTest::addColumn<QString>("search");
    QTest::addColumn<QString>("selected");
    QTest::addColumn<bool>("isGroup");
    QTest::addColumn<QStringList>("ids");
    QTest::newRow("all") << "" << "" << false << QStringList{"1", "2", "3", "4"};
    QTest::newRow("by owner's display name") << "ali" << "" << false << QStringList{"1"};
    QTest::newRow("a group's name shows its devices") << "lab" << "" << false << QStringList{"1", "2"};
    // "ghost" names no device group of the list.
    QTest::newRow("a device group not listed") << "ghost" << "" << false << QStringList{};
    QTest::newRow("a selected user") << "" << "bob" << false << QStringList{"2", "3"};
    QTest::newRow("a selected group") << "" << "lab" << true << QStringList{"1", "2"};
    QTest::newRow("search and selection") << "lab" << "bob" << false << QStringList{"2"};
  }
  void groupFilter() {
    QFETCH(QString, search);
    QFETCH(QString, selected);
    QFETCH(bool, isGroup);
    QFETCH(QStringList, ids);
    GroupFilterState s;
    UserPayload alice, bob;
    alice.name = "alice";
    alice.display_name = "Alice";
    bob.name = "bob";
    s.users = {alice, bob};
    s.deviceGroups = {DeviceGroupPayload{"lab"}};
    s.search = search;
    s.selectedName = selected;
    s.selectedIsDeviceGroup = isGroup;
    const auto dev = [](const char* id, const char* owner, const char* group) {
      Peer p = P(id);
      p.loginName = owner;
      p.device_group_name = group;
      return p;
    };
    const QList<Peer> list{dev("1", "alice", "lab"), dev("2", "bob", "lab"), dev("3", "bob", ""),
                           dev("4", "carol", "ghost")};
    MatchOptions o;
    o.filter = [&](const Peer& p) { return kestrune::groupFilter(s, p); };
    QCOMPARE(idsOf(matchPeers("", "Remote ID", list, o)), ids);
  }

  // A change of the cards on screen is asked after a second without change; the periodic
  // query follows on the next turn; on the public server three in a row, then none until
  // the set changes or the window is focused; a blurred window asks only for changes.
  void polling_data() {
    QTest::addColumn<bool>("isPublic");
    QTest::newRow("public server") << true;
    QTest::newRow("own server") << false;
  }
  void polling() {
    QFETCH(bool, isPublic);
    FakeClock clock;
    QList<QPair<qint64, QStringList>> queries;
    const QDateTime start = clock.now();
    OnlinePoller poller(
        clock, [&](const QStringList& ids) { queries << qMakePair(start.msecsTo(clock.now()), ids); },
        [isPublic](std::function<void(std::optional<bool>)> answer) { answer(isPublic); });
    const int period = isPublic ? 20000 : 6000;
    QCOMPARE(poller.periodMs(), period);
    QVERIFY(poller.running());
    poller.onVisibilityChanged("1", 1.0);
    clock.advance(600);
    poller.onVisibilityChanged("2", 0.5);
    clock.advance(900);  // 1.5 s: only 0.9 s since the last change
    QVERIFY(queries.isEmpty());
    clock.advance(300);
    QCOMPARE(queries.size(), 1);
    QCOMPARE(queries[0].second, (QStringList{"1", "2"}));
    clock.advance(300);
    QCOMPARE(queries.size(), 2);  // the periodic one is due at once after a change
    QCOMPARE(queries[1].first - queries[0].first, 300);
    clock.advance(10 * period);
    if (isPublic) {
      QCOMPARE(queries.size(), 4);  // three periodic queries in all
      QCOMPARE(poller.queryCount(), 3);
    } else {
      QVERIFY(queries.size() >= 11);
    }
    const int before = int(queries.size());
    poller.onBlur();
    clock.advance(3 * period);
    QCOMPARE(int(queries.size()), before);
    poller.onVisibilityChanged("3", 1.0);
    clock.advance(1500);
    QCOMPARE(int(queries.size()), before + 1);
    QCOMPARE(queries.last().second, (QStringList{"1", "2", "3"}));
    clock.advance(period);
    QCOMPARE(int(queries.size()), before + 1);
    poller.onFocus();
    clock.advance(300);
    QCOMPARE(int(queries.size()), before + 2);
    // A load asks at once for every shown id; a card scrolled out of view leaves the set.
    poller.onLoad({"7", "8"});
    QCOMPARE(queries.last().second, (QStringList{"7", "8"}));
    poller.onVisibilityChanged("8", 0);
    QCOMPARE(poller.visible().size(), 1);
    poller.stop();
    const int stopped = int(queries.size());
    clock.advance(5 * period);
    QCOMPARE(int(queries.size()), stopped);
    QVERIFY(!poller.running());
  }

  // Without an answer from the core the loop never starts; loads still ask.
  void pollingWithoutPublicAnswer() {
    FakeClock clock;
    int n = 0;
    OnlinePoller poller(clock, [&](const QStringList&) { ++n; },
                        [](std::function<void(std::optional<bool>)> answer) { answer(std::nullopt); });
    QVERIFY(!poller.running());
    poller.onVisibilityChanged("1", 1);
    clock.advance(60000);
    QCOMPARE(n, 0);
    poller.onLoad({"1"});
    QCOMPARE(n, 1);
  }

  // The add-tag dialog's text, the rule names and the book chooser's order.
  void bookTexts_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("tags");
    QTest::newRow("comma, blank, semicolon") << "a, b;c" << QStringList{"a", "b", "c"};
    QTest::newRow("lines and runs of separators") << "x\n\n y,,;z " << QStringList{"x", "y", "z"};
    QTest::newRow("separators only") << " ,; \n" << QStringList{};
  }
  void bookTexts() {
    QFETCH(QString, text);
    QFETCH(QStringList, tags);
    QCOMPARE(splitTags(text), tags);
    const auto tr = [](const QString& k) { return "<" + k + ">"; };
    QCOMPARE(shareRuleDesc(1, tr), QStringLiteral("<Read-only>"));
    QCOMPARE(shareRuleDesc(3, tr), QStringLiteral("<Full Control>"));
    QCOMPARE(shareRuleDesc(7, tr), QStringLiteral("7"));
    QCOMPARE(orderedBookNames({"zeta", "My address book", "Alpha", "beta"}),
             (QStringList{"My address book", "Alpha", "beta", "zeta"}));
  }

  void merge() {
    Peer book1 = P("1", "Book alias", {}, {}, true, {"work"});
    Peer book2 = P("2", "first book");
    Peer book2again = P("2", "second book");
    Peer group = P("5", {}, "g-host");
    Peer lan = P("6", {}, "nas", {}, true);
    Peer recent1 = P("1", "recent alias", {}, {}, true);
    Peer recent7 = P("7", {}, {}, {}, true);
    const QList<Peer> merged = mergeAllPeers({book1, book2, book2again}, {group, P("1")}, {lan, P("5")},
                                             {recent1, recent7}, {"7", "8", "6"});
    QCOMPARE(idsOf(merged), (QStringList{"1", "2", "5", "6", "7", "8"}));
    QCOMPARE(merged[0].alias, QStringLiteral("Book alias"));  // the book's record wins
    QCOMPARE(merged[0].tags, QStringList{"work"});
    QVERIFY(!merged[0].online);  // through the JSON form
    QCOMPARE(merged[1].alias, QStringLiteral("first book"));
    QVERIFY(merged[3].online);  // discovered peers as they are
    QVERIFY(merged[4].online);
    QCOMPARE(merged[5].id, QStringLiteral("8"));  // a bare recent id
    QVERIFY(merged[5].hostname.isEmpty());
  }
};

QTEST_MAIN(PeersLogicTest)
#include "tst_peers_logic.moc"
