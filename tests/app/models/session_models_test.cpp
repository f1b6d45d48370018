// The session's models against the stand-in core in this process: events of a running
// session and their effect, peer information fixtures, the message-box table, retries on
// a fake clock, and closing.
#include <QClipboard>
#include <QGuiApplication>
#include <QPushButton>
#include <QTimeZone>
#include <QTest>
#include <map>

#include "dialogs/connect_dialogs.h"
#include "common/msgbox_rules.h"
#include "common/overlay.h"
#include "common/shared_state.h"
#include "dialogs/connect_dialogs.h"
#include "dialogs/in_session_dialogs_impl.h"
#include "kestrune/json_depth.h"
#include "models/ffi.h"
#include "models/ffi_model.h"
#include "models/image_model.h"
#include "models/raw_frames.h"
#include "models/session_env.h"
#include "runtime/registry.h"
#include "session/session_dialogs.h"
#include "fake_clock.h"
#include "session_fixture.h"

using namespace kestrune;
using kestrune::test::FakeClock;
using nlohmann::json;

namespace {

// Messages caught since init() last emptied the list, so a count taken in a slot covers that slot
// alone.
QStringList g_log;
// The handler that was installed before ours. captureLog passes each message on to it so the
// output still reaches the console, and cleanupTestCase puts it back.
QtMessageHandler g_previous = nullptr;
void captureLog(QtMsgType t, const QMessageLogContext& c, const QString& msg) {
  g_log.append(msg);
  if (g_previous) g_previous(t, c, msg);
}
// Matches a whole message by equality; a fragment finds nothing here and needs loggedContaining.
bool logged(const QString& line) { return g_log.contains(line); }
// Counts messages, not occurrences: contains() adds 0 or 1, so a message that holds the part twice
// still counts once.
int loggedContaining(const QString& part) {
  int n = 0;
  for (const auto& l : g_log) n += l.contains(part);
  return n;
}

// The real session dialogs, with what they were asked to open written down.
class RecordingDialogs : public SessionDialogs {
 public:
  using SessionDialogs::SessionDialogs;
  // Each override writes its name before it calls the base class, so a dialog opened in turn from
  // inside that call lands behind it. The first entry is therefore what the models asked for
  // first.
  QStringList opened;  // connect dialogs by name, "msgBox", "dialog", "loading"
  QStringList toasts;
  // A copy of the latest request, empty until the first box. The retry tests read reconnectTimeout
  // and reconnect from it, which could not be read off the widget.
  std::optional<MsgBoxRequest> lastBox;
  int closes = 0;
  void openConnectDialog(const QString& name, const QUuid& sid, const MsgBoxEvent& e,
                         const ConnectDialogArgs& a) override {
    opened << name;
    SessionDialogs::openConnectDialog(name, sid, e, a);
  }
  void msgBox(const MsgBoxRequest& r) override {
    opened << "msgBox";
    lastBox = r;
    SessionDialogs::msgBox(r);
  }
  void showDialog(const DialogRequest& r) override {
    opened << "dialog";
    SessionDialogs::showDialog(r);
  }
  QString showLoading(const QString& text, std::function<void()> onCancel) override {
    opened << "loading";
    return SessionDialogs::showLoading(text, std::move(onCancel));
  }
  void showToast(const QString& text) override {
    toasts << text;
    SessionDialogs::showToast(text);
  }
  // The one override that does not forward: the request is counted and nothing is closed by it.
  void closeConnection(const std::optional<QString>&) override { ++closes; }
};

// The hooks handed to the session models. updateKeyboardMode is counted and answers with a
// finished future, so whoever waits on it goes straight on.
class TestHooks : public SessionHooks {
 public:
  int keyboardModeReads = 0;
  Future<void> updateKeyboardMode() override {
    ++keyboardModeReads;
    return Future<void>::ready();
  }
};

// Compares two JSON values and prints both when they differ. Each argument is evaluated once. A
// literal with commas between braces must stand in its own parentheses, or the preprocessor splits
// it into more arguments. As with QVERIFY2, a failure returns from the calling function, which has
// to return void.
#define JSON_EQ(a, b)                                                                          \
  do {                                                                                         \
    const json va = (a), vb = (b);                                                             \
    QVERIFY2(va == vb, qPrintable(QString::fromStdString(va.dump() + " != " + vb.dump()))); \
  } while (0)

}  // namespace

// Qt Test runs the private slots in the order they are declared, with init() before each. The
// members below live through all of them, and their order matters on destruction: states_ goes
// before the registry_ it was built on, overlay_ before window_, and bridge_ before singletons_.
class SessionModelsTest : public QObject {
  Q_OBJECT

  BridgeSingletons singletons_;
  std::unique_ptr<KestruneImpl> bridge_;
  // Gives the calls the core received, picked out by session id text, so sessions made in the same
  // slot do not mix in a count.
  test::Journal journal_;
  QWidget window_;
  std::unique_ptr<OverlayHost> overlay_;
  Registry registry_;
  std::unique_ptr<RegistryPeerStates> states_;

  // One session with everything it leans on. ffi is declared last and so is destroyed first, while
  // the ui it holds as a plain pointer still exists; the clock and the hooks are shared with it.
  struct Session {
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::shared_ptr<TestHooks> hooks = std::make_shared<TestHooks>();
    std::unique_ptr<RecordingDialogs> ui;
    std::unique_ptr<FFI> ffi;
    QString sid() const { return ffi->sessionId.toString(QUuid::WithoutBraces); }
    FfiModel& m() const { return *ffi->ffiModel; }
  };

  // A session object of this window; real time unless fakeClock.
  std::unique_ptr<Session> make(bool fakeClock = true) {
    auto s = std::make_unique<Session>();
    DialogEnv env;
    // Translation hands the key back unchanged, so the tests compare against keys such as
    // "display_is_plugged_out_msg" whatever the language.
    env.translate = [](const QString& k) { return k; };
    OverlayHost* layer = overlay_.get();
    // The lambda takes the pointer and not the test object. overlay_ is made once in initTestCase
    // and outlives the sessions built in the slots.
    env.navigatorOverlay = [layer] { return layer; };
    s->ui = std::make_unique<RecordingDialogs>(env);
    // The elevation and Windows-session forms and the log-in dialogs, as start-up gives every window.
    s->ui->setInSessionDialogs(makeInSessionDialogs());
    s->ui->setConnectDialogs(openConnectDialog);
    SessionServices services;
    services.bridge = bridge_.get();
    services.getRgba = rawFrameReader(processSymbols());
    services.ui = s->ui.get();
    services.peerStates = states_.get();
    services.hooks = s->hooks;
    // On the fake clock a timer runs out only when the test calls advance(), so the delays of
    // seconds below cost no real time.
    if (fakeClock) services.clock = s->clock;
    // The dialogs and the session point at each other. The dialogs come first because the services
    // need them, and setFfi closes the circle once the session exists.
    s->ffi = std::make_unique<FFI>(services);
    s->ui->setFfi(s->ffi.get());
    return s;
  }

  // Sends the event through the core's stream and not by a direct call to the handler. It need not
  // have been handled on return, so callers wait for its effect.
  void post(const Session& s, const json& e) { standin_emit_session(s.sid().toUtf8().constData(), e.dump().c_str()); }

  // Applies a "peer_info" to a session that is not started, waiting for its end.
  static void applyPeerInfo(Session& s, const json& e, const QString& peer) {
    // The handler finishes through a future, and the wait keeps the event loop turning until it
    // does. A failed check here leaves this helper only; the calling slot runs on, already marked
    // as failed.
    auto f = s.m().handlePeerInfo(e, peer, false);
    QVERIFY(QTest::qWaitFor([&] { return f.isReady(); }, 10000));
    QVERIFY(f.hasValue());
  }

  // Builds the event as the core words it: every value is text, numbers included, and displays is
  // itself a JSON text inside that text, hence the dump(). A current of -1 stands for all
  // displays.
  static json peerInfo(const json& displays, const QString& platform = "Windows", int current = 0) {
    return {{"name", "peer_info"}, {"version", "1.4.6"}, {"username", "u"}, {"hostname", "h"},
            {"platform", platform.toStdString()}, {"sas_enabled", "false"},
            {"current_display", std::to_string(current)}, {"displays", displays.dump()},
            {"features", "{\"privacy_mode\":true}"}, {"resolutions", "[]"}, {"platform_additions", ""}};
  }

 private slots:
  // The log handler goes in before the bridge is built, so messages from its start are caught too.
  // The overlay needs the window it lies on, and the states need the registry.
  void initTestCase() {
    g_previous = qInstallMessageHandler(captureLog);
    bridge_ = std::make_unique<KestruneImpl>(processSymbols(), singletons_);
    window_.resize(800, 600);
    overlay_ = std::make_unique<OverlayHost>(&window_);
    states_ = std::make_unique<RegistryPeerStates>(registry_);
    window_.show();
  }
  void init() {
    // Pulling before clearing means that entries which came in after the last slot's final look
    // are dropped as well, and do not count in this one.
    journal_.pull();
    journal_.entries.clear();
    g_log.clear();
  }

  // One running session: each row is sent through the core's session stream and must
  // show its effect on the models before the next row goes.
  void eventsOfARunningSession() {
    // The shared states are entered under the peer's id before the start, since the events below
    // write to them and the rows look them up by the same id.
    const QString peer = "888000111";
    initSharedStates(registry_, peer);
    ConnectionTypeState::init(registry_, peer);
    auto s = make(false);
    // Switched on beforehand so that the row which withdraws the keyboard has a mode to end and a
    // toast to show for it.
    s->hooks->setRelativeMouseMode(true);
    s->ffi->start(peer);
    // Waits for the peer information and for the keyboard permission. If the rows began earlier, a
    // permission still on its way from the start could undo what a row had just set.
    QVERIFY(QTest::qWaitFor([&] { return s->m().pi.isSet && s->m().permissions.value("keyboard"); }, 60000));
    QCOMPARE(s->m().pi.displays.size(), 2);

    FFI& f = *s->ffi;
    auto conn = ConnectionTypeState::find(registry_, peer);
    // An event and the condition it must bring about. The rows share one session and build on each
    // other: the second keyboard row counts on the toast of the first, so their order cannot be
    // changed freely.
    struct Row {
      const char* what;
      json event;
      std::function<bool()> effect;
    };
    const std::vector<Row> rows = {
        {"connection_ready", {{"name", "connection_ready"}, {"secure", "true"}, {"direct", "false"}, {"stream_type", "vp9"}},
         [&] {
           // The flags become texts: secure "true" gives "secure" and direct "false" gives
           // "_relay". In the next row direct "true" gives an empty text, and a missing
           // stream_type clears the "vp9" from here, yet the type stays valid.
           return conn->isValid() && conn->secure.get() == "secure" && conn->direct.get() == "_relay" &&
                  conn->streamType.get() == "vp9" && f.ffiModel->secure == true && f.ffiModel->direct == false;
         }},
        {"connection_ready without stream_type", {{"name", "connection_ready"}, {"secure", "false"}, {"direct", "true"}},
         [&] { return conn->streamType.get().isEmpty() && conn->direct.get().isEmpty() && conn->isValid(); }},
        {"keyboard withdrawn", {{"name", "permission"}, {"keyboard", "false"}},
         [&] {
           // One event must reach the permission, the shared state, the relative mouse mode and
           // the toast. The clipboard permission has to be there and still true, because an event
           // changes only the permissions it names.
           return !f.ffiModel->keyboard() && !KeyboardEnabledState::find(registry_, peer)->get() &&
                  !s->hooks->relativeMouseMode() && s->ui->toasts == QStringList{"rel-mouse-permission-lost-tip"} &&
                  f.ffiModel->permissions.value("clipboard", false);
         }},
        {"keyboard withdrawn again: no second toast", {{"name", "permission"}, {"keyboard", "false"}, {"audio", "false"}},
         [&] { return !f.ffiModel->permissions.value("audio", true) && s->ui->toasts.size() == 1; }},
        {"quality status", {{"name", "update_quality_status"}, {"speed", "1.2 MB/s"}, {"fps", "{\"0\":30,\"1\":25}"},
                            {"delay", "12"}, {"target_bitrate", "2000"}, {"codec_format", "VP9"}, {"chroma", "4:2:0"}},
         [&] {
           // The fps text holds a number for each display, and only the 30 of display 0 is
           // expected here, not the 25 of display 1.
           const auto& d = f.qualityMonitorModel->data;
           return d.speed == "1.2 MB/s" && d.fps == "30" && d.delay == "12" && d.targetBitrate == "2000" &&
                  d.codecFormat == "VP9" && d.chroma == "4:2:0";
         }},
        {"an empty speed keeps the last one", {{"name", "update_quality_status"}, {"speed", ""}, {"delay", "40"}},
         [&] { return f.qualityMonitorModel->data.speed == "1.2 MB/s" && f.qualityMonitorModel->data.delay == "40"; }},
        {"record status", {{"name", "record_status"}, {"start", "true"}}, [&] { return f.recordingModel->recording; }},
        {"fingerprint", {{"name", "fingerprint"}, {"fingerprint", "ab:cd:ef"}},
         [&] { return FingerprintState::find(registry_, peer)->get() == "ab:cd:ef"; }},
        {"clipboard", {{"name", "clipboard"}, {"content", "from the peer"}},
         [&] { return QGuiApplication::clipboard()->text() == "from the peer"; }},
        {"block input", {{"name", "update_block_input_state"}, {"input_state", "on"}},
         [&] { return BlockInputState::find(registry_, peer)->get(); }},
        {"a chat id that is no number fails alone", {{"name", "chat_server_mode"}, {"id", "x"}, {"text", "lost"}},
         [&] { return loggedContaining("Failed to handle session event \"chat_server_mode\"") == 1; }},
        {"the next event is handled", {{"name", "chat_client_mode"}, {"text", "hi"}},
         [&] {
           // The message belongs in the conversation keyed by this peer and clientModeID. That it
           // arrives at all shows that the event before, whose id "x" could not be read, did not
           // stop the stream.
           const MessageBody* b = f.chatModel->conversation({peer, ChatModel::clientModeID});
           return b && b->messages.size() == 1 && b->messages[0].text == "hi" && f.chatModel->activeKey.isOut();
         }},
        {"unknown name", {{"name", "no_such_event"}},
         [&] { return logged("Event is not handled in the fixed branch: no_such_event"); }},
        {"accepted names log nothing", {{"name", "selected_files"}},
         [&] { return loggedContaining("selected_files") == 0; }},
        {"follow the peer's display", {{"name", "follow_current_display"}, {"display_idx", "1"}},
         [&] { return f.ffiModel->pi.currentDisplay == 1 && CurrentDisplayState::find(registry_, peer)->get() == 1; }},
        {"view-only from the peer", {{"name", "sync_peer_option"}, {"k", "view-only"}, {"v", "true"}},
         [&] { return f.ffiModel->viewOnly && ShowRemoteCursorState::find(registry_, peer)->get(); }},
        {"portable service", {{"name", "portable_service_running"}, {"running", "true"}},
         [&] { return f.elevationModel->running; }},
        {"platform additions", {{"name", "sync_platform_additions"}, {"platform_additions", "{\"headless\":true}"}},
         [&] { return f.ffiModel->pi.isHeadless(); }},
        {"voice call", {{"name", "on_voice_call_waiting"}},
         [&] { return f.chatModel->callStatus.get() == VoiceCallStatus::waitingForResponse; }},
        {"keyboard mode from the peer", {{"name", "sync_peer_option"}, {"k", "keyboard_mode"}, {"v", "map"}},
         [&] { return s->hooks->keyboardModeReads >= 2; }},
        {"a display past the end", {{"name", "switch_display"}, {"display", "7"}, {"x", "0"}, {"y", "0"},
                                    {"width", "10"}, {"height", "10"}, {"cursor_embedded", "0"}, {"resolutions", "[]"}},
         [&] { return f.ffiModel->pi.displays.size() == 2 && loggedContaining("display 7 is not in") == 1; }},
    };
    // qWaitFor returns as soon as the condition holds, so a row costs only the time its event
    // takes. A condition that something is absent holds at once, which is why the "selected_files"
    // count is taken again after the loop.
    for (const auto& row : rows) {
      post(*s, row.event);
      QVERIFY2(QTest::qWaitFor(row.effect, 10000), row.what);
    }
    // Text that is not JSON is logged and the stream goes on.
    standin_emit_session(s->sid().toUtf8().constData(), "{not json");
    // Works as a marker. Events are handled in the order they were sent, so once its effect shows,
    // the broken text and the rows before it are done with and the counts below are final.
    post(*s, {{"name", "show_elevation"}, {"show", "true"}});
    QVERIFY(QTest::qWaitFor([&] { return f.serverModel->showElevation; }, 10000));
    QCOMPARE(loggedContaining("json.decode fail1(): "), 1);
    QCOMPARE(loggedContaining("selected_files"), 0);

    // The closing has to be over before the shared states are removed and the session object goes
    // out of scope.
    auto done = f.close(true);
    QVERIFY(QTest::qWaitFor([&] { return done.isReady(); }, 10000));
    removeSharedStates(registry_, peer);
  }

  // The scenario's two displays of different origins and sizes, as the core sends them.
  void scenarioDisplays() {
    auto s = make(false);
    s->ffi->start("888000111");
    QVERIFY(QTest::qWaitFor([&] { return s->m().pi.isSet; }, 60000));
    const auto& d = s->m().pi.displays;
    QCOMPARE(d.size(), 2);
    QCOMPARE(d[0].rect(), QRect(0, 0, 1920, 1080));
    // The scale is the width over the scaled width, so 2.0 means that the picture is twice as wide
    // as the desktop's own units.
    QCOMPARE(d[0].scale, 2.0);
    QCOMPARE(d[1].rect(), QRect(1920, -200, 1280, 1024));
    QCOMPARE(d[1].originalWidth, 0);
    QVERIFY(s->m().pi.isKestruneIdd());
    // The list is kept with the largest first, so first() is the biggest size the peer offers.
    QCOMPARE(s->m().pi.resolutions.first(), (Resolution{2560, 1440}));
    // This rectangle uses sizes divided by the scale. The first display shrinks to 960x540 and
    // ends at y 540; the second ends at x 1920 + 1280 = 3200 and y -200 + 1024 = 824. From -200 to
    // 824 is a height of 1024; with the first display at its full 1080 it would be 1280.
    QCOMPARE(s->m().globalDisplaysRect(), QRect(0, -200, 3200, 1024));
    auto done = s->ffi->close(true);
    QVERIFY(QTest::qWaitFor([&] { return done.isReady(); }, 10000));
  }

  void peerInfoFixtures() {
    // One peer information and what must be read from it. current is what the event says,
    // startDisplay is what the model showed before it, and currentDisplay is what it must show
    // afterwards.
    struct Row {
      const char* what;
      json displays;
      QString platform;
      int current;
      int otherSessions;  // more sessions of this peer and kind in the core
      int startDisplay;
      QList<double> scales;
      QList<QPair<int, int>> originals;
      int currentDisplay;
      // Empty when the shown display is not in the list, so no rectangle can be given.
      std::optional<QRect> rect;
      bool virtualDisplay;
    };
    // The first display has scale 1920 / 960 = 2.0. The second claims a scaled width of 2000 above
    // its width of 1280, which would give 0.64, and falls back to 1.0. It also has no original
    // size, which reads as -2.
    const json two = json::array({{{"x", 0}, {"y", 0}, {"width", 1920}, {"height", 1080}, {"scaled_width", 960},
                                   {"original_width", 1920}, {"original_height", 1080}},
                                  {{"x", -1280}, {"y", 100}, {"width", 1280}, {"height", 720}, {"scaled_width", 2000}}});
    // An empty object takes the default size of 1080x720. For all displays the rectangle runs from
    // x -1280 to 1920, a width of 3200, and down to the lower of 1080 and 100 + 720 = 820, that is
    // 1080. An original size of 0 marks a virtual display, while -2 means that none was given.
    const std::vector<Row> rows = {
        {"no width and height", json::array({json::object()}), "Windows", 0, 0, 0, {1.0}, {{-2, -2}}, 0,
         QRect(0, 0, 1080, 720), false},
        {"scaled, and a scaled width above the width", two, "Windows", 1, 0, 0, {2.0, 1.0}, {{1920, 1080}, {-2, -2}},
         1, QRect(-1280, 100, 1280, 720), false},
        {"a Linux peer's rectangle is divided by the scale", two, "Linux", 0, 0, 0, {2.0, 1.0},
         {{1920, 1080}, {-2, -2}}, 0, QRect(0, 0, 960, 540), false},
        {"all displays", two, "Windows", -1, 0, 0, {2.0, 1.0}, {{1920, 1080}, {-2, -2}}, -1,
         QRect(-1280, 0, 3200, 1080), false},
        {"another window shows this peer: the display stays", two, "Windows", 1, 2, 0, {2.0, 1.0},
         {{1920, 1080}, {-2, -2}}, 0, QRect(0, 0, 1920, 1080), false},
        {"a virtual display", json::array({{{"width", 800}, {"height", 600}, {"original_width", 0}, {"original_height", 0},
                                            {"scaled_width", "not a number"}}}),
         "Windows", 0, 0, 0, {1.0}, {{0, 0}}, 0, QRect(0, 0, 800, 600), true},
        {"a shown display past the end", two, "Windows", 5, 0, 0, {2.0, 1.0}, {{1920, 1080}, {-2, -2}}, 5,
         std::nullopt, false},
    };
    for (const auto& row : rows) {
      // The row's index, taken from its address, ends the peer's id: 777000 for the first row,
      // 777001 for the next. Sessions of one row thus never count for the peer of another.
      const QString peer = QString("77700%1").arg(&row - rows.data());
      std::vector<QUuid> others;
      for (int i = 0; i < row.otherSessions; ++i) {
        others.push_back(QUuid::createUuid());
        // Added straight to the core and without models, which is enough for the core to report
        // further sessions of this peer.
        bridge_->sessionAddSync(others.back(), peer, false, false, false, false, false, "", false, "", false, {});
      }
      auto s = make();
      // Has to be set before the event is applied: with other sessions open the model keeps this
      // value and does not take the event's.
      s->m().pi.currentDisplay = row.startDisplay;
      applyPeerInfo(*s, peerInfo(row.displays, row.platform, row.current), peer);
      const PeerInfo& pi = s->m().pi;
      QVERIFY2(pi.displays.size() == row.scales.size(), row.what);
      for (int i = 0; i < pi.displays.size(); ++i) {
        QVERIFY2(pi.displays[i].scale == row.scales[i], row.what);
        QVERIFY2(pi.displays[i].originalWidth == row.originals[i].first, row.what);
        QVERIFY2(pi.displays[i].originalHeight == row.originals[i].second, row.what);
      }
      QVERIFY2(pi.currentDisplay == row.currentDisplay, row.what);
      // The primary display follows the event even where the shown one does not. In the row with
      // other sessions it becomes 1 while display 0 stays on screen.
      QVERIFY2(pi.primaryDisplay == row.current, row.what);
      // Both sides are optional, so a row that expects no rectangle passes only if the model gives
      // none.
      QVERIFY2(s->m().displaysRectOpt() == row.rect, row.what);
      QVERIFY2(s->m().isVirtualDisplayResolution() == row.virtualDisplay, row.what);
      QVERIFY2(pi.features.privacyMode && pi.isSet && pi.displaysCount == pi.displays.size(), row.what);
      // The bridge is shared by all slots, so the extra sessions are closed here and do not stay
      // in the core.
      for (const auto& o : others) bridge_->sessionClose(o);
    }
    // One row in the whole table has a scaled width that cannot be read. The 2000 above the width
    // falls back without this message, so the count stays at 1.
    QCOMPARE(loggedContaining("Invalid scaled_width (not a number) or width (800), using default scale 1.0"), 1);
  }

  void peerInfoQueries() {
    PeerInfo pi;
    QVERIFY(!pi.tryGetDisplay());
    // A display made without values lies at 0,0 and measures 1080x720, so moving b to x 1080 puts
    // it right beside a.
    kestrune::Display a, b;
    b.x = 1080;
    pi.displays = {a, b};
    // An index past the end gives three answers: no current displays, the first display from
    // tryGetDisplay, and nothing from tryGetDisplayIfNotAllDisplay. A scale asked for beyond the
    // list is 1.0.
    pi.currentDisplay = 5;
    QVERIFY(pi.getCurDisplays().isEmpty());
    QCOMPARE(pi.tryGetDisplay()->x, 0.0);
    QVERIFY(!pi.tryGetDisplayIfNotAllDisplay());
    QCOMPARE(pi.scaleOfDisplay(9), 1.0);
    // -1 selects all displays for getCurDisplays, but it is no index, so getDisplayRect has
    // nothing to return for it.
    pi.currentDisplay = -1;
    QCOMPARE(pi.getCurDisplays().size(), 2);
    QVERIFY(!pi.getDisplayRect(-1));
    QCOMPARE(*pi.getDisplayRect(1), QRect(1080, 0, 1080, 720));
    // A Windows peer counts as installed only once its platform additions say so; without them the
    // answer is no.
    pi.platform = "Windows";
    QVERIFY(!pi.isInstalled());
    pi.platformAdditions = json{{"is_installed", true}, {"idd_impl", "amyuni_idd"}, {"amyuni_virtual_displays", 2}};
    QVERIFY(pi.isInstalled() && pi.isAmyuniIdd() && !pi.isKestruneIdd());
    QCOMPARE(pi.amyuniVirtualDisplayCount(), 2);
    kestrune::Display c = a;
    // The original size is held against the size divided by the scale: 1080 / 2 = 540 and 720 / 2
    // = 360, so this display runs at its own resolution.
    c.originalWidth = 540, c.originalHeight = 360, c.scale = 2.0;
    QVERIFY(c.isOriginalResolution());
    QVERIFY(c == a);  // native size and scale do not count
    QCOMPARE(Resolution({1280, 720}).toString(), QString("Resolution(1280,720)"));
    // Sorted from large to small, by width and then by height, so 1920x1200 comes before
    // 1920x1080. The entry with width 0 is dropped: four go in and three come out.
    QCOMPARE(parseResolutions("[{\"width\":1280,\"height\":720},{\"width\":1920,\"height\":1080},"
                              "{\"width\":1920,\"height\":1200},{\"width\":0,\"height\":600}]"),
             (QList<Resolution>{{1920, 1200}, {1920, 1080}, {1280, 720}}));
    // The list may also come wrapped in an object under "resolutions". An object without that key
    // throws and is not read as an empty list.
    QCOMPARE(parseResolutions("{\"resolutions\":[{\"width\":8,\"height\":6}]}"), (QList<Resolution>{{8, 6}}));
    QVERIFY_THROWS_EXCEPTION(std::exception, parseResolutions("{\"x\":1}"));
  }

  void cachedDataRoundTrip() {
    auto s = make();
    applyPeerInfo(*s, peerInfo(json::array({{{"x", 0}, {"y", 0}, {"width", 1280}, {"height", 720}}})), "777100");
    s->m().setConnectionType("777100", true, false, "vp9");
    s->m().setPermissions({{"keyboard", true}, {"audio", false}});
    // The cursor's data is given before the id that selects it; both are kept in the cache, as
    // cursorDataList and lastCursorId.
    s->m().handleCursorData({{"name", "cursor_data"}, {"id", "7"}});
    s->m().handleCursorId({{"name", "cursor_id"}, {"id", "7"}});
    const QString text = s->m().cachedPeerData.toString();
    const json j = json::parse(text.toStdString());
    QStringList keys;
    // A plain json object sorts its keys, which would hide the order of the text. ordered_json
    // keeps them as written, so the order can be compared.
    const auto ordered = nlohmann::ordered_json::parse(text.toStdString());
    for (auto it = ordered.begin(); it != ordered.end(); ++it) keys << QString::fromStdString(it.key());
    QCOMPARE(keys, (QStringList{"updatePrivacyMode", "peerInfo", "cursorDataList", "lastCursorId", "permissions",
                                "secure", "direct", "streamType"}));
    // The resolutions are left out of the cached peer information.
    QVERIFY(!j["peerInfo"].contains("resolutions"));
    JSON_EQ(j["permissions"], (json{{"audio", false}, {"keyboard", true}}));
    auto back = CachedPeerData::fromString(text);
    QVERIFY(back);
    // Reading the text and writing it again must give the same characters, so nothing is lost or
    // reordered on the way to another window.
    QCOMPARE(back->toString(), text);

    // The new window: the cached state arrives whole.
    auto t = make();
    t->m().setPermissions(back->permissions);
    auto f = t->m().handleCachedPeerData(*back, "777100");
    QVERIFY(QTest::qWaitFor([&] { return f.isReady(); }, 10000));
    QCOMPARE(t->m().pi.displays.size(), 1);
    QCOMPARE(t->m().secure, std::optional<bool>(true));
    QCOMPARE(t->m().cachedPeerData.cursorDataList.size(), 1);
    QVERIFY(t->ui->opened.contains("dialog"));  // the waiting dialog, closed again by the peer information

    // Each text breaks one rule, so a failure points at one check. The null secure and direct in
    // the last of them are not the fault there: nulls are accepted, as the text after the loop
    // shows.
    const QList<QPair<const char*, QString>> bad = {
        {"not JSON", "{"},
        {"peerInfo not an object", R"({"updatePrivacyMode":{},"peerInfo":[],"cursorDataList":[],"lastCursorId":{},"permissions":{},"secure":true,"direct":true,"streamType":""})"},
        {"a permission not a bool", R"({"updatePrivacyMode":{},"peerInfo":{},"cursorDataList":[],"lastCursorId":{},"permissions":{"keyboard":"yes"},"secure":true,"direct":true,"streamType":""})"},
        {"streamType missing", R"({"updatePrivacyMode":{},"peerInfo":{},"cursorDataList":[],"lastCursorId":{},"permissions":{},"secure":true,"direct":true})"},
        {"cursor data not objects", R"({"updatePrivacyMode":{},"peerInfo":{},"cursorDataList":[1],"lastCursorId":{},"permissions":{},"secure":null,"direct":null,"streamType":""})"},
    };
    for (const auto& [what, textBad] : bad) QVERIFY2(!CachedPeerData::fromString(textBad), what);
    // One message for each refused text: five texts, five messages.
    QCOMPARE(loggedContaining("Failed to parse CachedPeerData: "), bad.size());
    auto nulls = CachedPeerData::fromString(
        R"({"updatePrivacyMode":{},"peerInfo":{},"cursorDataList":[],"lastCursorId":{},"permissions":{"a":null},"secure":null,"direct":null,"streamType":""})");
    // A permission with the value null is skipped and does not fail the whole text, while a null
    // secure reads as unknown, not as false.
    QVERIFY(nulls && !nulls->secure && nulls->permissions.isEmpty());
  }

  void displayEvents() {
    auto s = make();
    const json two = json::array({{{"x", 0}, {"y", 0}, {"width", 1920}, {"height", 1080}, {"scaled_width", 960}},
                                  {{"x", 1920}, {"y", 0}, {"width", 1280}, {"height", 720}}});
    applyPeerInfo(*s, peerInfo(two, "Windows", 1), "777200");
    // With this off, the switch event below is expected to move the shown display from the 1 of
    // the peer information to its own 0.
    s->m().pi.isSupportMultiUiSession = false;
    // A shown display replaced: the scale it had stays, absent native sizes read -2.
    s->m().handleSwitchDisplay({{"name", "switch_display"}, {"display", "0"}, {"x", "0"}, {"y", "0"}, {"width", "1600"},
                                {"height", "900"}, {"cursor_embedded", "1"}, {"resolutions", "[{\"width\":800,\"height\":600}]"}},
                               s->ffi->sessionId, "777200");
    QCOMPARE(s->m().pi.currentDisplay, 0);
    QCOMPARE(s->m().pi.displays[0].width, 1600);
    // The first display came with 1920 / 960 = 2.0. The event names no scaled width, so that value
    // is kept although the width is now 1600; computing it anew would have lost it.
    QCOMPARE(s->m().pi.displays[0].scale, 2.0);
    QCOMPARE(s->m().pi.displays[0].originalWidth, -2);
    QVERIFY(s->m().pi.displays[0].cursorEmbedded);
    QCOMPARE(s->m().pi.resolutions, (QList<Resolution>{{800, 600}}));

    // The shown display unplugged: the primary display (1) is shown after the prompt.
    s->m().pi.currentDisplay = 3;
    s->m().handleSyncPeerInfo({{"name", "sync_peer_info"}, {"displays", two.dump()}}, s->ffi->sessionId, "777200");
    QVERIFY(s->ui->lastBox && s->ui->lastBox->text == "display_is_plugged_out_msg");
    // The switch follows the prompt and is not there at once, so the journal is polled. args[2] is
    // the list of displays asked for, here just the primary one.
    QVERIFY(QTest::qWaitFor([&] {
      for (const auto& c : journal_.of(s->sid()))
        if (c["call"] == "session_switch_display" && c["args"][2] == json::array({1})) return true;
      return false;
    }, 10000));
    // An empty list leaves nothing to switch to, so the box says so and its type keeps the user
    // from cancelling it.
    s->m().handleSyncPeerInfo({{"name", "sync_peer_info"}, {"displays", "[]"}}, s->ffi->sessionId, "777200");
    QCOMPARE(s->ui->lastBox->text, QString("No Displays"));
    QCOMPARE(s->ui->lastBox->type, QString("nocancel-error"));

    // Following the peer while all displays are shown changes nothing.
    s->m().pi.displays = {kestrune::Display(), kestrune::Display()};
    s->m().pi.currentDisplay = -1;
    s->m().handleFollowCurrentDisplay({{"name", "follow_current_display"}, {"display_idx", "1"}}, s->ffi->sessionId,
                                      "777200");
    QCOMPARE(s->m().pi.currentDisplay, -1);

    // Peers below 1.2.0 never change view-only.
    s->m().pi.version = "1.1.9";
    s->m().setViewOnly("777200", true);
    QVERIFY(!s->m().viewOnly);
  }

  // A peer's display far beyond any screen is refused before its numbers become ints;
  // one at the edge of the range is taken as it is.
  void displaysOutOfRange() {
    // Kept as a double so that edge + 1 and the far larger values below are formed without any int
    // overflow. The check of the rectangle shows the limit to be 1 << 20, or 1048576, and
    // inclusive on both sides.
    constexpr double edge = kMaxDisplayExtent;
    const json in_range = {{"x", -edge}, {"y", edge}, {"width", 1 << 20}, {"height", 720}};
    const kestrune::Display d = evtToDisplay(in_range);
    QCOMPARE(d.rect(), QRect(-(1 << 20), 1 << 20, 1 << 20, 720));
    // Each entry pushes one field out of range. edge + 1 is the first value refused upward, and
    // 2147483647 would still fit an int, so the limit is the extent and not the type.
    for (const json& far : {json{{"y", 5.5e28}}, json{{"x", -1e300}}, json{{"x", edge + 1}},
                            json{{"width", 2147483647}}, json{{"height", -2147483647}},
                            json{{"original_width", 2147483647}}}) {
      json display = in_range;
      // update() replaces just the named field or adds it; the rest stays valid, so the exception
      // can come from that field alone.
      display.update(far);
      QVERIFY_THROWS_EXCEPTION(std::runtime_error, evtToDisplay(display));
    }
    auto s = make();
    const json one = json::array({{{"x", 0}, {"y", 0}, {"width", 1920}, {"height", 1080}}});
    applyPeerInfo(*s, peerInfo(one, "Windows", 0), "777300");
    // The handler is called directly, so the exception reaches the test. The position is text
    // here, as in events of the stream, and "1e40" must be refused just as a number is.
    QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                             s->m().handleSwitchDisplay({{"name", "switch_display"},
                                                         {"display", "0"},
                                                         {"x", "1e40"},
                                                         {"y", "0"},
                                                         {"width", "1600"},
                                                         {"height", "900"},
                                                         {"cursor_embedded", "0"}},
                                                        s->ffi->sessionId, "777300"));
    // The event is refused before the display is replaced, so the old one is still whole and not
    // half overwritten.
    QCOMPARE(s->m().pi.displays[0].rect(), QRect(0, 0, 1920, 1080));
  }

  // Texts from the core and peers nest at most 512 levels deep; brackets inside strings do
  // not count, and a deeper text fails like any other malformed one.
  void nestingLimit() {
    // depth brackets around one inner value: nested(3) is [[[1]]].
    auto nested = [](int depth, const std::string& inner = "1") {
      return std::string(depth, '[') + inner + std::string(depth, ']');
    };
    // The last depth that is accepted; 513 below is the first that is refused.
    QVERIFY(parseJson(nested(512)).is_array());
    // The inner value is a JSON string with six brackets and an escaped quote in the middle. That
    // quote does not end the string. If it did, the three brackets behind it would count and take
    // the depth past 512.
    QVERIFY(parseJson(nested(512, "\"[[[\\\"[[[\"")).is_array());
    QVERIFY(parseJson(R"({"a":")" + std::string(5000, '{') + R"("})").is_object());
    QVERIFY_THROWS_EXCEPTION(json::parse_error, parseJson(nested(513)));
    QVERIFY_THROWS_EXCEPTION(json::parse_error, parseJson<nlohmann::ordered_json>(nested(100000)));
    // The variant that does not throw gives a discarded value for the same text, so its callers
    // have to test is_discarded() before they use the result.
    QVERIFY(parseJsonOrDiscarded(nested(100000)).is_discarded());
    QVERIFY(parseJsonOrDiscarded(nested(3)).is_array());
    try {
      (void)parseJson(nested(600));
    } catch (const json::parse_error& e) {
      // The refusal uses the wording and number of the library's own parse errors, so code that
      // catches or logs those needs no special case for depth.
      QCOMPARE(
          QString(e.what()),
          QString(
              "[json.exception.parse_error.101] parse error: JSON nested deeper than 512 levels"));
    }
  }

  void messageBoxTable() {
    // A message box event and what it must open. Rows with buttons are found by being the only
    // dialog left, the others by their tag.
    struct Row {
      QString type, title, text;
      QString dialog;  // what opened
      QString tagSuffix;  // after "<session id>-"; empty: the shared box's own tag
      // Dialogs shown under a generated tag, the only one left: their buttons, and an object
      // their body holds ("" for a plain message body).
      QStringList buttons = {};
      QString body = {};
    };
    const QList<Row> rows = {
        {"re-input-password", "Password Required", "Wrong Password", "wrongPasswordDialog", "", {"Cancel", "Retry"}, "krMsgBoxTitle"},
        {"input-2fa", "2FA", "", "enter2FaDialog", "", {"Cancel", "OK"}, "kr2FaDialog"},
        {"input-password", "Password Required", "", "enterPasswordDialog", "", {"Cancel", "OK"}, "krPassword"},
        {"session-login", "Login", "", "enterUserLoginDialog", "", {"Cancel", "OK"}, "krUsername"},
        {"session-re-login", "Login", "", "enterUserLoginDialog", "", {"Cancel", "OK"}, "krUsername"},
        {"session-login-password", "Login", "", "enterUserLoginAndPasswordDialog", "", {"Cancel", "OK"}, "krPassword"},
        {"terminal-admin-login", "Login", "", "enterUserLoginDialog", "", {"Cancel", "OK"}, "krUsername"},
        {"terminal-admin-login-password", "Login", "", "enterUserLoginAndPasswordDialog", "", {"Cancel", "OK"}, "krPassword"},
        {"restarting", "Restarting remote device", "", "msgBox", ""},
        {"wait-remote-accept-nook", "Prompt", "Waiting", "showWaitAcceptDialog", "", {"Cancel"}, "krMsgBoxTitle"},
        {"on-uac", "Prompt", "", "showOnBlockDialog", "on-uac"},
        {"on-foreground-elevated", "Prompt", "", "showOnBlockDialog", "on-foreground-elevated"},
        {"wait-uac", "Prompt", "", "showWaitUacDialog", "wait-uac"},
        {"elevation-error", "Elevation Error", "", "showElevationError", "elevation-error"},
        {"relay-hint", "Connection Error", "Failed", "dialog", "relay-hint"},
        {"relay-hint2", "Connection Error", "Failed", "dialog", "relay-hint2"},
        {"success", "Successful", "Connected, waiting for image...", "dialog", "waiting-for-image"},
        {"error", "Connection Error", "Reset by the peer", "msgBox", ""},
        {"custom-nook-info", "Prompt", "Anything", "msgBox", ""},
    };
    // A new session for each row, so opened and the dialog tags start empty and a dialog from the
    // row before cannot pass for this one.
    for (const auto& row : rows) {
      auto s = make();
      s->m().handleMsgBox({{"name", "msgbox"}, {"type", row.type.toStdString()}, {"title", row.title.toStdString()},
                           {"text", row.text.toStdString()}, {"link", ""}},
                          s->ffi->sessionId);
      const QString what = row.type + " / " + row.title;
      // value(0) gives an empty text when nothing was opened, so the row fails with its message
      // instead of stopping on a missing element.
      QVERIFY2(s->ui->opened.value(0) == row.dialog, qPrintable(what + ": " + s->ui->opened.join(",")));
      auto& dm = s->ui->dialogManager();
      if (!row.buttons.isEmpty()) {
        // The password dialogs first ask the core whether the password is remembered.
        QVERIFY2(QTest::qWaitFor([&] { return dm.tags().size() == 1; }, 60000), qPrintable(what + ": " + dm.tags().join(",")));
        QWidget* entry = dm.entryOf(dm.tags().constFirst());
        QVERIFY2(entry && entry->findChild<QWidget*>(row.body), qPrintable(what));
        QStringList names;
        // Only buttons with an expected name are collected, so a helper button inside a field does
        // not disturb the row. Comparing the lists checks that each is present and in the right
        // order.
        for (auto* b : entry->findChildren<QPushButton*>())
          if (row.buttons.contains(b->objectName())) names << b->objectName();
        QVERIFY2(names == row.buttons, qPrintable(what + ": " + names.join(",")));
        continue;
      }
      // The shared message box forms its tag from the session, type, title, text and link, so the
      // test builds it from the same parts. The special dialogs use the session id and a fixed
      // suffix.
      const QString tag = row.tagSuffix.isEmpty()
                              ? msgBoxTag(s->ffi->sessionId, row.type, row.title, row.text, "")
                              : s->sid() + "-" + row.tagSuffix;
      QVERIFY2(QTest::qWaitFor([&] { return dm.existing(tag); }, 60000), qPrintable(what + ": " + dm.tags().join(",")));
    }

    // The relay hint: its tip, and the buttons in their order.
    auto buttonsOf = [](Session& s, const QString& tag) {
      // All the buttons of the dialog in the order of its children, unfiltered, so one too many
      // fails the comparison. The dialog must already be up, as entryOf is used without a check.
      QStringList names;
      for (auto* b : s.ui->dialogManager().entryOf(tag)->findChildren<QPushButton*>()) names << b->objectName();
      return names;
    };
    auto s = make();
    s->m().handleMsgBox({{"type", "relay-hint"}, {"title", "Connection Error"}, {"text", "Failed"}}, s->ffi->sessionId);
    QCOMPARE(buttonsOf(*s, s->sid() + "-relay-hint"), (QStringList{"Close", "Connect via relay", "Retry"}));
    auto t = make();
    t->m().handleMsgBox({{"type", "relay-hint2"}, {"title", "Connection Error"}, {"text", "os error 10054"}},
                        t->ffi->sessionId);
    // The same three buttons as for relay-hint, but with Retry ahead of the relay.
    QCOMPARE(buttonsOf(*t, t->sid() + "-relay-hint2"), (QStringList{"Close", "Retry", "Connect via relay"}));
    QPushButton* relay = nullptr;
    for (auto* b : t->ui->dialogManager().entryOf(t->sid() + "-relay-hint2")->findChildren<QPushButton*>())
      if (b->objectName() == "Connect via relay") relay = b;
    // The click must reach the core as a reconnect with args[1] true, and the loading box must
    // open for the wait that follows.
    relay->click();
    QVERIFY(QTest::qWaitFor([&] {
      for (const auto& c : journal_.of(t->sid()))
        if (c["call"] == "session_reconnect" && c["args"][1] == true) return true;
      return false;
    }, 10000));
    QVERIFY(t->ui->opened.contains("loading"));

    // Cancel of one tagged box; a toast without text or time.
    auto u = make();
    u->m().handleMsgBox({{"type", "wait-uac"}, {"title", "Prompt"}, {"text", ""}}, u->ffi->sessionId);
    QVERIFY(u->ui->dialogManager().existing(u->sid() + "-wait-uac"));
    // The event carries the bare suffix "wait-uac", and the model puts the session id in front of
    // it. The box can thus be cancelled without touching that of another session.
    u->m().cancelMsgBox({{"name", "cancel_msgbox"}, {"tag", "wait-uac"}}, u->ffi->sessionId);
    QVERIFY(QTest::qWaitFor([&] { return !u->ui->dialogManager().existing(u->sid() + "-wait-uac"); }, 5000));
    u->m().handleToast({{"name", "toast"}});
    // A toast event with neither text nor time shows the loading toast.
    QVERIFY(u->ui->lastToast() && u->ui->lastToast()->objectName() == "loadingToast");
  }

  void retriesOnAFakeClock() {
    auto s = make();
    const QUuid sid = s->ffi->sessionId;
    // Sends an error box through the model. retry becomes the text "true" or "false", as the core
    // would send it.
    auto box = [&](bool retry, const char* text = "Reset") {
      s->m().handleMsgBox({{"type", "error"}, {"title", "Connection Error"}, {"text", text},
                           {"hasRetry", retry ? "true" : "false"}},
                          sid);
    };
    auto reconnects = [&] { return test::Journal::count(journal_.of(s->sid()), "session_reconnect"); };
    QList<int> countdowns;
    for (int i = 0; i < 8; ++i) {
      box(true);
      // A box without a timeout is noted as -1, so it shows up when the list is compared below.
      countdowns << s->ui->lastBox->reconnectTimeout.value_or(-1);
      const int before = reconnects();
      // Stops one millisecond short, where nothing may have happened yet, and then takes the last
      // one. The retry thus comes exactly at the announced time, neither earlier nor twice.
      s->clock->advance(countdowns.last() * 1000 - 1);
      QCOMPARE(reconnects(), before);
      s->clock->advance(1);
      QVERIFY(QTest::qWaitFor([&] { return reconnects() == before + 1; }, 5000));
    }
    // The delay doubles with each retry and stays at 64 seconds, so the eighth box repeats the
    // seventh.
    QCOMPARE(countdowns, (QList<int>{1, 2, 4, 8, 16, 32, 64, 64}));
    // A box that allows no retry puts the delay back to one second, and the next retry starts the
    // doubling from the beginning.
    box(false);
    QCOMPARE(s->m().reconnectDelaySeconds, 1);
    box(true);
    QCOMPARE(*s->ui->lastBox->reconnectTimeout, 1);
    // A box without retry cancels the pending one.
    box(false);
    const int before = reconnects();
    // Five seconds are well beyond the one second of the retry that was pending, so it would have
    // shown by now.
    s->clock->advance(5000);
    QCOMPARE(reconnects(), before);

    // Offline: no retry before the session was connected, then for 30 s from the first box.
    box(false, "Remote desktop is offline");
    QVERIFY(!s->ui->lastBox->reconnect);
    applyPeerInfo(*s, peerInfo(json::array({json::object()})), "777300");
    box(false, "Remote desktop is offline");
    QVERIFY(s->ui->lastBox->reconnect);
    // 29 seconds after the first box a retry is still offered. One second later the 30 are full
    // and it is not, so the limit itself is outside the window. That box also clears
    // offlineRetryStart, which lets the next one open a new window.
    s->clock->advance(29'000);
    box(false, "Remote desktop is offline");
    QVERIFY(s->ui->lastBox->reconnect);
    s->clock->advance(1'000);
    box(false, "Remote desktop is offline");
    QVERIFY(!s->ui->lastBox->reconnect);
    QVERIFY(!s->m().offlineRetryStart);
    box(false, "Remote desktop is offline");
    QVERIFY(s->ui->lastBox->reconnect);  // a new window of 30 s

    // The privacy-mode box comes 3 s after its event.
    auto p = make();
    p->m().handleMsgBox({{"type", "error"}, {"title", "Privacy mode"}, {"text", "Failed"}}, p->ffi->sessionId);
    // At 2999 ms nothing may be open; the box belongs to the very next millisecond.
    p->clock->advance(2999);
    QVERIFY(p->ui->opened.isEmpty());
    p->clock->advance(1);
    QCOMPARE(p->ui->opened, QStringList{"msgBox"});

    // The waiting dialog sends the empty OS password after 1.5 s, but not after a texture switch.
    auto w = make();
    w->m().handleMsgBox({{"type", "success"}, {"title", "Successful"}, {"text", "Connected, waiting for image..."}},
                        w->ffi->sessionId);
    w->clock->advance(1500);
    auto osPasswords = [&](Session& x) { return test::Journal::count(journal_.of(x.sid()), "session_input_os_password"); };
    QVERIFY(QTest::qWaitFor([&] { return osPasswords(*w) == 1; }, 5000));
    auto x = make();
    // The switch to texture rendering opens the same waiting dialog, but without the step that
    // sends the password.
    x->m().handleUseTextureRender({{"name", "use_texture_render"}, {"v", "Y"}}, x->ffi->sessionId);
    QVERIFY(x->ffi->imageModel->useTextureRender);
    QVERIFY(x->ui->dialogManager().existing(x->sid() + "-waiting-for-image"));
    // The same 1500 ms that made the session before send its password. The dialog must have been
    // announced to the core once and no password sent.
    x->clock->advance(1500);
    // The journal holds a call from the moment it is made.
    QCOMPARE(test::Journal::count(journal_.of(x->sid()), "session_on_waiting_for_image_dialog_show"), 1);
    QCOMPARE(osPasswords(*x), 0);
    // After the first picture the waiting message shows nothing.
    x->m().waitingForFirstImage = false;
    // The waiting dialog opened earlier is still written down here; without clearing it the last
    // check could not tell old from new.
    x->ui->opened.clear();
    x->m().handleMsgBox({{"type", "success"}, {"title", "Successful"}, {"text", "Connected, waiting for image..."}},
                        x->ffi->sessionId);
    QVERIFY(x->ui->opened.isEmpty());
  }

  void closeOnceAndMovedSessions() {
    auto s = make(false);
    s->ffi->start("888000222");
    QVERIFY(QTest::qWaitFor([&] { return s->m().pi.isSet; }, 60000));
    // close(true) ends the session in the core as well, and the count shows that this is asked for
    // once and not by each model in turn.
    auto done = s->ffi->close(true);
    QVERIFY(QTest::qWaitFor([&] { return done.isReady(); }, 10000));
    QCOMPARE(test::Journal::count(journal_.of(s->sid()), "session_close"), 1);
    QVERIFY(logged("model 888000222 closed"));
    // After closing, the object holds nothing of the peer any more: neither its id, its
    // information nor its permissions.
    QVERIFY(s->ffi->id.isEmpty() && !s->m().pi.isSet && s->m().permissions.isEmpty());

    // A session another window took over is left open in the core.
    auto t = make(false);
    // The same peer, but a new session object with an id of its own, so the close counted above
    // does not show up in this count.
    t->ffi->start("888000222");
    QVERIFY(QTest::qWaitFor([&] { return t->m().pi.isSet; }, 60000));
    auto moved = t->ffi->close(false);
    QVERIFY(QTest::qWaitFor([&] { return moved.isReady(); }, 10000));
    QCOMPARE(test::Journal::count(journal_.of(t->sid()), "session_close"), 0);
    QVERIFY(logged("model 888000222 closed"));
    // close(false) left the session open in the core, and with no window to take it over the test
    // has to end it itself.
    bridge_->sessionClose(t->ffi->sessionId);
  }

  void terminalModels() {
    auto s = make();
    // Lives on the stack, and the session keeps a plain pointer to it. It is declared after the
    // session and so is destroyed first, which makes the close at the end of the slot necessary.
    TerminalModel term(s->ffi.get(), 3);
    s->ffi->registerTerminalModel(3, &term);
    QVERIFY(logged("[FFI] Registering terminal model for terminal 3"));
    s->m().handleEvent({{"name", "terminal_response"}, {"terminal_id", 3}, {"type", "error"}, {"message", "mine"}});
    s->m().handleEvent({{"name", "terminal_response"}, {"terminal_id", 9}, {"type", "error"}});  // dropped
    // The error is turned into terminal text with line breaks around it. A single entry shows that
    // the event for terminal 9, which nobody registered, did not end up here.
    QCOMPARE(term.outputBuffer, QStringList{"\r\nTerminal error: mine\r\n"});
    // The future is not waited for: the terminals are disposed and taken out of the list before
    // close() returns.
    s->ffi->close(false);
    QVERIFY(term.isDisposed && s->ffi->terminalModels.isEmpty());
  }

  void smallModels() {
    auto s = make();
    FFI& f = *s->ffi;
    PeerInfo& pi = s->m().pi;
    pi.displays = {kestrune::Display(), kestrune::Display()};
    auto fps = [&](const char* obj) {
      f.qualityMonitorModel->updateQualityStatus({{"name", "update_quality_status"}, {"fps", obj}});
      return f.qualityMonitorModel->data.fps.value_or("<none>");
    };
    pi.currentDisplay = -1;
    // While all displays are shown the text has one number for each; display 1 is not in the
    // object and counts as 0. An empty object brings nothing new and leaves the text as it was.
    QCOMPARE(fps("{\"0\":30}"), QString("30 0"));
    QCOMPARE(fps("{}"), QString("30 0"));
    pi.currentDisplay = 1;
    // Display 1 is shown but the object only knows display 0, so the last text stays, even though
    // it dates from when all displays were shown.
    QCOMPARE(fps("{\"0\":60}"), QString("30 0"));
    QCOMPARE(fps("{\"1\":25}"), QString("25"));
    // speed is a number where a text is expected, which ends the whole update. The valid delay
    // behind it is not applied either, and no exception reaches the caller.
    f.qualityMonitorModel->updateQualityStatus({{"speed", 5}, {"delay", "9"}});  // not a text: swallowed
    QVERIFY(!f.qualityMonitorModel->data.speed && !f.qualityMonitorModel->data.delay);

    // Recording follows the core's answer only.
    f.recordingModel->updateStatus(true);
    // Recording is on, so the toggle asks the core to stop, with false in args[1]. Stopping needs
    // no refresh of the picture. The flag stays true because no answer has come to change it.
    auto t = f.recordingModel->toggle();
    QVERIFY(QTest::qWaitFor([&] { return t.isReady(); }, 10000));
    const auto calls = journal_.of(s->sid());
    QCOMPARE(test::Journal::count(calls, "session_refresh"), 0);
    bool stopped = false;
    for (const auto& c : calls) stopped = stopped || (c["call"] == "session_record_screen" && c["args"][1] == false);
    QVERIFY(stopped);
    QVERIFY(f.recordingModel->recording);

    struct Elevation {
      QString platform;
      bool sas;
      bool canElevate;
    };
    for (const auto& e : {Elevation{"Windows", false, true}, Elevation{"Windows", true, false},
                          Elevation{"Linux", false, false}}) {
      PeerInfo p;
      p.platform = e.platform;
      p.sasEnabled = e.sas;
      // Set to true each time so that the check below can see onPeerInfo reset it, whatever the
      // platform.
      f.elevationModel->running = true;
      f.elevationModel->onPeerInfo(p);
      QCOMPARE(f.elevationModel->canElevate, e.canElevate);
      QVERIFY(!f.elevationModel->running);
    }
    QCOMPARE(connTypeText(ConnType::viewCamera), QString("ConnType.viewCamera"));
    ConnectionType c;
    c.setSecure(false);
    c.setDirect(true);
    // The type is valid only when all three parts have been set. Security and route alone do not
    // do, while an empty stream type counts as set.
    QVERIFY(!c.isValid());
    c.setStreamType("");
    QVERIFY(c.isValid() && c.direct.get().isEmpty() && c.secure.get() == "insecure");
  }

  // From here on messages go to the earlier handler directly and g_log no longer grows.
  void cleanupTestCase() { qInstallMessageHandler(g_previous); }
};

// The Q_OBJECT class stands in a source file and not in a header, so its moc code has to be
// included below, after the class is complete.
QTEST_MAIN(SessionModelsTest)
#include "session_models_test.moc"
