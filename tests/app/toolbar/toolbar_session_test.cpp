// The toolbar's menus over a session of the stand-in core: what reaches the core and the
// main window.
#include <QDir>
#include <QTest>

#include "common/shared_state.h"
#include "models/ffi_model.h"
#include "models/image_model.h"
#include "platform/texture_targets.h"
#include "runtime/registry.h"
#include "session/remote_page.h"
#include "session/session_dialogs.h"
#include "session/toolbar/ffi_toolbar_session.h"
#include "session/toolbar/remote_toolbar.h"
#include "session/toolbar/toolbar_menus.h"
#include "session_fixture.h"
#include "standin_services.h"

using namespace kestrune;
using namespace kestrune::toolbar;
using nlohmann::json;

class ToolbarSessionTest : public QObject {
  Q_OBJECT
  BridgeSingletons singletons_;
  // Built in initTestCase from singletons_, and declared after it so that it is destroyed first.
  std::unique_ptr<KestruneImpl> bridge_;
  PlatformTextureTargets textures_;
  test::Journal journal_;
  // Window id, then method and argument as text. The list carries over from one test to the next,
  // so a test that counts entries must clear it first.
  QList<QPair<int, QPair<QString, QString>>> windowCalls_;

  // The caller owns the page. With states left null the page gets no per-peer states; when given,
  // they must outlive the page.
  std::unique_ptr<RemotePage> open(const QString& peer, PeerStates* states = nullptr) {
    SessionServices s = test::standinServices(bridge_.get(), &textures_);
    s.peerStates = states;
    // Records the call and answers at once with an empty value, so code waiting on the other
    // window goes straight on.
    s.invokeWindow = [this](int w, const QString& method, const QVariant& arg) {
      windowCalls_.append({w, {method, arg.toString()}});
      return Future<QVariant>::ready(QVariant());
    };
    auto page = std::make_unique<RemotePage>(s, peer, StartOptions{});
    page->resize(640, 360);
    page->show();
    return page;
  }

  // Filters by this page's session id, written without braces, so that calls made for another
  // page's session do not satisfy a wait.
  std::vector<json> calls(RemotePage& page, const std::string& name) { return journal_.of(page.ffi().sessionId.toString(QUuid::WithoutBraces), name); }

 private slots:
  void initTestCase() {
    // The screenshot in toolbarOverThePage is saved here, and saving an image does not create
    // missing folders.
    QDir().mkpath(QString(KESTRUNE_BINARY_DIR) + "/toolbar_shots");
    bridge_ = std::make_unique<KestruneImpl>(processSymbols(), singletons_);
  }

  void monitorChoiceReachesCoreAndMainWindow() {
    auto page = open("222222222");
    QVERIFY(QTest::qWaitFor([&] { return page->ffi().imageModel->framesShown() >= 1; }, 60000));
    QCOMPARE(page->ffi().ffiModel->pi.displays.size(), 2);
    FfiToolbarSession s(page->ffi());
    MonitorMenu menu(&s);
    // Pulls before clearing, so that calls already made are dropped too; a display switch from the
    // opening of the page could otherwise end the wait below.
    journal_.pull();
    journal_.entries.clear();
    menu.onPressed(1, true);  // display 2
    QVERIFY(QTest::qWaitFor([&] { return !calls(*page, "session_switch_display").empty(); }, 60000));
    const auto sw = calls(*page, "session_switch_display");
    // Displays are numbered from 0 here, so the press on index 1 has to arrive as the list [1] in
    // the third argument.
    QVERIFY2(sw.back()["args"][2] == json::parse("[1]"), sw.back().dump().c_str());
    QVERIFY(windowCalls_.isEmpty() || windowCalls_.last().second.first != "open_monitor_session");

    // With individual windows on, the main window opens display 1 instead.
    // The simulated peer does not say it supports several sessions: the fixture says so.
    page->ffi().ffiModel->pi.isSupportMultiUiSession = true;
    {
      // The stand-in core keeps no such setting: the answer is the fixture's.
      struct Individual : FfiToolbarSession {
        using FfiToolbarSession::FfiToolbarSession;
        // Overrides this one answer; the rest of the session still goes to the page's real models.
        QString displaysAsIndividualWindows() override { return "Y"; }
      } si(page->ffi());
      MonitorMenu menu(&si);
      journal_.entries.clear();
      menu.onPressed(0, true);
      // Checked without a wait: the window call has to be recorded by the time onPressed returns.
      QVERIFY(!windowCalls_.isEmpty());
      QCOMPARE(windowCalls_.last().first, 0);
      QCOMPARE(windowCalls_.last().second.first, QString("open_monitor_session"));
      const json j = json::parse(windowCalls_.last().second.second.toStdString());
      QCOMPARE(j["display"].get<int>(), 0);
      QCOMPARE(j["peer_id"].get<std::string>(), std::string("222222222"));
    }
    // The page is a local, so the close is awaited before the page is destroyed at the end of the
    // test.
    auto done = page->closeSession(true);
    QVERIFY(QTest::qWaitFor([&] { return done.isReady(); }, 60000));
  }

  void toolbarOverThePage() {
    auto page = open("222222222");
    QVERIFY(QTest::qWaitFor([&] { return page->ffi().imageModel->framesShown() >= 1; }, 60000));
    QStringList refreshed;
    FfiToolbarHooks hooks;
    hooks.refreshMousePos = [&](QPoint p) { refreshed << QString("%1,%2").arg(p.x()).arg(p.y()); };
    // The pin as a tab made now reads it.
    auto stored = bridge_->setLocalUiOption("remoteMenubarState", R"({"pin":true})");
    // The write finishes later, so it is awaited before the state that depends on the stored pin
    // is made.
    QVERIFY(QTest::qWaitFor([&] { return stored.isReady(); }, 60000));
    ToolbarState state(new FfiToolbarSession(page->ffi(), {}, page.get()));
    RemoteToolbar* bar = attachRemoteToolbar(page.get(), page->ffi(), &state, hooks, {});
    // Both conditions are needed: the flag alone does not show that the row is on screen, and the
    // checks below measure and photograph it.
    QVERIFY(QTest::qWaitFor([&] { return state.show() && bar->row()->isVisible(); }, 60000));
    QVERIFY(state.pin());
    QCOMPARE(bar->width(), page->width());
    QVERIFY(bar->controlNames().contains("monitor"));  // two displays
    QApplication::processEvents();
    const QImage shot = page->grab().toImage();
    shot.save(QString(KESTRUNE_BINARY_DIR) + "/toolbar_shots/over_page.png");
    // The screenshot is of the page, so the pin's corner is mapped from the row to page
    // coordinates. The sample is taken 6 right and 10 down from it: a pin at (200, 0) is read at
    // (206, 10).
    const QPoint pin = bar->row()->mapTo(page.get(), bar->row()->findChild<QWidget*>("pin")->geometry().topLeft());
    QCOMPARE(QColor(shot.pixel(pin + QPoint(6, 10))), theme::activeColor);
    page->resize(900, 360);
    // There is no wait after the resize from 640 to 900: the bar has to follow the page's width
    // during the resize itself.
    QCOMPARE(bar->width(), 900);
    // The record button follows the session's record status.
    auto recordTip = [&] {
      // Looks the button up anew at each call, because the row can be rebuilt between polls. While
      // there is no button the tip is empty, which matches neither expected text, so a wait keeps
      // polling.
      auto* w = bar->row()->findChild<QWidget*>("record");
      return w ? w->toolTip() : QString();
    };
    QCOMPARE(recordTip(), QString("Start session recording"));
    // The first picture reads the recording state once; the changes below come after it.
    QVERIFY(QTest::qWaitFor([&] { return page->ffi().firstImageSettled(); }, 60000));
    page->ffi().recordingModel->updateStatus(true);
    QVERIFY(QTest::qWaitFor([&] { return recordTip() == "Stop session recording"; }, 60000));
    page->ffi().recordingModel->updateStatus(false);
    QVERIFY(QTest::qWaitFor([&] { return recordTip() == "Start session recording"; }, 60000));
    // The option lives in the bridge that later tests share; left set, it would make their
    // toolbars start pinned.
    auto cleared = bridge_->setLocalUiOption("remoteMenubarState", "");
    QVERIFY(QTest::qWaitFor([&] { return cleared.isReady(); }, 60000));
    auto done = page->closeSession(true);
    QVERIFY(QTest::qWaitFor([&] { return done.isReady(); }, 60000));
  }

  // The monitor button and the block-input entry follow the window's per-peer states.
  void privacyModeAndBlockedInputFromPeerStates() {
    // Registry and states are declared before the page, so they are destroyed after it and the
    // page can use them until its end.
    Registry registry;
    RegistryPeerStates states(registry);
    // Made by the page as it opens, before its toolbar.
    initSharedStates(registry, "222222222");
    auto page = open("222222222", &states);
    QVERIFY(QTest::qWaitFor([&] { return page->ffi().ffiModel->pi.displays.size() == 2; }, 60000));
    ToolbarState state(new FfiToolbarSession(page->ffi(), {}, page.get()));
    RemoteToolbar* bar = attachRemoteToolbar(page.get(), page->ffi(), &state, {}, ToolbarHooks{});
    QVERIFY(QTest::qWaitFor([&] { return state.show(); }, 60000));
    QVERIFY(bar->controlNames().contains("monitor"));
    // A non-empty implementation name means privacy mode is on. The page still has its two
    // displays, so the monitor button can go just because of this state, and the empty name below
    // brings it back.
    SessionPrivacyModeState::find(registry, "222222222")->set("privacy_mode_impl_mag");
    QVERIFY(QTest::qWaitFor([&] { return !bar->controlNames().contains("monitor"); }, 60000));
    SessionPrivacyModeState::find(registry, "222222222")->set(QString());
    QVERIFY(QTest::qWaitFor([&] { return bar->controlNames().contains("monitor"); }, 60000));
    QVERIFY(!bar->session()->blockInput());
    // Checks both directions: a change made in the shared state is read by the session at once,
    // and setBlockInput on the session writes back to the same shared state.
    BlockInputState::find(registry, "222222222")->set(true);
    QVERIFY(bar->session()->blockInput());
    bar->session()->setBlockInput(false);
    QVERIFY(!BlockInputState::find(registry, "222222222")->get());
    auto done = page->closeSession(true);
    QVERIFY(QTest::qWaitFor([&] { return done.isReady(); }, 60000));
  }

  // A connected call offers the core's input devices, "System Sound" first (the default,
  // stored as the empty text); choosing one makes it the call's.
  void voiceCallInputDevices() {
    // Answers are JSON text, so a single string needs its own quotes, as in the next line. They
    // are set before the page opens, so that no earlier query sees other devices.
    QCOMPARE(standin_set_answer("main_get_sound_inputs", R"(["Mic A", "Mic B"])"), 0);
    QCOMPARE(standin_set_answer("get_voice_call_input_device", R"("Mic B")"), 0);
    auto page = open("123456789");
    ToolbarState state(new FfiToolbarSession(page->ffi(), {}, page.get()));
    RemoteToolbar* bar = attachRemoteToolbar(page.get(), page->ffi(), &state, {}, ToolbarHooks{});
    QVERIFY(QTest::qWaitFor([&] { return state.show(); }, 60000));
    QVERIFY(!bar->controlNames().contains("voice"));
    page->ffi().chatModel->onVoiceCallStarted();
    // Three entries: the two devices answered above plus "System Sound", which the session puts in
    // front.
    QVERIFY(QTest::qWaitFor([&] { return bar->session()->audioInputs().size() == 3; }, 60000));
    QCOMPARE(bar->session()->audioInputs(), (QStringList{"System Sound", "Mic A", "Mic B"}));
    QCOMPARE(bar->session()->audioInput(), QString("Mic B"));
    // The row is rebuilt as the devices arrive: the call button that lists them.
    IconSubmenuButton* call = nullptr;
    // Rebuilds the popup of each button named "voice" before reading it, since its entries may
    // date from before the devices arrived. When no popup lists "Mic A", call stays null and the
    // next poll tries again.
    QVERIFY(QTest::qWaitFor([&] {
      for (auto* w : bar->row()->findChildren<IconSubmenuButton*>("voice")) {
        w->rebuild();
        for (auto* a : w->popup()->actions())
          if (a->text() == "Mic A") call = w;
      }
      return call != nullptr;
    }, 60000));
    auto pick = [&](const QString& name) {
      for (auto* a : call->popup()->actions())
        if (a->text() == name) {
          a->trigger();
          return true;
        }
      return false;
    };
    // Collects all checked entries, so the comparison also fails if a second device is checked
    // beside the current one.
    QList<QString> checked;
    for (auto* a : call->popup()->actions())
      if (a->isChecked()) checked << a->text();
    QCOMPARE(checked, QList<QString>{"Mic B"});
    // Picks a device and returns the arguments of the last matching core call. When the entry is
    // missing or no call arrives it returns a null value, which fails the caller's comparison and
    // prints as "null".
    const auto choose = [&](const QString& name) {
      journal_.pull();
      journal_.entries.clear();
      if (!pick(name)) return json();
      if (!QTest::qWaitFor([&] {
            // Reads the entries directly and matches by name: the arguments of this call are a
            // flag and the device, with no session id for calls() to filter by.
            journal_.pull();
            for (const auto& e : journal_.entries)
              if (e["call"] == "set_voice_call_input_device") return true;
            return false;
          }, 60000))
        return json();
      json set;
      for (const auto& e : journal_.entries)
        if (e["call"] == "set_voice_call_input_device") set = e["args"];
      return set;
    };
    json set = choose("Mic A");
    QVERIFY2(set == json::array({false, "Mic A"}), set.dump().c_str());
    QCOMPARE(bar->session()->audioInput(), QString("Mic A"));
    // The row may have been built again: the call button anew.
    call = nullptr;
    // call was set back to null first; with the old pointer the condition would hold at once,
    // possibly for a button that no longer exists.
    QVERIFY(QTest::qWaitFor([&] {
      for (auto* w : bar->row()->findChildren<IconSubmenuButton*>("voice")) {
        w->rebuild();
        for (auto* a : w->popup()->actions())
          if (a->text() == "System Sound") call = w;
      }
      return call != nullptr;
    }, 60000));
    set = choose("System Sound");
    // The label is translated both ways: "System Sound" goes to the core as an empty text, and the
    // session shows that empty text as "System Sound" again.
    QVERIFY2(set == json::array({false, ""}), set.dump().c_str());
    QCOMPARE(bar->session()->audioInput(), QString("System Sound"));
    page->ffi().chatModel->onVoiceCallClosed(QString());
    QVERIFY(QTest::qWaitFor([&] { return !bar->controlNames().contains("voice"); }, 60000));
    standin_clear_answer("main_get_sound_inputs");
    standin_clear_answer("get_voice_call_input_device");
    auto done = page->closeSession(true);
    QVERIFY(QTest::qWaitFor([&] { return done.isReady(); }, 60000));
  }

  void osPasswordAndNewConnections() {
    auto page = open("123456789");
    QStringList dialogs, connects;
    FfiToolbarHooks hooks;
    hooks.dialog = [&](const QString& d) { dialogs << d; };
    hooks.connectWithToken = [&](const QString& kind, const std::optional<QString>&) { connects << kind; };
    FfiToolbarSession s(page->ffi(), hooks);
    // The same "os_password" command takes three paths in this test: it ends a running edit, asks
    // through a dialog when nothing is stored, and types the password when one is.
    s.command("os_password_edit");
    QCOMPARE(dialogs, QStringList{"os_password_edit"});
    s.command("os_password");  // ends the edit, sends nothing
    QVERIFY(!s.editOsPassword());
    s.command("os_password");  // nothing stored: the login dialog
    // The stored password is looked up asynchronously, so the second dialog is awaited. The count
    // of 2 also shows that ending the edit opened none.
    QVERIFY(QTest::qWaitFor([&] { return dialogs.size() == 2; }, 60000));
    QCOMPARE(dialogs.last(), QString("os_password_login"));
    // The text after "connect:" is handed to the hook as the kind of connection.
    s.command("connect:file_transfer");
    QCOMPARE(connects, QStringList{"file_transfer"});
    journal_.pull();
    journal_.entries.clear();
    s.setPeerOption("os-password", "secret");
    // The option must have reached the core before the next command, which would otherwise find
    // nothing stored and open the login dialog.
    QVERIFY(QTest::qWaitFor([&] { return !calls(*page, "session_peer_option").empty(); }, 60000));
    s.command("os_password");
    // The stored password is typed on the peer without a dialog.
    QVERIFY(QTest::qWaitFor([&] { return !calls(*page, "session_input_os_password").empty(); }, 60000));
    QCOMPARE(dialogs.size(), 2);
    QVERIFY(calls(*page, "session_input_os_password").back().dump().find("secret") != std::string::npos);
    auto done = page->closeSession(true);
    QVERIFY(QTest::qWaitFor([&] { return done.isReady(); }, 60000));
  }

  // The note needs an account: without one the login comes first, and the main window is
  // told of the new user; a build without accounts has no note.
  void noteAfterLogin() {
    auto page = open("123456789");
    QStringList dialogs;
    // Scripted results for successive login prompts: refused, cancelled, logged in. asked is both
    // the index and the count, and a fourth prompt would read past the end and get nullopt, the
    // same as a cancel.
    QList<std::optional<bool>> logins{false, std::nullopt, true};
    int asked = 0;
    FfiToolbarHooks hooks;
    hooks.dialog = [&](const QString& d) { dialogs << d; };
    hooks.loginDialog = [&] { return Future<std::optional<bool>>::ready(logins.value(asked++)); };
    FfiToolbarSession s(page->ffi(), hooks);
    // Builds the control list afresh at each call, so it shows the account setting in force at
    // that moment.
    auto labels = [&] {
      QStringList out;
      for (const auto& t : toolbarControls(&s)) out << t.child;
      return out;
    };
    QVERIFY(labels().contains("Note"));
    // Drops window calls left by earlier tests, so that the checks below count just those caused
    // by the note.
    windowCalls_.clear();
    s.command("note");  // refused
    s.command("note");  // cancelled
    QCOMPARE(asked, 2);
    QVERIFY(dialogs.isEmpty());
    QVERIFY(windowCalls_.isEmpty());
    s.command("note");  // logged in
    // No wait is needed, as the login hook returns futures that are already ready.
    QCOMPARE(dialogs, QStringList{"note"});
    QCOMPARE(windowCalls_.size(), 1);
    QCOMPARE(windowCalls_.last().first, 0);
    QCOMPARE(windowCalls_.last().second.first, QString("refresh_current_user"));
    // Logged in already: no login.
    auto stored = bridge_->mainSetLocalOption("access_token", "token");
    QVERIFY(QTest::qWaitFor([&] { return stored.isReady(); }, 60000));
    s.command("note");
    // The count is still 3, so the stored token let the note open without a fourth prompt.
    QCOMPARE(asked, 3);
    QCOMPARE(dialogs, (QStringList{"note", "note"}));
    QCOMPARE(standin_set_answer("is_disable_account", "true"), 0);
    QVERIFY(!labels().contains("Note"));
    standin_clear_answer("is_disable_account");
    // Logs out again, as the token is kept in the bridge that the next tests share.
    stored = bridge_->mainSetLocalOption("access_token", "");
    QVERIFY(QTest::qWaitFor([&] { return stored.isReady(); }, 60000));
    auto done = page->closeSession(true);
    QVERIFY(QTest::qWaitFor([&] { return done.isReady(); }, 60000));
  }

  void toolbarStateThroughTheCore() {
    auto page = open("123456789");
    FfiToolbarSession s(page->ffi());
    ToolbarState state(&s);
    // The bar is a child of the page but lives on the stack. Being declared after the page it is
    // destroyed first and leaves the page's children; in the other order the page would delete a
    // stack object.
    RemoteToolbar bar(&s, &state, {}, page.get());
    bar.start();
    QVERIFY(QTest::qWaitFor([&] { return state.show(); }, 60000));
    journal_.pull();
    journal_.entries.clear();
    bar.handle()->collapseButton()->click();
    QVERIFY(QTest::qWaitFor([&] { return !calls(*page, "session_toggle_option").empty(); }, 60000));
    QVERIFY(calls(*page, "session_toggle_option").back().dump().find("collapse_toolbar") != std::string::npos);
    bar.handle()->dragStart();
    // Drops the handle at its own left edge in page coordinates, so it need not move. The test
    // asks that a drag position is stored, not which one.
    bar.handle()->dragEnd(bar.handle()->mapTo(page.get(), QPoint(0, 0)).x());
    QVERIFY(QTest::qWaitFor([&] { return !calls(*page, "session_peer_option").empty(); }, 60000));
    QVERIFY(calls(*page, "session_peer_option").back().dump().find("remote-menubar-drag-x") != std::string::npos);
    auto done = page->closeSession(true);
    QVERIFY(QTest::qWaitFor([&] { return done.isReady(); }, 60000));
  }
};

QTEST_MAIN(ToolbarSessionTest)
#include "toolbar_session_test.moc"
