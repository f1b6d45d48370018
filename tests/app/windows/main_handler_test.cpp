// The main window's handler of calls from other windows, and the window helpers that go
// through it.
#include <QtTest>

#include "loaded_waits.h"
#include "harness.h"
#include "windows/window_helpers.h"

using namespace kestrune;
using namespace kestrune::test;

namespace {
// Calls window 0 as window `from` would; gives (ok, reply).
QPair<bool, QVariant> ask(const WindowHub& hub, const QString& method, const QVariant& arg, int from = 1) {
  QPair<bool, QVariant> out;
  bool done = false;
  hub.invoke(0, method, arg, from, [&](bool ok, const QVariant& v) {
    out = {ok, v};
    done = true;
  });
  // Runs the event loop until the callback has set done, so a reply delivered later is still
  // caught. After 10 seconds without one it gives ok false, and a caller that checks reply.first
  // fails instead of hanging.
  if (!QTest::qWaitFor([&] { return done; }, 10000)) out = {false, QStringLiteral("no reply")};
  return out;
}
}  // namespace

// Each test, and each data row, builds a new Harness. Requests go in through ask, and results are
// read back from the reply, from the window state of the manager and hub, and from the captured
// log lines.
class MainHandlerTest : public LogCapturingTest {
  Q_OBJECT
 private slots:
  void showAndHideCountWindows();
  void connectPassesSharedPassword();
  void moveTabParsing_data();
  void moveTabParsing();
  void screens();
  void unknownMethodsAnswerNull();
  void mainWindowOnTopWhenMinimized();
  void reloadWithoutSubWindows();
  void bumpMouseReadsOnlyTrue_data();
  void bumpMouseReadsOnlyTrue();
};

void MainHandlerTest::bumpMouseReadsOnlyTrue_data() {
  QTest::addColumn<bool>("answered");
  QTest::addColumn<QVariant>("hostAnswer");
  QTest::addColumn<bool>("moved");
  QTest::newRow("true") << true << QVariant(true) << true;
  QTest::newRow("false") << true << QVariant(false) << false;
  QTest::newRow("null") << true << QVariant() << false;
  // The text and number rows matter because QVariant::toBool turns both "true" and 1 into true; a
  // plain conversion of the host's answer would report a move here.
  QTest::newRow("a text") << true << QVariant(QStringLiteral("true")) << false;
  QTest::newRow("a number") << true << QVariant(1) << false;
  // The host's answer is still set to true here, so the row passes only if an unanswered call is
  // not read as a move.
  QTest::newRow("host knows no bumpMouse") << false << QVariant(true) << false;
}

// Edge scrolling asks the main window to move the pointer; only a real true from the host
// means it moved, on the main window's reply and on the asking window's reading of it.
void MainHandlerTest::bumpMouseReadsOnlyTrue() {
  QFETCH(bool, answered);
  QFETCH(QVariant, hostAnswer);
  QFETCH(bool, moved);
  Harness h;
  h.host.channel.answered = answered;
  h.host.channel.answer = hostAnswer;
  const auto reply = ask(h.hub(), "bump_mouse", QVariantMap{{"dx", 3}, {"dy", -2}});
  QVERIFY(reply.first);
  // The type is checked first because toBool also accepts null, texts and numbers, and would hide
  // a reply that passes the host's value on unchanged.
  QCOMPARE(reply.second.typeId(), int(QMetaType::Bool));
  QCOMPARE(reply.second.toBool(), moved);
  KestruneMultiWindowManager sub(h.host, h.core, 1);
  auto asked = bumpMouseInMain(sub, 3, -2);
  QVERIFY(finish(asked));
  QCOMPARE(asked.future().get(), moved);
}

void MainHandlerTest::showAndHideCountWindows() {
  Harness h;
  // The window counted is the id in the argument, 3, not the caller, which ask leaves at 1.
  ask(h.hub(), "show", QVariantMap{{"id", 3}});
  QCOMPARE(h.main->activeWindows(), QList<int>{3});
  ask(h.hub(), "hide", QVariantMap{{"id", 3}});
  QVERIFY(h.main->activeWindows().isEmpty());
  QCOMPARE(h.main->inactiveWindows(), QSet<int>{3});
  // The main window itself never becomes a reusable window.
  QVERIFY(finish(h.main->unregisterActiveWindow(0)));
  QCOMPARE(h.main->inactiveWindows(), QSet<int>{3});
  QCOMPARE(countLines(R"([Main] call show with args {"id":3} from window 1)"), 1);
}

void MainHandlerTest::connectPassesSharedPassword() {
  Harness h;
  const QVariantMap request{{"id", "123456789"}, {"isFileTransfer", false}, {"isViewCamera", true},
                            {"isTerminal", false}, {"isTcpTunneling", false}, {"isRDP", false},
                            {"password", "pw"}, {"isSharedPassword", true}, {"forceRelay", false},
                            {"connToken", "tok"}};
  ask(h.hub(), "connect", request);
  QTRY_COMPARE(h.hub().subWindowIds(), QList<int>{1});
  QVERIFY(h.waitStarted(1));
  // Compared as whole text, so key order and left-out keys count. The kind flags are not passed
  // on: isViewCamera being the one true flag becomes "type":3.
  QCOMPARE(h.subs[1].args,
           QStringLiteral(R"({"type":3,"id":"123456789","password":"pw","forceRelay":false,"isSharedPassword":true,"connToken":"tok"})"));
  // A remote-desktop session takes no token.
  QVariantMap remote = request;
  // With every kind flag false the request becomes a remote desktop, "type":1. connToken is still
  // in the request, so its absence from the args below shows that it was dropped.
  remote["isViewCamera"] = false;
  remote["id"] = "222";
  ask(h.hub(), "connect", remote);
  QTRY_COMPARE(h.hub().subWindowIds(), (QList<int>{1, 2}));
  QVERIFY(h.waitStarted(2));
  QCOMPARE(h.subs[2].args,
           QStringLiteral(R"({"type":1,"id":"222","password":"pw","forceRelay":false,"isSharedPassword":true})"));
}

void MainHandlerTest::moveTabParsing_data() {
  QTest::addColumn<QString>("arg");
  QTest::addColumn<QString>("logged");
  QTest::addColumn<int>("windows");
  QTest::newRow("moved") << "1,123456789,5b0a5f2e-0000-4000-8000-000000000001,RemoteDesktop" << "" << 1;
  QTest::newRow("camera") << "1,123456789,5b0a5f2e-0000-4000-8000-000000000001,ViewCamera" << "" << 1;
  QTest::newRow("id not a number") << "x1,123,u,RemoteDesktop" << "Failed to parse window id 'x1': " << 0;
  QTest::newRow("kind not a kind") << "1,123,u,Remote" << "Failed to parse window type 'Remote': " << 0;
  QTest::newRow("other kinds do nothing") << "1,123,u,Terminal" << "" << 0;
}

void MainHandlerTest::moveTabParsing() {
  QFETCH(QString, arg);
  QFETCH(QString, logged);
  QFETCH(int, windows);
  Harness h;
  const auto reply = ask(h.hub(), "move_tab_to_new_window", arg);
  // Holds for the malformed rows too: a parse failure is still an answered call, and shows in the
  // log and the window count instead.
  QVERIFY(reply.first);
  // An empty logged column means the log is not checked for that row, not that nothing may be
  // logged.
  if (!logged.isEmpty()) QCOMPARE(countLines(logged), 1);
  QTRY_COMPARE(int(h.hub().subWindowIds().size()), windows);
}

void MainHandlerTest::screens() {
  Harness h;
  const auto list = ask(h.hub(), "get_screen_list", QString());
  const auto j = nlohmann::json::parse(list.second.toString().toStdString());
  QVERIFY(j.is_array() && !j.empty());
  QVERIFY(j[0].contains("frame") && j[0]["frame"].contains("l") && j[0].contains("visibleFrame"));
  QVERIFY(j[0]["scaleFactor"].is_number());
  const auto info = ask(h.hub(), "get_window_info", QString());
  QVERIFY(info.second.toString().startsWith(R"({"frame":{"l":)"));
  // Through the screen helper of a sub-window on Wayland, the same frames.
  h.core->wayland = true;
  KestruneMultiWindowManager sub(h.host, h.core, 1);
  auto rects = sub.positions().getScreenRectList();
  QVERIFY(finish(rects));
  QCOMPARE(rects.future().get().size(), qsizetype(j.size()));
  // Not on Wayland: the core's display list.
  h.core->wayland = false;
  h.core->displaysText = R"([{"x":0,"y":0,"w":1920,"h":1080},{"x":1920,"y":0,"w":1280,"h":1024}])";
  auto displays = sub.positions().getScreenRectList();
  QVERIFY(finish(displays));
  QCOMPARE(displays.future().get(), (QList<QRectF>{QRectF(0, 0, 1920, 1080), QRectF(1920, 0, 1280, 1024)}));
  h.core->displaysText = R"([{"x":0,"y":0,"w":1920,"h":1080},{"x":"a"}])";
  auto broken = sub.positions().getScreenRectList();
  QVERIFY(finish(broken));
  // The entry with a text for x is left out, the one read before it is kept, and the failure is
  // logged once.
  QCOMPARE(broken.future().get(), QList<QRectF>{QRectF(0, 0, 1920, 1080)});
  QCOMPARE(countLines("Failed to parse displays: "), 1);
}

void MainHandlerTest::unknownMethodsAnswerNull() {
  Harness h;
  const auto reply = ask(h.hub(), "no_such_method", QString());
  // An unknown method is not a failed call: ok is true and the value is null.
  QVERIFY(reply.first);
  QVERIFY(reply.second.isNull());
  // "bump_mouse" is not logged.
  ask(h.hub(), "bump_mouse", QVariantMap{{"dx", 1}, {"dy", 2}});
  QCOMPARE(countLines("[Main] call bump_mouse"), 0);
  QVERIFY(h.host.channel.calls.contains("bumpMouse"));
}

void MainHandlerTest::mainWindowOnTopWhenMinimized() {
  Harness h;
  h.hub().show(0);
  h.hub().minimize(0);
  // Waits for the minimised state, because bringing up a window that is not yet minimised would
  // prove nothing about restoring it.
  QTRY_VERIFY(h.hub().isMinimized(0));
  // No id is passed, which means the main window here and is logged as 'null'.
  QVERIFY(finish(windowOnTop(*h.main)));
  QTRY_VERIFY(!h.hub().isMinimized(0));
  QVERIFY(h.hub().isVisible(0));
  QCOMPARE(h.main->activeWindows(), QList<int>{0});
  QCOMPARE(countLines("Bring window 'null' on top"), 1);
  // A sub-window on top tells the main window it is shown.
  KestruneMultiWindowManager sub(h.host, h.core, 5);
  QVERIFY(finish(windowOnTop(sub, 5)));
  // Retried, as the notice from window 5 may arrive after windowOnTop has finished. The list keeps
  // the order of showing: 0 first, then 5.
  QTRY_COMPARE(h.main->activeWindows(), (QList<int>{0, 5}));
  // A minimised session window comes back when it is brought on top (its peer opened again).
  QVERIFY(finish(h.main->newRemoteDesktop("111", std::nullopt, std::nullopt)));
  QVERIFY(h.waitStarted(1));
  const int id = h.subs.begin()->first;
  h.hub().show(id);
  h.hub().minimize(id);
  QTRY_VERIFY(h.hub().isMinimized(id));
  QVERIFY(finish(windowOnTop(*h.subs.begin()->second.manager, id)));
  QTRY_VERIFY(!h.hub().isMinimized(id));
  QVERIFY(h.hub().isVisible(id));
}

void MainHandlerTest::reloadWithoutSubWindows() {
  Harness h;
  int rebuilt = 0;
  // No event loop runs between this call and the check, so without sub-windows the callback must
  // have run, exactly once, before reloadAllWindows returns.
  reloadAllWindows(*h.main, [&] { ++rebuilt; });
  QCOMPARE(rebuilt, 1);
  // With no remote-desktop window to ask, the future must already be ready on return; a pending
  // one would leave callers waiting.
  QVERIFY(h.main->call(WindowType::RemoteDesktop, "rebuild", QVariant()).isReady());
}

QTEST_MAIN(MainHandlerTest)
#include "main_handler_test.moc"
