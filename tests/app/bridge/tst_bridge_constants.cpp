// Arguments the binding fills in itself reach the core at their native position.
#include <QTest>
#include <functional>
#include <memory>

#include "bridge/kestrune_impl.h"
#include "msg_builder.h"
#include "scripted_core.h"

using namespace kestrune;

namespace {
const QUuid kSession = QUuid::fromString(QStringLiteral("{0a1b2c3d-4e5f-4a6b-8c7d-8e9f0a1b2c3d}"));
using Call = std::function<void(KestruneImpl&)>;
}  // namespace

// Registers the function type with the meta-type system, so that a Call can be stored in a test
// data column and read back with QFETCH.
Q_DECLARE_METATYPE(Call)

class TestBridgeConstants : public QObject {
  Q_OBJECT
 private slots:
  // Each row gives a call, the code that makes it, a zero-based argument index and the text
  // expected there. The row name doubles as the symbol name: fixedConstant cuts it at the first
  // space, so anything after that only tells two rows for one symbol apart.
  void fixedConstant_data() {
    QTest::addColumn<QString>("call");
    QTest::addColumn<Call>("invoke");
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("expected");
    auto row = [](const char* call, Call invoke, int position, const char* expected) {
      QTest::newRow(call) << QString(call) << invoke << position << QString(expected);
    };
    row("main_get_env", [](KestruneImpl& b) { b.mainGetEnv(); }, 0, "DISABLE_KESTRUNE_RESTORE_WINDOW_POSITION");
    row("main_set_env", [](KestruneImpl& b) { b.mainSetEnv(); }, 0, "IS_TERMINAL_ADMIN");
    // A null invoke checks another argument of a symbol that already has a row. fixedConstant
    // picks the call from the symbol name, and any name but main_set_env falls through to
    // sessionGetCommonSync, so another such row needs a branch of its own there.
    row("main_set_env value", nullptr, 1, "Y");
    row("main_show_option", [](KestruneImpl& b) { b.mainShowOption(); }, 0, "allow-linux-headless");
    row("main_get_peer_option_sync", [](KestruneImpl& b) { b.mainGetPeerOptionSync("p1"); }, 1, "alias");
    row("main_set_peer_option", [](KestruneImpl& b) { b.mainSetPeerOption("p1", "Y"); }, 1, "force-always-relay");
    row("main_init", [](KestruneImpl& b) { b.mainInit("/docs"); }, 1, "");
    row("main_set_home_dir", [](KestruneImpl& b) { b.mainSetHomeDir(); }, 0, "");
    row("main_video_save_directory", [](KestruneImpl& b) { b.mainVideoSaveDirectory(); }, 0, "false");
    // Here the constant comes before the caller's arguments: index 0 is the fixed flag, and the
    // session and display list follow it.
    row("session_switch_display", [](KestruneImpl& b) { b.sessionSwitchDisplay(kSession, {1}); }, 0, "true");
    row("session_get_ui_option", [](KestruneImpl& b) { b.sessionGetUiOption(kSession); }, 1, "custom_scale_percent");
    row("session_get_common_sync", [](KestruneImpl& b) { b.sessionGetCommonSync(kSession); }, 1,
        "is_screenshot_supported");
    row("session_get_common_sync param", nullptr, 2, "");
    // The caller passes four arguments, so index 4 exists only if the binding adds a fifth. The
    // caller's own last flag is also true, which makes the index the part that counts.
    row("session_read_dir_to_remove_recursive",
        [](KestruneImpl& b) { b.sessionReadDirToRemoveRecursive(kSession, 3, "/p", true); }, 4, "true");
    // The constant lands among the caller's own arguments here. A flag would be recorded as false,
    // so the expected 0 tells the inserted number from the flags around it.
    row("session_send_files",
        [](KestruneImpl& b) { b.sessionSendFiles(kSession, 4, "/a", "/b", false, true, false); }, 4, "0");
    row("main_account_auth", [](KestruneImpl& b) { b.mainAccountAuth("github"); }, 1, "true");
    row("main_handle_wayland_screencast_restore_token",
        [](KestruneImpl& b) { b.mainHandleWaylandScreencastRestoreToken("tok"); }, 0, "wayland-restore-token");
    row("main_test_wallpaper", [](KestruneImpl& b) { b.mainTestWallpaper(); }, 0, "5");
    row("cm_get_config", [](KestruneImpl& b) { b.cmGetConfig(); }, 0, "hide_cm");
  }

  // Runs one row from a clean start: reset the core, register the fakes, build a bridge, make the
  // call, then look up what the core recorded under that symbol.
  void fixedConstant() {
    QFETCH(QString, call);
    QFETCH(Call, invoke);
    QFETCH(int, position);
    QFETCH(QString, expected);
    auto& core = ScriptedCore::get();
    core.reset();
    // The fakes for all rows are registered whichever row runs, so a row for a new symbol needs
    // its line here as well.
    SCRIPTED_FAKE(main_get_env);
    SCRIPTED_FAKE(main_set_env);
    SCRIPTED_FAKE(main_show_option);
    SCRIPTED_FAKE(main_get_peer_option_sync);
    SCRIPTED_FAKE(main_set_peer_option);
    SCRIPTED_FAKE(main_init);
    SCRIPTED_FAKE(main_set_home_dir);
    SCRIPTED_FAKE(main_video_save_directory);
    SCRIPTED_FAKE(session_switch_display);
    SCRIPTED_FAKE(session_get_ui_option);
    SCRIPTED_FAKE(session_get_common_sync);
    SCRIPTED_FAKE(session_read_dir_to_remove_recursive);
    SCRIPTED_FAKE(session_send_files);
    SCRIPTED_FAKE(main_account_auth);
    SCRIPTED_FAKE(main_handle_wayland_screencast_restore_token);
    SCRIPTED_FAKE(main_test_wallpaper);
    SCRIPTED_FAKE(cm_get_config);
    MsgBuilder m;
    core.syncReturn = m.sync(m.null(), true);  // the answer does not matter here
    // One set of singletons admits one bridge, hence a new set for each row. Locals are destroyed
    // in reverse order, so the bridge goes before the singletons it was built with.
    BridgeSingletons singletons;
    KestruneImpl bridge(core.lookup(), singletons);

    // Turns "main_set_env value" into "main_set_env"; a name without a space stays whole.
    QString symbol = call.section(' ', 0, 0);
    auto rows = [&] {
      // Rows without their own call check a second constant of the previous call.
      if (!invoke) {
        // The explicit Call gives all returns of this lambda the same type, without which its
        // return type could not be deduced.
        if (symbol == "main_set_env") return Call([](KestruneImpl& b) { b.mainSetEnv(); });
        return Call([](KestruneImpl& b) { b.sessionGetCommonSync(kSession); });
      }
      return invoke;
    }();
    try {
      rows(bridge);
    } catch (const BridgeError&) {
      // Sync calls whose null answer does not decode: only the arguments matter here.
    }
    // Asking by symbol leaves out the post function registration, which building the bridge also
    // records.
    auto calls = core.callsOf(symbol.toStdString());
    QCOMPARE(calls.size(), size_t(1));
    // QVERIFY leaves the test on failure, so the index below is within the argument list.
    QVERIFY(position < int(calls[0].args.size()));
    QCOMPARE(QString::fromStdString(calls[0].args[size_t(position)]), expected);
  }
};

QTEST_GUILESS_MAIN(TestBridgeConstants)
#include "tst_bridge_constants.moc"
