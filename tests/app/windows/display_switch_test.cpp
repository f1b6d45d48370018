// The display menu's helpers: which displays a switch asks for, and refreshing video.
#include <QtTest>

#include "windows/display_switch.h"

using namespace kestrune;

class DisplaySwitchTest : public QObject {
  Q_OBJECT
 private slots:
  void sameTab();
  void refresh();
};

void DisplaySwitchTest::sameTab() {
  struct Row { int display, count, current; QList<int> sent; bool dropped; };
  const Row rows[] = {
      {-1, 3, 0, {0, 1, 2}, false},  // all displays of a peer with three
      {1, 3, -1, {1}, true},         // one display out of the merged view drops its picture
      {2, 3, 0, {2}, false},
      {-1, 0, 0, {}, false},
  };
  for (const Row& r : rows) {
    QList<int> sent;
    bool dropped = false;
    int switchedTo = -2;
    Promise<void> core;
    SameTabSwitch s{[&] { dropped = true; },
                    [&](const QList<int>& d) {
                      sent = d;
                      return core.future();
                    },
                    [&](int d, bool) { switchedTo = d; }};
    auto t = openMonitorInTheSameTab(r.display, r.count, r.current, s);
    QCOMPARE(sent, r.sent);
    QCOMPARE(dropped, r.dropped);
    QCOMPARE(switchedTo, -2);  // the model follows once the core took the switch
    core.resolve();
    QVERIFY(t.isReady());
    QCOMPARE(switchedTo, r.display);
  }
}

void DisplaySwitchTest::refresh() {
  QList<int> asked;
  QList<Promise<void>> pending;
  auto t = sessionRefreshVideo(-1, 3, [&](int d) {
    asked << d;
    pending << Promise<void>();
    return pending.last().future();
  });
  QCOMPARE(asked, QList<int>{0});  // one at a time
  pending[0].resolve();
  QCOMPARE(asked, (QList<int>{0, 1}));
  pending[1].resolve();
  pending[2].resolve();
  QVERIFY(t.isReady());
  QCOMPARE(asked, (QList<int>{0, 1, 2}));
  asked.clear();
  auto one = sessionRefreshVideo(1, 3, [&](int d) {
    asked << d;
    return Future<void>::ready();
  });
  QVERIFY(one.isReady());
  QCOMPARE(asked, QList<int>{1});
}

QTEST_GUILESS_MAIN(DisplaySwitchTest)
#include "display_switch_test.moc"
