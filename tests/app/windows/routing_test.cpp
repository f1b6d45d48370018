// Routing of new sessions between windows, with the host's window hub in process.
#include <QtTest>

#include "loaded_waits.h"
#include "harness.h"
#include "windows/connect.h"
#include "windows/window_helpers.h"

using namespace kestrune;
using namespace kestrune::test;

Q_DECLARE_METATYPE(std::optional<QString>)

namespace {
const QString kActive = QStringLiteral("[Remote Page] call active_session");
}  // namespace

class RoutingTest : public LogCapturingTest {
  Q_OBJECT
 private slots:
  void tabsOnGoToTheOpenWindow();
  void tabsOffReusesHiddenWindow();
  void secondRemoteWindowAsksFirst();
  void monitorSessionsNeverTabs();
  void terminalsNewestFirst();
  void otherKindsBecomeTabs();
  void callsToUnknownWindows();
  void connectFromSubWindow();
  void connectKeepsTheIdTheCoreLeaves_data();
  void connectKeepsTheIdTheCoreLeaves();
  void closingTabs();
};

void RoutingTest::closingTabs() {
  Harness h;
  QVERIFY(finish(h.main->newRemoteDesktop("111", std::nullopt, std::nullopt)));
  QVERIFY(finish(h.main->newRemoteDesktop("222", std::nullopt, std::nullopt)));
  QVERIFY(h.waitStarted(1));
  QTRY_COMPARE(h.tabKeys(1), (QStringList{"111", "222"}));
  QTRY_VERIFY(h.hub().isVisible(1));
  closeConnection(h.subs[1].tabs, QString("111"));
  QCOMPARE(h.tabKeys(1), QStringList{"222"});
  QCOMPARE(h.hub().title(1), QStringLiteral("222 - Remote Desktop - Kestrune"));
  closeConnection(h.hub().shell(1), QString("nobody"));
  QCOMPARE(h.tabKeys(1), QStringList{"222"});
  // The selected tab, the last one: the window closes itself, which hides it, and the main
  // window knows.
  closeConnection(h.subs[1].tabs);
  QVERIFY(h.tabKeys(1).isEmpty());
  QTRY_VERIFY(!h.hub().isVisible(1));
  QTRY_COMPARE(h.main->inactiveWindows(), QSet<int>{1});
}

void RoutingTest::tabsOnGoToTheOpenWindow() {
  Harness h;
  QVERIFY(finish(h.main->newRemoteDesktop("123456789", std::nullopt, std::nullopt)));
  QCOMPARE(h.hub().subWindowIds(), QList<int>{1});
  // The new window: its frame before centring, its title, counted active at once.
  QCOMPARE(h.hub().frame(1).size(), QSizeF(1300, 740));
  QCOMPARE(h.hub().title(1), QStringLiteral("123456789 - Remote Desktop - Kestrune"));
  QCOMPARE(h.main->activeWindows(), QList<int>{1});
  QVERIFY(h.waitStarted(1));
  QCOMPARE(h.subs[1].args, QStringLiteral(R"({"type":1,"id":"123456789","password":null,"forceRelay":null})"));
  QTRY_VERIFY(h.hub().isVisible(1));

  QVERIFY(finish(h.main->newRemoteDesktop("222", true, QString("pw"))));
  QTRY_COMPARE(h.tabKeys(1), (QStringList{"123456789", "222"}));
  QCOMPARE(h.hub().subWindowIds(), QList<int>{1});
  QCOMPARE(countLines(kActive), 0);
  QCOMPARE(
      countLines(
          R"([Remote Page] call new_remote_desktop with args {"type":1,"id":"222","password":"***","forceRelay":true} from window 0)"),
      1);
  QCOMPARE(countLinesContaining(R"("pw")"), 0);  // the password is in no log line
  // The same peer again: its tab is selected, no second one (and no second session) is made.
  QVERIFY(finish(h.main->newRemoteDesktop("222", true, QString("pw"))));
  QTRY_COMPARE(
      countLines(R"([Remote Page] call new_remote_desktop with args {"type":1,"id":"222")"), 2);
  QCOMPARE(h.tabKeys(1), (QStringList{"123456789", "222"}));
}

void RoutingTest::tabsOffReusesHiddenWindow() {
  Harness h;
  h.core->localOptions["enable-open-new-connections-in-tabs"] = "N";
  QVERIFY(finish(h.main->newRemoteDesktop("111", std::nullopt, std::nullopt)));
  QVERIFY(h.waitStarted(1));
  // The user closes it: its one tab closes, the window hides and tells the main window.
  QVERIFY(h.hub().shell(1)->close() == false);
  QTRY_COMPARE(h.main->inactiveWindows(), QSet<int>{1});
  QVERIFY(h.main->activeWindows().isEmpty());
  QVERIFY(!h.hub().isVisible(1));
  // A stored frame for the kind, restored on reuse (window 1 cascades by 30).
  h.core->localUi["wm_RemoteDesktop"] =
      R"({"width":900.0,"height":500.0,"offsetWidth":40.0,"offsetHeight":50.0,"isMaximized":false,"isFullscreen":false})";

  QVERIFY(finish(h.main->newRemoteDesktop("333", std::nullopt, std::nullopt)));
  QCOMPARE(h.hub().subWindowIds(), QList<int>{1});
  QCOMPARE(countLines(kActive), 1);  // asked first, tabs being off
  QCOMPARE(h.main->activeWindows(), QList<int>{1});
  QVERIFY(h.main->inactiveWindows().isEmpty());
  QCOMPARE(h.hub().frame(1), QRectF(70, 80, 900, 500));
  QTRY_COMPARE(h.tabKeys(1), (QStringList{"333"}));
  // The remote window shows itself once its tab is there.
  QTRY_VERIFY(h.hub().isVisible(1));

  // With no hidden window a new one opens.
  QVERIFY(finish(h.main->newRemoteDesktop("444", std::nullopt, std::nullopt)));
  QCOMPARE(h.hub().subWindowIds(), (QList<int>{1, 2}));
}

void RoutingTest::secondRemoteWindowAsksFirst() {
  Harness h;
  QVERIFY(finish(h.main->newRemoteDesktop("111", std::nullopt, std::nullopt)));
  QVERIFY(h.waitStarted(1));
  // A moved tab opens a second remote window even with tabs on.
  QVERIFY(finish(h.main->moveTabToNewWindow(1, "111", "5b0a5f2e-0000-4000-8000-000000000001", WindowType::RemoteDesktop)));
  QCOMPARE(h.hub().subWindowIds(), (QList<int>{1, 2}));
  QVERIFY(h.waitStarted(2));
  QCOMPARE(h.subs[2].args, QStringLiteral(R"({"type":1,"id":"111","tab_window_id":1,"session_id":"5b0a5f2e-0000-4000-8000-000000000001"})"));
  logLines().clear();
  // From now on both windows are asked, in order; the first has the peer.
  QVERIFY(finish(h.main->newRemoteDesktop("111", std::nullopt, std::nullopt)));
  QCOMPARE(countLines(kActive), 1);
  QCOMPARE(countLines(kActive + " with args 111 from window 0"), 1);
  logLines().clear();
  QVERIFY(finish(h.main->newRemoteDesktop("999", std::nullopt, std::nullopt)));
  QCOMPARE(countLines(kActive), 2);
  QTRY_COMPARE(h.tabKeys(1), (QStringList{"111", "999"}));  // the first active window
  QCOMPARE(h.hub().subWindowIds(), (QList<int>{1, 2}));
}

void RoutingTest::monitorSessionsNeverTabs() {
  Harness h;
  QVERIFY(finish(h.main->newRemoteDesktop("111", std::nullopt, std::nullopt)));
  QVERIFY(h.waitStarted(1));
  // Asked by window 1 through the main window's handler, as the display menu does.
  openMonitorInNewTabOrWindow(*h.subs[1].manager, WindowType::RemoteDesktop, -1, "111", 3,
                              QRectF(QPointF(100, 0), QPointF(1380, 720)));
  QTRY_COMPARE(h.hub().subWindowIds(), (QList<int>{1, 2}));
  QVERIFY(h.waitStarted(2));
  QCOMPARE(h.subs[2].args,
           QStringLiteral(R"({"type":1,"id":"111","tab_window_id":1,"display":-1,"displays":[0,1,2],"screen_rect":{"l":100.0,"t":0.0,"r":1380.0,"b":720.0}})"));
  QCOMPARE(h.tabKeys(1), QStringList{"111"});
  // With a screen rectangle the new window moves onto that screen, then goes fullscreen.
  QTRY_VERIFY(h.hub().isFullscreen(2));
  QCOMPARE(countLines("No window position saved"), 1);  // window 1 only
  // Now two remote windows: a display already shown elsewhere is only brought to the front.
  QVERIFY(finish(h.main->openMonitorSession(1, "111", -1, 3, std::nullopt, 1)));
  QCOMPARE(h.hub().subWindowIds(), (QList<int>{1, 2}));
  // Window 1 already shows all displays of 111 and answers first.
  QCOMPARE(countLines("[Remote Page] call active_display_session"), 1);
  logLines().clear();
  QVERIFY(finish(h.main->openMonitorSession(1, "111", 2, 3, std::nullopt, 1)));
  QCOMPARE(countLines("[Remote Page] call active_display_session"), 2);
  QCOMPARE(h.hub().subWindowIds(), (QList<int>{1, 2, 3}));
}

void RoutingTest::terminalsNewestFirst() {
  Harness h;
  QVERIFY(finish(h.main->newTerminal("555", std::nullopt, std::nullopt)));
  QVERIFY(h.waitStarted(1));
  QCOMPARE(h.subs[1].args,
           QStringLiteral(R"({"type":5,"id":"555","password":null,"forceRelay":null,"isSharedPassword":null,"connToken":null})"));
  QCOMPARE(h.hub().title(1), QStringLiteral("555 - Kestrune"));
  QVERIFY(finish(h.main->newTerminal("666", std::nullopt, std::nullopt)));
  QCOMPARE(h.hub().subWindowIds(), (QList<int>{1, 2}));
  QVERIFY(h.waitStarted(2));
  logLines().clear();
  // The newest window shows 666: it comes to the front, nothing opens.
  QVERIFY(finish(h.main->newTerminal("666", std::nullopt, std::nullopt)));
  QCOMPARE(h.hub().subWindowIds(), (QList<int>{1, 2}));
  QCOMPARE(countLines("[Remote Terminal] call active_session"), 1);
  // 555 is the current tab of the older window, asked second.
  QVERIFY(finish(h.main->newTerminal("555", std::nullopt, std::nullopt)));
  QCOMPARE(h.hub().subWindowIds(), (QList<int>{1, 2}));
  QVERIFY(finish(h.main->newTerminal("777", std::nullopt, std::nullopt)));
  QCOMPARE(h.hub().subWindowIds(), (QList<int>{1, 2, 3}));
}

void RoutingTest::otherKindsBecomeTabs() {
  Harness h;
  QVERIFY(finish(h.main->newFileTransfer("111", std::nullopt, std::nullopt, true, QString("tok"))));
  QVERIFY(h.waitStarted(1));
  QCOMPARE(h.subs[1].args,
           QStringLiteral(R"({"type":2,"id":"111","password":null,"forceRelay":null,"isSharedPassword":true,"connToken":"tok"})"));
  QVERIFY(finish(h.main->newFileTransfer("222", std::nullopt, std::nullopt)));
  QTRY_COMPARE(h.tabKeys(1), (QStringList{"111", "222"}));
  QVERIFY(finish(h.main->newPortForward("111", true, std::nullopt, std::nullopt)));
  QVERIFY(h.waitStarted(2));
  QCOMPARE(h.subs[2].args, QStringLiteral(R"({"type":4,"id":"111","password":null,"forceRelay":null,"isRDP":true})"));
  QVERIFY(finish(h.main->newPortForward("111", false, std::nullopt, std::nullopt)));
  QTRY_COMPARE(countLines("port forward 111 exists"), 1);
  QVERIFY(finish(h.main->newViewCamera("111", std::nullopt, std::nullopt)));
  QVERIFY(finish(h.main->newViewCamera("333", std::nullopt, std::nullopt)));
  QVERIFY(h.waitStarted(3));
  QTRY_COMPARE(h.tabKeys(3), (QStringList{"111", "333"}));
  QCOMPARE(countLines("[View Camera Page] call active_session"), 0);
  QCOMPARE(h.hub().subWindowIds(), (QList<int>{1, 2, 3}));
}

void RoutingTest::callsToUnknownWindows() {
  Harness h;
  // No window of the kind: no call at all.
  auto none = h.main->call(WindowType::Terminal, "active_session", "1");
  QVERIFY(finish(none));
  QVERIFY(!none.future().get().value);
  // Main always reaches window 0.
  auto info = h.main->call(WindowType::Main, "get_screen_list", QString());
  QVERIFY(finish(info));
  QVERIFY(info.future().get().value->toString().startsWith(R"([{"frame":{"l":)"));
  // A failed reply for an unknown window or one without a handler.
  bool ok = true, done = false;
  h.hub().invoke(42, "rebuild", QVariant(), 0, [&](bool o, const QVariant&) { ok = o; done = true; });
  QTRY_VERIFY(done);
  QVERIFY(!ok);
}

void RoutingTest::connectFromSubWindow() {
  Harness h;
  QVERIFY(finish(h.main->newRemoteDesktop("111", std::nullopt, std::nullopt)));
  QVERIFY(h.waitStarted(1));
  // A file transfer asked from the remote window, with a shared password and a token.
  ConnectRequest r;
  r.id = " 222 333 444 ";
  r.isFileTransfer = true;
  r.password = "pw";
  r.isSharedPassword = true;
  r.connToken = "tok";
  h.core->relayAnswer = "222333444/r";
  QVERIFY(finish(kestrune::connect(*h.subs[1].manager, r, false)));
  QTRY_COMPARE(h.hub().subWindowIds(), (QList<int>{1, 2}));
  QVERIFY(h.waitStarted(2));
  QCOMPARE(h.subs[2].args,
           QStringLiteral(R"({"type":2,"id":"222333444/r","password":"pw","forceRelay":true,"isSharedPassword":true,"connToken":"tok"})"));
  QCOMPARE(countLines("[Main] call connect with args "), 1);
  QVERIFY(countLinesContaining(R"("password":"***")") >= 1);
  QCOMPARE(countLinesContaining(R"("pw")"), 0);
}

void RoutingTest::connectKeepsTheIdTheCoreLeaves_data() {
  QTest::addColumn<QString>("id");
  QTest::addColumn<std::optional<QString>>("relayAnswer");
  QTest::addColumn<QString>("opened");  // the window arguments of the new window; empty: none opens
  QTest::newRow("core answers nothing") << "222 333 444" << std::optional<QString>(QString())
                                       << R"({"type":2,"id":"222333444","password":null,"forceRelay":false,"isSharedPassword":false})";
  QTest::newRow("core answers the ID") << "222333444" << std::optional<QString>()
                                      << R"({"type":2,"id":"222333444","password":null,"forceRelay":false,"isSharedPassword":false})";
  QTest::newRow("core changes the ID") << "222333444/r" << std::optional<QString>("222333444")
                                      << R"({"type":2,"id":"222333444","password":null,"forceRelay":true,"isSharedPassword":false})";
  QTest::newRow("empty ID") << "" << std::optional<QString>() << "";
  QTest::newRow("blanks only") << "   " << std::optional<QString>(QString()) << "";
}

// Control's "Transfer file" and its neighbours send the session's own ID; a window never
// opens for an empty one, whatever the core answers.
void RoutingTest::connectKeepsTheIdTheCoreLeaves() {
  QFETCH(QString, id);
  QFETCH(std::optional<QString>, relayAnswer);
  QFETCH(QString, opened);
  Harness h;
  QVERIFY(finish(h.main->newRemoteDesktop("111", std::nullopt, std::nullopt)));
  QVERIFY(h.waitStarted(1));
  h.core->relayAnswer = relayAnswer;
  ConnectRequest r;
  r.id = id;
  r.isFileTransfer = true;
  QVERIFY(finish(kestrune::connect(*h.subs[1].manager, r, false)));
  if (opened.isEmpty()) {
    // The main window is not even asked; and asked directly, it opens nothing.
    QCOMPARE(countLines("[Main] call connect with args "), 0);
    QVERIFY(finish(connectMainDesktop(*h.main, r)));
    QCOMPARE(h.hub().subWindowIds(), QList<int>{1});
    return;
  }
  QTRY_COMPARE(h.hub().subWindowIds(), (QList<int>{1, 2}));
  QVERIFY(h.waitStarted(2));
  QCOMPARE(h.subs[2].args, opened);
}

QTEST_MAIN(RoutingTest)
#include "routing_test.moc"
