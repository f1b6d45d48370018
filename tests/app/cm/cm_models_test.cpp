// The chat model and the connection manager's file log over the stand-in core in this
// process, with the window side played by a small fake.
#include <QTest>

#include "loaded_waits.h"
#include "bridge/kestrune_impl.h"
#include "models/chat_model.h"
#include "models/cm_file_model.h"
#include "models/ffi.h"
#include "models/raw_frames.h"
#include "models/server_model.h"
#include "core_fixture.h"

using namespace kestrune;
using nlohmann::json;

namespace {

QStringList g_log;
QtMessageHandler g_previous = nullptr;
void captureLog(QtMsgType t, const QMessageLogContext& c, const QString& msg) {
  g_log.append(msg);
  if (g_previous) g_previous(t, c, msg);
}

// The window side: a connection manager or a remote window, recording what it was asked.
struct FakeHost : ChatHost {
  bool cm = false;
  QString selectedKey;
  bool tabs = false;
  QStringList tabKeys;
  int selected = 0;
  bool minimized = false;
  QStringList calls;
  // While set, the window steps of the side page wait for the test.
  bool holdSidePage = false;
  QList<Promise<void>> held;
  bool chatWindow = false;

  bool isCm() const override { return cm; }
  QString cmSelectedTabKey() const override { return selectedKey; }
  Future<void> setCmSidePage(bool shown) override {
    calls << (shown ? "side 700" : "side 300");
    if (!holdSidePage) return Future<void>::ready();
    held.append(Promise<void>());
    return held.last().future();
  }
  void windowOnTop(bool withId) override { calls << (withId ? "front this" : "front"); }
  Future<bool> isWindowMinimized() override { return Future<bool>::ready(minimized); }
  bool hasTabController() const override { return tabs; }
  int tabIndexOf(const QString& key) const override { return int(tabKeys.indexOf(key)); }
  int selectedTabIndex() const override { return selected; }
  void jumpToTab(int index) override { calls << QStringLiteral("jump %1").arg(index); }
  void addUnread(const QString& peerId) override { calls << "unread " + peerId; }
  bool insertChatWindow(QPointF) override {
    calls << "chat window";
    return chatWindow = true;
  }
  void removeChatWindow() override {
    calls << "chat window gone";
    chatWindow = false;
  }
};

// The connection manager's tabs as the server model drives them.
struct FakeTabs : models::ClientTabs {
  QList<int> jumps;
  void add(const Client&) override {}
  void remove(int) override {}
  void clear() override {}
  void jumpTo(int index) override { jumps << index; }
  int length() const override { return 0; }
};

Client client(int id, const QString& peer, const QString& name) {
  Client c;
  c.id = id;
  c.authorized = true;
  c.peerId = peer;
  c.name = name;
  return c;
}

ChatMessage msg(const QString& text) { return ChatMessage{text, ChatUser{"u", "U"}, QDateTime::currentDateTime()}; }

}  // namespace

class CmModelsTest : public test::CoreFixture {
  Q_OBJECT

 private slots:
  void initTestCase() {
    g_previous = qInstallMessageHandler(captureLog);
    startBridge();
  }
  void init() {
    standin_reset();
    journal_.entries.clear();
    journal_.pull();
    g_log.clear();
  }

  // Keys are equal by peer and mode, whatever the connection id; the hash agrees.
  void messageKeys() {
    struct Row {
      MessageKey a, b;
      bool equal;
    } rows[] = {
        {{"123", 5}, {"123", 7}, true},
        {{"123", 5}, {"123", ChatModel::clientModeID}, false},
        {{"123", ChatModel::clientModeID}, {"123", ChatModel::clientModeID}, true},
        {{"123", 5}, {"124", 5}, false},
    };
    for (const auto& r : rows) {
      QCOMPARE(r.a == r.b, r.equal);
      if (r.equal) QCOMPARE(qHash(r.a), qHash(r.b));
    }
    QVERIFY(qHash(MessageKey{"123", 5}) != qHash(MessageKey{"123", ChatModel::clientModeID}));
  }

  // A peer that reconnects continues its conversation, and what is sent goes to the new id.
  void reconnectReKeysTheConversation() {
    auto ffi = make();
    ChatModel& m = *ffi->chatModel;
    m.insertMessage({"123", 5}, msg("first"));
    m.changeCurrentKey({"123", 5});
    m.updateConnIdOfKey({"123", 7});
    QCOMPARE(m.conversations().size(), 1);
    QCOMPARE(m.conversations()[0].first.connId, int64_t(7));
    QCOMPARE(m.activeKey.connId, int64_t(7));
    QCOMPARE(m.conversation({"123", 9})->messages.size(), 1);
    m.send(ChatMessage{"  again  ", m.localUser, QDateTime::currentDateTime()});
    const auto sent = calls("cm_send_chat");
    QCOMPARE(sent.size(), size_t(1));
    QVERIFY(sent[0] == json::array({7, "again"}));
    QCOMPARE(m.conversation({"123", 7})->messages.first().text, QString("again"));
    // The own session's conversation is another one, sent through the session.
    m.changeCurrentKey({"123", ChatModel::clientModeID});
    QCOMPARE(m.conversations().size(), 2);
    m.send(ChatMessage{"out", m.localUser, QDateTime::currentDateTime()});
    QCOMPARE(calls("session_send_chat").size(), size_t(1));
  }

  // The input line's keys: Enter sends, an empty line takes Enter and sends nothing,
  // whitespace is cleared but not sent, Shift+Enter and other keys pass on.
  void inputKeys() {
    auto ffi = make();
    ChatModel& m = *ffi->chatModel;
    m.changeCurrentKey({"123", 5});
    struct Row {
      const char* what;
      QString text;
      bool enter, leftShift;
      bool taken;
      QString left;  // in the line afterwards
      int sent;
    } rows[] = {
        {"Enter on an empty line", "", true, false, true, "", 0},
        {"Shift+Enter", "a", true, true, false, "a", 0},
        {"another key", "a", false, false, false, "a", 0},
        {"whitespace", "  \n ", true, false, true, "", 0},
        {"Enter", "hello", true, false, true, "", 1},
    };
    for (const auto& r : rows) {
      m.inputText.setPlainText(r.text);
      QVERIFY2(m.handleInputKey(r.enter, r.leftShift) == r.taken, r.what);
      QVERIFY2(m.inputText.toPlainText() == r.left, r.what);
      QVERIFY2(int(calls("cm_send_chat").size()) == r.sent, r.what);
    }
    QCOMPARE(m.conversation({"123", 5})->messages.size(), 1);
  }

  // In the connection manager a message from A while the user types to B raises A's badge;
  // without the input's focus it switches to A's tab.
  void cmMessageWhileTypingToAnother() {
    auto ffi = make();
    FakeHost host;
    host.cm = true;
    ChatModel& m = *ffi->chatModel;
    m.setHost(&host);
    m.inCmWindow = true;
    ffi->serverModel->clients = {client(1, "111", "alice"), client(2, "222", "bob")};
    auto tabs = std::make_shared<FakeTabs>();
    ffi->serverModel->setTabController(tabs);
    bool focused = true;
    QObject owner;
    m.attachInput({&owner, [&] { return focused; }, [] {}});
    host.selectedKey = "2";
    // The side page is open already: no toggle.
    QVERIFY(m.toggleCMSidePage().isReady());
    host.calls.clear();
    auto done = m.receive(1, "hi from alice");
    QVERIFY(done.isReady());
    QCOMPARE(ffi->serverModel->clients[0].unreadChatMessageCount->get(), 1);
    QCOMPARE(host.calls, QStringList{"front"});
    QCOMPARE(m.conversation({"111", 1})->messages.first().user.firstName, QString("alice"));

    focused = false;
    (void)m.receive(1, "again");
    QCOMPARE(ffi->serverModel->clients[0].unreadChatMessageCount->get(), 1);
    QCOMPARE(tabs->jumps, QList<int>{0});

    // Unknown connections and empty texts change nothing.
    (void)m.receive(9, "lost");
    QVERIFY(g_log.contains("Failed to receive msg, peerId is null"));
    (void)m.receive(1, "");
    QCOMPARE(m.conversation({"111", 1})->messages.size(), 2);
  }

  // In a remote window: not minimised, a message of a session whose tab is not selected
  // raises its unread count; minimised, the window comes up on that tab instead.
  void clientModeMessage_data() {
    QTest::addColumn<bool>("minimized");
    QTest::addColumn<int>("selected");
    QTest::addColumn<QStringList>("calls");
    QTest::newRow("shown, other tab") << false << 0 << QStringList{"chat window", "unread 555"};
    QTest::newRow("shown, its tab") << false << 1 << QStringList{"chat window"};
    QTest::newRow("minimised, other tab") << true << 0 << QStringList{"chat window", "front this", "jump 1"};
    QTest::newRow("minimised, its tab") << true << 1 << QStringList{"chat window", "front this"};
  }
  void clientModeMessage() {
    QFETCH(bool, minimized);
    QFETCH(int, selected);
    QFETCH(QStringList, calls);
    auto ffi = make();
    ffi->id = "555";
    FakeHost host;
    host.tabs = true;
    host.tabKeys = {"444", "555"};
    host.selected = selected;
    host.minimized = minimized;
    ChatModel& m = *ffi->chatModel;
    m.setHost(&host);
    (void)m.receive(ChatModel::clientModeID, "hello");
    QCOMPARE(host.calls, calls);
    QVERIFY(m.chatWindowShown());
    QCOMPARE(m.activeKey.connId, ChatModel::clientModeID);
    QCOMPARE(m.conversation(m.activeKey)->messages.size(), 1);
  }

  // The floating window blocks the page; a press on the page un-blocks it and makes the
  // window inactive; a press on the window makes it active and blocks again.
  void floatingWindowBlocking() {
    auto ffi = make();
    FakeHost host;
    ChatModel& m = *ffi->chatModel;
    m.setHost(&host);
    auto state = std::make_shared<MiddleBlockState>();
    state->onMiddleBlocked = [state] { state->setMiddleBlocked(false); };
    m.setOverlayState(state);
    m.toggleChatOverlay(QPointF(10, 10));
    QVERIFY(m.chatWindowShown() && state->middleBlocked.get() && m.chatWindowActive.get());
    state->onMiddleBlocked();
    QVERIFY(!state->middleBlocked.get());
    QVERIFY(!m.chatWindowActive.get());
    m.onChatWindowPointerDown();
    QVERIFY(state->middleBlocked.get() && m.chatWindowActive.get());
    m.toggleChatOverlay();
    QVERIFY(!m.chatWindowShown() && !state->middleBlocked.get());
    QCOMPARE(host.calls, (QStringList{"chat window", "chat window gone"}));
  }

  // Voice-call events set the status; an incoming call only in the connection manager.
  void voiceCallStatus() {
    auto ffi = make();
    ChatModel& m = *ffi->chatModel;
    m.onVoiceCallWaiting();
    QCOMPARE(m.callStatus.get(), VoiceCallStatus::waitingForResponse);
    m.onVoiceCallIncoming();
    QCOMPARE(m.callStatus.get(), VoiceCallStatus::waitingForResponse);
    m.onVoiceCallStarted();
    QCOMPARE(m.callStatus.get(), VoiceCallStatus::connected);
    m.onVoiceCallClosed("peer");
    QCOMPARE(m.callStatus.get(), VoiceCallStatus::notStarted);
    m.inCmWindow = true;
    m.onVoiceCallIncoming();
    QCOMPARE(m.callStatus.get(), VoiceCallStatus::incoming);
  }

  // Two toggles in quick succession change the page once; opening clears the badge of the
  // selected client.
  void sidePageToggledOnce() {
    auto ffi = make();
    FakeHost host;
    host.cm = true;
    host.holdSidePage = true;
    host.selectedKey = "1";
    ChatModel& m = *ffi->chatModel;
    m.setHost(&host);
    m.inCmWindow = true;
    ffi->serverModel->clients = {client(1, "111", "alice")};
    ffi->serverModel->clients[0].unreadChatMessageCount->set(3);
    auto first = m.toggleCMSidePage();
    auto second = m.toggleCMSidePage();
    QVERIFY(second.isReady());
    QVERIFY(!first.isReady());
    QCOMPARE(host.calls, QStringList{"side 700"});
    QCOMPARE(ffi->serverModel->clients[0].unreadChatMessageCount->get(), 0);
    host.held[0].resolve();
    QVERIFY(first.isReady());
    QVERIFY(m.isShowCMSidePage());
    host.holdSidePage = false;
    (void)m.toggleCMSidePage();
    QVERIFY(!m.isShowCMSidePage());
    QCOMPARE(host.calls, (QStringList{"side 700", "side 300"}));
  }

  // The file log over the payloads' edge cases.
  void fileLog() {
    auto ffi = make();
    FakeHost host;
    host.cm = true;
    ChatModel& chat = *ffi->chatModel;
    chat.setHost(&host);
    ffi->serverModel->clients = {client(3, "333", "carol")};
    Obs<int>& unread = *ffi->serverModel->clients[0].unreadChatMessageCount;
    CmFileModel& log = *ffi->cmFileModel;
    int64_t now = 0;
    log.setClock([&] { return now; });
    auto transfer = [&](const json& jobs) { log.onFileTransferLog({{"transfer", jobs.dump()}}); };
    auto line = [&](int i) { return log.log(3)->lines.at(i); };

    // Before its tab was shown a connection has no log: dropped.
    transfer({{"connId", 3}, {"id", 1}, {"dataSource", "/x"}, {"totalSize", 10}});
    QVERIFY(g_log.contains("jobTable should not be null"));
    QVERIFY(!log.log(3));
    log.updateCurrentClientId(3);
    QVERIFY(log.log(3));
    QTRY_VERIFY(&log.currentLogs() == &log.log(3)->lines);

    struct Row {
      const char* what;
      json job;
      JobState state;
      QString display;
      int64_t finished;
    } rows[] = {
        {"waiting", {{"connId", 3}, {"id", "1"}, {"dataSource", "/a.txt"}, {"totalSize", 100}}, JobState::none,
         "Waiting", 0},
        {"in progress", {{"connId", 3}, {"id", 1}, {"totalSize", 100}, {"finishedSize", 40}, {"transferred", 40}},
         JobState::inProgress, "Transfer file", 40},
        {"finished beyond the total", {{"connId", 3}, {"id", 1}, {"totalSize", 100}, {"finishedSize", 140}},
         JobState::done, "Finished", 100},
        {"skipped", {{"connId", 3}, {"id", 2}, {"error", "skipped"}}, JobState::done, "Skipped", 0},
        {"cancelled", {{"connId", 3}, {"id", 3}, {"cancel", true}, {"totalSize", 5}}, JobState::done, "Skipped", 0},
        {"failed", {{"connId", 3}, {"id", 4}, {"error", "disk full"}}, JobState::error, "Error", 0},
        {"done flag", {{"connId", 3}, {"id", 5}, {"done", true}, {"error", "late"}}, JobState::done, "Finished", 0},
    };
    for (const auto& r : rows) {
      transfer(r.job);
      const int id = QString::fromStdString(r.job["id"].is_string() ? r.job["id"].get<std::string>()
                                                                     : r.job["id"].dump())
                         .toInt();
      const CmFileLog* l = nullptr;
      for (const auto& x : log.log(3)->lines)
        if (x.id == id) l = &x;
      QVERIFY2(l, r.what);
      QVERIFY2(l->state == r.state, r.what);
      QVERIFY2(l->display() == r.display, r.what);
      QVERIFY2(l->finishedSize == r.finished, r.what);
    }
    QCOMPARE(line(3).err, QString("disk full"));
    // One new line per job id, each raising the badge while the log is off screen.
    QCOMPARE(log.log(3)->lines.size(), 5);
    QCOMPARE(unread.get(), 5);
    QCOMPARE(log.currentLogs().size(), 5);

    // Speed: the first payload started the clock and took no sample; a second later the
    // sample counts all bytes moved since the line's last one.
    QCOMPARE(line(0).speed, int64_t(0));
    now = 1200;
    transfer({{"connId", 3}, {"id", 1}, {"totalSize", 100}, {"finishedSize", 60}, {"transferred", 60}});
    QCOMPARE(line(0).speed, int64_t(60));
    now = 1700;
    transfer({{"connId", 3}, {"id", 1}, {"totalSize", 100}, {"finishedSize", 80}, {"transferred", 80}});
    QCOMPARE(line(0).speed, int64_t(60));
    now = 2300;
    transfer({{"connId", 3}, {"id", 1}, {"totalSize", 100}, {"finishedSize", 90}, {"transferred", 90}});
    QCOMPARE(line(0).speed, int64_t(30));

    // A bad job in a list stops there; the ones before it stay.
    transfer(json::array({{{"connId", 3}, {"id", 20}}, {{"connId", 3}, {"id", 21}, {"totalSize", "many"}},
                          {{"connId", 3}, {"id", 22}}}));
    QVERIFY(g_log.contains("onFileTransferLog: \"totalSize\" is not a number"));
    QCOMPARE(log.log(3)->lines.last().id, 20);
    const int lines = int(log.log(3)->lines.size());

    // Removals: a folder takes the removal lines inside it (by whole path component).
    unread.set(5);
    for (const char* p : {"/a/x", "/a/y", "/ab", "C:\\a\\x"})
      log.onFileTransferLog({{"remove", json{{"connId", 3}, {"id", 30}, {"path", p}}.dump()}});
    QCOMPARE(unread.get(), 9);
    log.onFileTransferLog({{"remove", json{{"connId", 3}, {"id", 31}, {"path", "/a"}, {"dir", true}}.dump()}});
    QStringList paths;
    for (int i = lines; i < log.log(3)->lines.size(); ++i) paths << line(i).path;
    QCOMPARE(paths, (QStringList{"/ab", "C:\\a\\x", "/a"}));
    QCOMPARE(unread.get(), 9 - 2 + 1);
    log.onFileTransferLog({{"remove", json{{"connId", 3}, {"id", 32}, {"path", "C:\\a"}, {"dir", true}}.dump()}});
    QCOMPARE(log.log(3)->lines.last().path, QString("C:\\a"));
    QCOMPARE(log.log(3)->lines.at(log.log(3)->lines.size() - 2).path, QString("/a"));

    // A rename and a new folder: their marks, no status; a rename wins over nothing but a
    // transfer comes first.
    log.onFileTransferLog({{"rename", json{{"connId", 3}, {"path", "/r"}, {"newName", "s"}}.dump()}});
    QCOMPARE(log.log(3)->lines.last().path, QString("/r -> s"));
    QCOMPARE(log.log(3)->lines.last().action, CmFileAction::rename);
    log.onFileTransferLog({{"create_dir", json{{"connId", 3}, {"id", 40}, {"path", "/new"}}.dump()}});
    QCOMPARE(log.log(3)->lines.last().action, CmFileAction::createDir);
    const int before = int(log.log(3)->lines.size());
    log.onFileTransferLog({{"transfer", json{{"connId", 3}, {"id", 50}}.dump()},
                           {"rename", json{{"connId", 3}, {"path", "/q"}, {"newName", "w"}}.dump()}});
    QCOMPARE(log.log(3)->lines.size(), before + 1);
    QCOMPARE(log.log(3)->lines.last().action, CmFileAction::localToRemote);

    // On screen (side page open on its tab) nothing raises the badge.
    host.selectedKey = "3";
    QVERIFY(chat.toggleCMSidePage().isReady());
    const int badge = unread.get();
    log.onFileTransferLog({{"create_dir", json{{"connId", 3}, {"id", 41}, {"path", "/n2"}}.dump()}});
    log.onFileTransferLog({{"remove", json{{"connId", 3}, {"id", 42}, {"path", "/n2"}, {"dir", true}}.dump()}});
    QCOMPARE(unread.get(), badge);
    // Undecodable payloads are logged and dropped.
    log.onFileTransferLog({{"rename", "{not json"}});
    log.onFileTransferLog({{"remove", "[1]"}});
    QCOMPARE(log.log(3)->lines.size(), before + 3);
  }

  // A connection event that overtakes the answer of a list read made before it keeps its
  // client: the list is read again.
  void clientListReadAcrossAnEvent() {
    auto f = make();
    models::ServerModel& server = *f->serverModel;
    const json c = {{"id", 5}, {"authorized", true}, {"is_file_transfer", false}, {"is_view_camera", false},
                    {"is_terminal", false}, {"port_forward", ""}, {"name", "eve"}, {"avatar", ""},
                    {"peer_id", "555000555"}, {"keyboard", true}, {"clipboard", true}, {"audio", true},
                    {"file", true}, {"restart", true}, {"recording", false}, {"block_input", false},
                    {"disconnected", false}, {"from_switch", false}, {"in_voice_call", false},
                    {"incoming_voice_call", false}};
    char* r = standin_command(("cm-add " + c.dump()).c_str());
    standin_free(r);
    // The first read answers as it stood before the client came.
    r = standin_command(R"(once cm_get_clients_state "[]")");
    QCOMPARE(QString(r), QString("ok"));
    standin_free(r);
    auto read = server.updateClientState();
    server.addConnection({{"name", "add_connection"}, {"client", c.dump()}});
    QCOMPARE(server.clients.size(), 1);
    QTRY_VERIFY(read.isReady());
    QCOMPARE(server.clients.size(), 1);
    QCOMPARE(server.clients[0].id, 5);
    QCOMPARE(int(calls("cm_get_clients_state").size()), 2);
  }
};

QTEST_MAIN(CmModelsTest)
#include "cm_models_test.moc"
