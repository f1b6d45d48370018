// The kinds' tab pages on the host's real window hub: the calls other windows make of each
// kind's window (tabs before and after, the selection, the reply), the fingerprint as the
// security picture's tooltip shows it, and the close rules of the windows.
#include <QtTest>

#include "loaded_waits.h"
#include "common/overlay.h"
#include "harness.h"
#include "session/remote_tab_page.h"
#include "windows/window_helpers.h"

using namespace kestrune;
using namespace kestrune::test;

namespace {

// A default Reply means no answer has come. The separate done flag tells a timeout from a call
// that was answered with a failure.
struct Reply {
  bool done = false;
  bool ok = false;
  QVariant value;
};

// A call from window 0 to `to`, answered.
Reply call(Harness& h, int to, const QString& method, const QVariant& arg = {}) {
  // The reply lives on the heap and the callback holds its own reference, so an answer that comes
  // after the wait has timed out still writes to valid memory. A captured local would be gone by
  // then.
  auto r = std::make_shared<Reply>();
  h.hub().invoke(to, method, arg, 0, [r](bool ok, const QVariant& v) {
    r->done = true;
    r->ok = ok;
    r->value = v;
  });
  (void)QTest::qWaitFor([&] { return r->done; }, KR_TEST_WAIT_MS);
  // On a timeout this is still the default Reply, with done and ok both false, so a test that
  // checks ok alone also fails.
  return *r;
}

// The key of the selected tab. An empty string stands both for a window without a tab widget and
// for one with no selection, which is what the onDestroy row expects.
QString selectedKey(Harness& h, int id) {
  TabWindow* t = h.subs[id].tabs;
  const int i = t ? t->currentIndex() : -1;
  return i >= 0 ? t->tabs()[i].key : QString();
}

// Opens window 1 of that kind with tabs for the peers, the first by its launch parameters.
void open(Harness& h, WindowType kind, const QStringList& peers) {
  // The peers are requested one after another, each finished before the next, because the final
  // check compares the tabs in the order of the list. Each request has to end up in window 1.
  for (const QString& p : peers) {
    Task<MultiWindowCallResult> t = [&]() {
      // RemoteDesktop falls under default, and so would a kind not named here, such as Terminal. A
      // test for a further kind needs its own case first.
      switch (kind) {
        case WindowType::ViewCamera: return h.main->newViewCamera(p, std::nullopt, std::nullopt);
        case WindowType::FileTransfer: return h.main->newFileTransfer(p, std::nullopt, std::nullopt);
        case WindowType::PortForward: return h.main->newPortForward(p, false, std::nullopt, std::nullopt);
        default: return h.main->newRemoteDesktop(p, std::nullopt, std::nullopt);
      }
    }();
    // A failed QVERIFY returns from this helper, not from the test that called it. The test
    // carries on and meets its own checks next.
    QVERIFY(finish(t));
    QVERIFY(h.waitStarted(1));
  }
  QTRY_COMPARE(h.tabKeys(1), peers);
}

// Upper case on purpose: sessionIdList expects the id back in lower case, so an id passed through
// unchanged makes that test fail.
const QString kUuid = QStringLiteral("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");

}  // namespace

class TabPagesTest : public LogCapturingTest {
  Q_OBJECT
 private slots:
  // Qt Test runs a slot once for each row of the slot with the same name plus _data. The slots
  // without such a partner run once.
  void handlerPerKind_data();
  void handlerPerKind();
  void sessionIdList();
  void fingerprintLines_data();
  void fingerprintLines();
  void closeRules_data();
  void closeRules();
  void lastFileTransferTabClosesOnce();
  void rootPerKind_data();
  void rootPerKind();
  void badLaunchParametersAddNoTab_data();
  void badLaunchParametersAddNoTab();
};

// The values of each row must follow the order of these columns, and the column names must match
// the QFETCH names in handlerPerKind. A reply of "*" means the text is not compared.
void TabPagesTest::handlerPerKind_data() {
  QTest::addColumn<int>("kind");
  QTest::addColumn<QStringList>("before");
  QTest::addColumn<QString>("method");
  QTest::addColumn<QString>("arg");
  QTest::addColumn<QStringList>("after");
  QTest::addColumn<QString>("selected");
  QTest::addColumn<bool>("ok");
  QTest::addColumn<QString>("reply");  // "<null>" for none
  const int remote = int(WindowType::RemoteDesktop), camera = int(WindowType::ViewCamera),
            files = int(WindowType::FileTransfer), forward = int(WindowType::PortForward);
  // Peers open in this order, so "222" is selected before the call. A row that ends with "222"
  // selected therefore shows that the call left the selection alone.
  const QStringList two{"111", "222"};
  QTest::newRow("remote: new peer adds") << remote << two << "new_remote_desktop" << R"({"id":"333"})"
                                         << QStringList{"111", "222", "333"} << "333" << true << "<null>";
  QTest::newRow("remote: known peer only selects") << remote << two << "new_remote_desktop" << R"({"id":"111"})"
                                                   << two << "111" << true << "<null>";
  // The peer is new, yet the tabs stay as they were: a bad session id must fail the whole call,
  // not leave a tab behind.
  QTest::newRow("remote: a session id that is no UUID fails")
      << remote << two << "new_remote_desktop" << R"({"id":"333","session_id":"not-a-uuid"})" << two << "222"
      << false << "Invalid session id: \"not-a-uuid\"";
  QTest::newRow("remote: not JSON fails") << remote << two << "new_remote_desktop" << "{" << two << "222" << false
                                          << "*";
  QTest::newRow("remote: get_remote_list") << remote << two << "get_remote_list" << "" << two << "222" << true
                                           << "111,222";
  QTest::newRow("remote: active_session found") << remote << two << "active_session" << "111" << two << "111"
                                                << true << "true";
  // Not finding the peer is a normal answer, so ok is true and the value is false. The selection
  // stays on "222".
  QTest::newRow("remote: active_session missing") << remote << two << "active_session" << "999" << two << "222"
                                                  << true << "false";
  QTest::newRow("remote: unknown method") << remote << two << "no_such_method" << "" << two << "222" << true
                                          << "<null>";
  // The peer has a tab but no session data to hand over, so the answer is null. The tab stays
  // although the argument says close.
  QTest::newRow("remote: get_cached_session_data without a session")
      << remote << two << "get_cached_session_data" << R"({"id":"111","close":true})" << two << "222" << true
      << "<null>";
  QTest::newRow("remote: onDestroy removes all") << remote << two << "onDestroy" << "" << QStringList{} << ""
                                                 << true << "<null>";
  // The same call that adds a tab to a remote window is an unknown method here: answered with ok
  // and null, and no tab is added.
  QTest::newRow("camera: new_remote_desktop is not its call")
      << camera << two << "new_remote_desktop" << R"({"id":"333"})" << two << "222" << true << "<null>";
  QTest::newRow("camera: new_view_camera adds") << camera << two << "new_view_camera" << R"({"id":"333"})"
                                                << QStringList{"111", "222", "333"} << "333" << true << "<null>";
  QTest::newRow("files: known peer only selects") << files << two << "new_file_transfer" << R"({"id":"111"})"
                                                  << two << "111" << true << "<null>";
  QTest::newRow("files: without a text id fails") << files << two << "new_file_transfer" << R"({"id":5})" << two
                                                  << "222" << false << "*";
  // Unlike the remote and file windows, which move the selection to the known peer, the port
  // forward window stays on "222".
  QTest::newRow("forward: known peer keeps the selection")
      << forward << two << "new_port_forward" << R"({"id":"111","isRDP":false})" << two << "222" << true << "<null>";
  QTest::newRow("forward: without isRDP fails") << forward << two << "new_port_forward" << R"({"id":"333"})" << two
                                                << "222" << false << "*";
  QTest::newRow("forward: new peer adds") << forward << two << "new_port_forward" << R"({"id":"333","isRDP":true})"
                                          << QStringList{"111", "222", "333"} << "333" << true << "<null>";
}

void TabPagesTest::handlerPerKind() {
  QFETCH(int, kind);
  QFETCH(QStringList, before);
  QFETCH(QString, method);
  QFETCH(QString, arg);
  QFETCH(QStringList, after);
  QFETCH(QString, selected);
  QFETCH(bool, ok);
  QFETCH(QString, reply);
  Harness h;
  open(h, WindowType(kind), before);
  QCOMPARE(selectedKey(h, 1), before.last());
  // Rows with an empty arg send an invalid QVariant, so the method gets no argument rather than an
  // empty text.
  const Reply r = call(h, 1, method, arg.isEmpty() ? QVariant() : QVariant(arg));
  QVERIFY(r.done);
  QCOMPARE(r.ok, ok);
  // Null is tested apart from the text because a null QVariant also converts to an empty string.
  // Booleans are compared as text, so a true answer matches "true".
  if (reply == "<null>")
    QVERIFY(r.value.isNull());
  else if (reply != "*")
    QCOMPARE(r.value.toString(), reply);
  QTRY_COMPARE(h.tabKeys(1), after);
  QCOMPARE(selectedKey(h, 1), selected);
  // Of the port forward rows, just the known-peer one passes this condition: the new peer changes
  // the tabs and the missing isRDP makes ok false. That is why the log text can name 111.
  if (method == "new_port_forward" && after == before && ok)
    QCOMPARE(countLines("port forward 111 exists"), 1);
}

void TabPagesTest::sessionIdList() {
  Harness h;
  open(h, WindowType::RemoteDesktop, {"111", "222"});
  // A session handed over keeps its id, lower-cased.
  QVERIFY(call(h, 1, "new_remote_desktop", QString(R"({"id":"333","session_id":"%1"})").arg(kUuid)).ok);
  const Reply r = call(h, 1, "get_session_id_list");
  QVERIFY(r.ok);
  // The list is "peer,session" pairs joined by semicolons in tab order, so the session added last
  // must end the text.
  QVERIFY(r.value.toString().endsWith(";333," + kUuid.toLower()));
  static const QRegularExpression item("^(\\d+),([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12})$");
  const QStringList items = r.value.toString().split(';');
  // The count must be right before the loop, which indexes three items and three tabs.
  QCOMPARE(items.size(), 3);
  for (int i = 0; i < 3; ++i) {
    const auto m = item.match(items[i]);
    QVERIFY2(m.hasMatch(), qPrintable(items[i]));
    QCOMPARE(m.captured(1), h.tabKeys(1)[i]);
    QCOMPARE(m.captured(2), h.subs[1].tabs->tabs()[i].sessionId);
  }
}

void TabPagesTest::fingerprintLines_data() {
  QTest::addColumn<int>("length");
  QTest::addColumn<QString>("shown");
  // 46 characters: ten digits, 26 capitals and a to j. The first 40 end at "d", so length 41 shows
  // "e" on the second line and length 45 shows "efghi".
  const QString fp = QStringLiteral("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghij");
  QTest::newRow("empty") << 0 << "N/A";
  QTest::newRow("40 on one line") << 40 << fp.left(40);
  QTest::newRow("41: every character, broken after the 40th") << 41 << fp.left(40) + "\n" + fp.mid(40, 1);
  QTest::newRow("45") << 45 << fp.left(40) + "\n" + fp.mid(40, 5);
}

void TabPagesTest::fingerprintLines() {
  QFETCH(int, length);
  QFETCH(QString, shown);
  // This must be the same text as in fingerprintLines_data, since the expected lines are cut from
  // that one.
  const QString fp = QStringLiteral("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghij").left(length);
  QCOMPARE(fingerprintText(fp), shown);
  // Without the line break, each character must still be there. An empty fingerprint gives "N/A",
  // three characters long, hence the minimum of 3.
  QCOMPARE(QString(fingerprintText(fp)).remove('\n').size(), std::max(length, 3));
}

// An empty confirm leaves the option unset, and those rows show the default: two tabs ask, one
// does not. "N" turns the question off.
void TabPagesTest::closeRules_data() {
  QTest::addColumn<int>("kind");
  QTest::addColumn<int>("tabs");
  QTest::addColumn<QString>("confirm");  // "enable-confirm-closing-tabs"
  QTest::addColumn<bool>("asks");
  const int remote = int(WindowType::RemoteDesktop), camera = int(WindowType::ViewCamera),
            files = int(WindowType::FileTransfer), forward = int(WindowType::PortForward);
  QTest::newRow("remote, one tab") << remote << 1 << "" << false;
  QTest::newRow("remote, two tabs") << remote << 2 << "" << true;
  QTest::newRow("remote, two tabs, option N") << remote << 2 << "N" << false;
  QTest::newRow("camera, two tabs") << camera << 2 << "" << true;
  QTest::newRow("camera, two tabs, option N") << camera << 2 << "N" << false;
  QTest::newRow("files, two tabs") << files << 2 << "" << true;
  QTest::newRow("files, two tabs, option N") << files << 2 << "N" << false;
  // The option is unset here as in the rows that ask, so the difference comes from the window kind
  // alone.
  QTest::newRow("forward, two tabs: never asks") << forward << 2 << "" << false;
}

void TabPagesTest::closeRules() {
  QFETCH(int, kind);
  QFETCH(int, tabs);
  QFETCH(QString, confirm);
  QFETCH(bool, asks);
  Harness h;
  // Set before the window opens, so the value is in place whenever the window reads it.
  if (!confirm.isEmpty()) h.core->localOptions["enable-confirm-closing-tabs"] = confirm;
  const QStringList peers = QStringList{"111", "222"}.mid(0, tabs);
  open(h, WindowType(kind), peers);
  QTRY_VERIFY(h.hub().isVisible(1));
  // Where the window's dialogs show, as the window's start-up makes it.
  h.subs[1].app->overlay = std::make_shared<OverlayHost>(h.hub().shell(1));
  Task<std::optional<bool>> closing = h.subs[1].tabs->handleWindowCloseButton();
  if (asks) {
    // The question holds the close; no tab goes before the answer.
    QTest::qWait(50);
    // A close that did not ask could finish during the short wait above. Still pending with the
    // tabs intact means it is held, and the row ends with the question unanswered.
    QVERIFY(!closing.isReady());
    QCOMPARE(h.tabKeys(1), peers);
    return;
  }
  QVERIFY(finish(closing));
  // Success is a value of true, not merely a finished task: an empty optional or false would fail
  // here.
  QCOMPARE(closing.future().get(), std::optional<bool>(true));
  QVERIFY(h.tabKeys(1).isEmpty());
}

void TabPagesTest::lastFileTransferTabClosesOnce() {
  Harness h;
  open(h, WindowType::FileTransfer, {"111", "222"});
  QTRY_VERIFY(h.hub().isVisible(1));
  TabWindow* tabs = h.subs[1].tabs;
  for (const QString& key : {QStringLiteral("111"), QStringLiteral("222")}) {
    // The index is looked up anew in each round because closing a tab shifts the rest: "222" moves
    // from 1 to 0 once "111" is gone.
    const int i = tabs->controller().indexOf(key);
    QVERIFY(i >= 0);
    tabs->controller().state().tabs[i].onTabCloseButton();
    QTRY_VERIFY(!h.tabKeys(1).contains(key));
    // Closing one of two tabs must leave the window open; it may hide after the last one goes.
    if (key == "111") QVERIFY(h.hub().isVisible(1));
  }
  QTRY_VERIFY(!h.hub().isVisible(1));
  // The hidden window must also be listed by the main window as inactive, and be the sole entry
  // there.
  QTRY_COMPARE(h.main->inactiveWindows(), QSet<int>{1});
}

void TabPagesTest::rootPerKind_data() {
  QTest::addColumn<int>("kind");
  QTest::addColumn<QString>("params");
  QTest::addColumn<QString>("root");
  QTest::addColumn<QString>("page");
  QTest::addColumn<QString>("firstKey");
  QTest::newRow("remote") << int(WindowType::RemoteDesktop) << R"({"id":"111"})" << "kestrune::DesktopRemoteScreen"
                          << "kestrune::ConnectionTabPage" << "111";
  QTest::newRow("camera") << int(WindowType::ViewCamera) << R"({"id":"111"})" << "kestrune::DesktopViewCameraScreen"
                          << "kestrune::ViewCameraTabPage" << "111";
  QTest::newRow("file transfer") << int(WindowType::FileTransfer) << R"({"id":"111"})"
                                 << "kestrune::DesktopFileTransferScreen" << "kestrune::FileManagerTabPage" << "111";
  QTest::newRow("port forward") << int(WindowType::PortForward) << R"({"id":"111","isRDP":false})"
                                << "kestrune::DesktopPortForwardScreen" << "kestrune::PortForwardTabPage" << "111";
  // A terminal tab's key is the peer and the terminal id joined by an underscore. Without an id in
  // the parameters it ends in 1; with terminalId 7, as in the next row, it is "111_7".
  QTest::newRow("terminal") << int(WindowType::Terminal) << R"({"id":"111"})" << "kestrune::DesktopTerminalScreen"
                            << "kestrune::TerminalTabPage" << "111_1";
  QTest::newRow("terminal with its id") << int(WindowType::Terminal) << R"({"id":"111","terminalId":7})"
                                        << "kestrune::DesktopTerminalScreen" << "kestrune::TerminalTabPage" << "111_7";
}

void TabPagesTest::rootPerKind() {
  QFETCH(int, kind);
  QFETCH(QString, params);
  QFETCH(QString, root);
  QFETCH(QString, page);
  QFETCH(QString, firstKey);
  Harness h;
  nlohmann::json p = nlohmann::json::parse(params.toStdString());
  // The rows leave the type out of their JSON, so the kind column alone decides which window is
  // made.
  p["type"] = windowTypeIndex(WindowType(kind));
  const int id = h.hub().createWindow(QString::fromStdString(p.dump()));
  QVERIFY(h.waitStarted(id));
  // The cast gives null for a root that is no WindowRoot, so it is checked before use. The class
  // names compared below come from the meta-object and include the namespace.
  auto* r = qobject_cast<WindowRoot*>(h.subs[id].root.data());
  QVERIFY(r);
  QCOMPARE(QString(r->metaObject()->className()), root);
  QCOMPARE(QString(r->page()->metaObject()->className()), page);
  // The map as the window got it, with its id.
  QCOMPARE(r->params().value("windowId", -1), id);
  QCOMPARE(h.tabKeys(id), QStringList{firstKey});
}

// Bad input like that which fails a call in handlerPerKind, but given at launch. The window must
// still start, stay without tabs and log the reason.
void TabPagesTest::badLaunchParametersAddNoTab_data() {
  QTest::addColumn<int>("kind");
  QTest::addColumn<QString>("params");
  QTest::addColumn<QString>("logged");
  QTest::newRow("remote: no UUID") << int(WindowType::RemoteDesktop) << R"({"id":"111","session_id":"x"})"
                                   << "[Remote Page] no tab from the launch parameters: Invalid session id";
  QTest::newRow("files: id not a text") << int(WindowType::FileTransfer) << R"({"id":7})"
                                        << "[FileTransfer] no tab from the launch parameters";
  QTest::newRow("forward: no isRDP") << int(WindowType::PortForward) << R"({"id":"111"})"
                                     << "[Port Forward] no tab from the launch parameters";
}

void TabPagesTest::badLaunchParametersAddNoTab() {
  QFETCH(int, kind);
  QFETCH(QString, params);
  QFETCH(QString, logged);
  Harness h;
  nlohmann::json p = nlohmann::json::parse(params.toStdString());
  p["type"] = windowTypeIndex(WindowType(kind));
  const int id = h.hub().createWindow(QString::fromStdString(p.dump()));
  // The start has to be awaited first, since a window that has not started has no tabs either and
  // the next check would prove nothing.
  QVERIFY(h.waitStarted(id));
  QVERIFY(h.tabKeys(id).isEmpty());
  QCOMPARE(countLines(logged), 1);
}

// The moc file is included below because the Q_OBJECT class is defined in this source file;
// without it the class's meta-object code would be missing at link time.
QTEST_MAIN(TabPagesTest)
#include "tab_pages_test.moc"
