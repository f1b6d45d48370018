// Saving and restoring frames through the hub, and the end of the application.
#include <QElapsedTimer>
#include <QtTest>

#include "loaded_waits.h"
#include "harness.h"
#include "windows/window_helpers.h"

using namespace kestrune;
using namespace kestrune::test;

namespace {
// Drives real windows through the harness and checks where their frames end up: in the shared
// record in localUi and in a record per peer in peerUi, both under this key. Frames are stored
// after moves, by an explicit save and when the application closes, and come back through
// restoreWindowPosition. The cases wait for a sub-window to start before they touch it. Log lines
// show the steps that the frames alone do not.
const QString kKey = QStringLiteral("wm_RemoteDesktop");
}  // namespace

class FramesTest : public LogCapturingTest {
  Q_OBJECT
 private slots:
  void burstOfMovesWritesOnce();
  void maximizedWindowKeepsPeerFrames();
  void fullscreenRecordAfterDelay();
  void restoreSwitchedOff();
  void moveOntoScreenThenFullscreen();
  void unreadableRecordIsKept();
  void hidingEverythingEndsTheApplication();
};

// Three moves 200 ms apart end in a single write. Each move puts the save off again, so only the
// last frame is stored, with x = 100 + 10 * 2 = 120.
void FramesTest::burstOfMovesWritesOnce() {
  Harness h;
  QVERIFY(finish(h.main->newRemoteDesktop("111", std::nullopt, std::nullopt)));
  QVERIFY(h.waitStarted(1));
  auto& positions = h.subs[1].manager->positions();
  // A save left over from the window's start would add to the write count, so it has to be through
  // before the count is noted.
  QTRY_VERIFY(!positions.savePending(WindowType::RemoteDesktop, 1));
  const int before = h.core->localUiWrites;
  QElapsedTimer clock;
  for (int i = 0; i < 3; ++i) {
    h.hub().setFrame(1, QRectF(100 + 10 * i, 100, 1000, 600));
    // Restarted with every move, so in the end it measures from the last one.
    clock.restart();
    QTest::qWait(200);
  }
  // About 600 ms after the first move, still nothing is written.
  QCOMPARE(h.core->localUiWrites, before);
  QTRY_COMPARE(h.core->localUiWrites, before + 1);
  // A lower bound only: a loaded machine may write later, but not sooner after the last move.
  QVERIFY2(clock.elapsed() >= 950, qPrintable(QString::number(clock.elapsed())));
  QVERIFY(!positions.savePending(WindowType::RemoteDesktop, 1));
  QCOMPARE(h.core->localUi[kKey],
           QStringLiteral(R"({"width":1000.0,"height":600.0,"offsetWidth":120.0,"offsetHeight":100.0,"isMaximized":false,"isFullscreen":false})"));
  // The peer of the window's tab gets the same frame.
  QCOMPARE(h.core->peerUi.value(qMakePair(QStringLiteral("111"), kKey)), h.core->localUi[kKey]);
  QCOMPARE(countLines("Saving frame: 1: Size(1000.0, 600.0), offset:Offset(120.0, 100.0), isMaximized: false, isFullscreen: false"), 1);
}

// Saving a maximized window changes the flag in a stored record and keeps its normal size and
// offset, so the window can still go back to them.
void FramesTest::maximizedWindowKeepsPeerFrames() {
  Harness h;
  QVERIFY(finish(h.main->newRemoteDesktop("111", std::nullopt, std::nullopt)));
  QVERIFY(finish(h.main->newRemoteDesktop("222", std::nullopt, std::nullopt)));
  QVERIFY(h.waitStarted(1));
  QTRY_COMPARE(h.tabKeys(1), (QStringList{"111", "222"}));
  // The shared record and that of peer 111 get different numbers, so one written over the other
  // would show. Peer 222 gets none.
  h.core->localUi[kKey] = R"({"width":800.0,"height":600.0,"offsetWidth":5.0,"offsetHeight":6.0,"isMaximized":false,"isFullscreen":false})";
  h.core->peerUi[qMakePair(QStringLiteral("111"), kKey)] = R"({"width":1024.0,"height":768.0,"offsetWidth":40.0,"offsetHeight":50.0,"isMaximized":false,"isFullscreen":false})";
  h.hub().setMaximized(1, true);
  // The save records the state the window is in, so it has to be maximized by then.
  QTRY_VERIFY(h.hub().isMaximized(1));
  QVERIFY(finish(h.main->positions().saveWindowPosition(WindowType::RemoteDesktop, 1, true)));
  QCOMPARE(h.core->localUi[kKey],
           QStringLiteral(R"({"width":800.0,"height":600.0,"offsetWidth":5.0,"offsetHeight":6.0,"isMaximized":true,"isFullscreen":false})"));
  QCOMPARE(h.core->peerUi.value(qMakePair(QStringLiteral("111"), kKey)),
           QStringLiteral(R"({"width":1024.0,"height":768.0,"offsetWidth":40.0,"offsetHeight":50.0,"isMaximized":true,"isFullscreen":false})"));
  // A peer without a stored frame takes the window's normal one.
  QCOMPARE(h.core->peerUi.value(qMakePair(QStringLiteral("222"), kKey)), h.core->localUi[kKey]);
  // A sub-window kind needs its id.
  QVERIFY(finish(h.main->positions().saveWindowPosition(WindowType::RemoteDesktop)));
  // The task itself ends without an error; the refusal shows in the log alone.
  QCOMPARE(countLines("Error: windowId cannot be null when saving positions for sub window"), 1);
}

// A record marked fullscreen leaves the frame alone, and the window is told to go fullscreen only
// after a delay.
void FramesTest::fullscreenRecordAfterDelay() {
  Harness h;
  QVERIFY(finish(h.main->newRemoteDesktop("111", std::nullopt, std::nullopt)));
  QVERIFY(h.waitStarted(1));
  QTRY_VERIFY(h.hub().isVisible(1));
  const QRectF before = h.hub().frame(1);
  h.core->localUi[kKey] = R"({"width":500.0,"height":400.0,"offsetWidth":10.0,"offsetHeight":10.0,"isMaximized":false,"isFullscreen":true})";
  QElapsedTimer clock;
  clock.start();
  auto t = h.main->positions().restoreWindowPosition(WindowType::RemoteDesktop, 1);
  QCOMPARE(h.hub().frame(1), before);  // the frame is left as it was
  QVERIFY(finish(t));
  QTRY_VERIFY(countLines("[Remote Page] call set_fullscreen with args true from window 0") == 1);
  // The clock started before the restore, so it covers the whole delay.
  QVERIFY(clock.elapsed() >= 290);
  QTRY_VERIFY(h.hub().isFullscreen(1));
  // The stored offset 10, 10 comes out as 40, 40, which is 30 more each way, while the size stays
  // 500 x 400.
  QCOMPARE(countLines("restore lpos: Size(500.0, 400.0), offset:Offset(40.0, 40.0), isMaximized: false, isFullscreen: true"), 1);
}

// With the variable set, neither the window's own start nor the explicit restore applies the
// stored 500 x 400.
void FramesTest::restoreSwitchedOff() {
  Harness h;
  h.core->env["DISABLE_KESTRUNE_RESTORE_WINDOW_POSITION"] = "1";
  h.core->localUi[kKey] = R"({"width":500.0,"height":400.0,"offsetWidth":10.0,"offsetHeight":10.0,"isMaximized":false,"isFullscreen":false})";
  QVERIFY(finish(h.main->newRemoteDesktop("111", std::nullopt, std::nullopt)));
  QVERIFY(h.waitStarted(1));
  QCOMPARE(h.hub().frame(1).size(), QSizeF(1300, 740));
  auto t = h.main->positions().restoreWindowPosition(WindowType::RemoteDesktop, 1, QString("111"));
  QVERIFY(finish(t));
  // False means that no frame was restored; it is not an error, as finish has passed.
  QCOMPARE(t.future().get(), false);
  QCOMPARE(h.hub().frame(1).size(), QSizeF(1300, 740));
  QCOMPARE(countLines("restore lpos: "), 0);
}

void FramesTest::moveOntoScreenThenFullscreen() {
  Harness h;
  QVERIFY(finish(h.main->newRemoteDesktop("111", std::nullopt, std::nullopt)));
  QVERIFY(h.waitStarted(1));
  auto& positions = h.subs[1].manager->positions();
  auto t = positions.tryMoveToScreenAndSetFullscreen(QRectF(QPointF(100, 0), QPointF(1380, 720)));
  // The move is done before the call returns: the screen's corner 100, 0 plus 30 each way gives
  // 130, 30. Fullscreen follows only later.
  QCOMPARE(h.hub().frame(1), QRectF(130, 30, 600, 400));
  QVERIFY(!h.hub().isFullscreen(1));
  QVERIFY(finish(t));
  QTRY_VERIFY(h.hub().isFullscreen(1));
  // Already fullscreen there: nothing more happens.
  const QRectF full = h.hub().frame(1);
  auto again = positions.tryMoveToScreenAndSetFullscreen(QRectF(QPointF(100, 0), QPointF(1380, 720)));
  QVERIFY(again.isReady());
  QCOMPARE(h.hub().frame(1), full);
  // A second tab is placed only when it comes with a screen; the first tab's restore is
  // the window's own start.
  QVERIFY(finish(positions.setNewConnectWindowFrame(1, "222", 1, WindowType::RemoteDesktop, std::nullopt, std::nullopt)));
  QCOMPARE(h.hub().frame(1), full);
}

// A width that is text makes the record unreadable. The window is then centred as if nothing were
// stored, and the bad text is still there at the end.
void FramesTest::unreadableRecordIsKept() {
  Harness h;
  const QString bad = R"({"width":"wide"})";
  h.core->localUi[kKey] = bad;
  QVERIFY(finish(h.main->newRemoteDesktop("111", std::nullopt, std::nullopt)));
  QVERIFY(h.waitStarted(1));
  QTRY_VERIFY(countLines("No window position saved, trying to center the window.") == 1);
  QVERIFY(countLines("Failed to load LastWindowPosition \"" + bad + "\"") >= 1);
  // Centred on its screen with the new window's size.
  const QRectF frame = h.hub().frame(1);
  QCOMPARE(frame.size(), QSizeF(1300, 740));
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  // QRect gives its centre in whole pixels: for a screen from 0 to 1279 that is 639, though the
  // true middle is 640. Hence the slack of 1.
  QVERIFY(qAbs(frame.center().x() - screen.center().x()) <= 1);
  QCOMPARE(h.core->localUi[kKey], bad);
}

// Closing the sub-windows only makes them inactive. The application ends once the main window
// leaves the active ones too, and the frames are saved on that way out.
void FramesTest::hidingEverythingEndsTheApplication() {
  Harness h;
  KestruneMultiWindowManager* m = h.main.get();
  m->registerActiveWindowListener([m] { return onActiveWindowChanged(*m).future(); });
  QVERIFY(finish(m->registerActiveWindow(0)));
  QVERIFY(finish(m->newRemoteDesktop("111", std::nullopt, std::nullopt)));
  // The remote desktop has ID 1, so the terminals get 2, 3 and 4, and 4 is the newest.
  for (const char* peer : {"1", "2", "3"}) QVERIFY(finish(m->newTerminal(peer, std::nullopt, std::nullopt)));
  for (int id : {1, 2, 3, 4}) QVERIFY(h.waitStarted(id));
  QTRY_VERIFY(h.hub().isVisible(4));
  // Differs from the 1300 x 740 of a new window, so the record checked at the end cannot be the
  // starting frame.
  h.hub().setFrame(1, QRectF(50, 60, 1100, 700));
  // Emptied here so that the counts below cover the closing alone.
  logLines().clear();
  // The user closes every window; the main window hides last.
  for (int id : {1, 2, 3, 4}) h.hub().shell(id)->close();
  // All four have to be inactive before window 0 is unregistered, or the set of active windows
  // would not be empty then.
  QTRY_COMPARE(m->inactiveWindows().size(), 4);
  QVERIFY(finish(m->unregisterActiveWindow(0)));
  QTRY_VERIFY(h.host.channel.calls.contains("terminate"));
  QCOMPARE(countLines("[MultiWindowHandler] active window changed: {}"), 1);
  QCOMPARE(countLines("closing multi window, type: WindowType.RemoteDesktop id: 1"), 1);
  // Of the three terminals only the newest one's frame is saved.
  QCOMPARE(countLines("closing multi window, type: WindowType.Terminal"), 1);
  QCOMPARE(countLines("closing multi window, type: WindowType.Terminal id: 4"), 1);
  // An absent line has index -1, so this also proves that the start of closing was logged, and
  // after the last frame was handled.
  QVERIFY(logLines().indexOf("Start closing Kestrune...") > logLines().indexOf("closing multi window, type: WindowType.Terminal id: 4"));
  QVERIFY(h.hub().subWindowIds().isEmpty());
  QVERIFY(!h.hub().shell(0));
  QCOMPARE(h.core->localUi[kKey],
           QStringLiteral(R"({"width":1100.0,"height":700.0,"offsetWidth":50.0,"offsetHeight":60.0,"isMaximized":false,"isFullscreen":false})"));
  // The host is asked again until the process ends.
  QTRY_VERIFY(h.host.channel.calls.count("terminate") >= 3);
}

QTEST_MAIN(FramesTest)
#include "frames_test.moc"
