// Every window kind started the way kestrune-host starts it (kr_app_main over the real host
// services and the stand-in core; sub-windows opened by the main window as a user's link
// opens them): each hook, registry entry and dialog its pages look up is there once its
// start-up ran. A second table drives the Security and Network dialogs of the main window
// through the real start-up and checks what each one stores in the core.
#include <QtTest>

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "app_in_process.h"
#include "bridge/kestrune_impl.h"
#include "common/dialog_manager.h"
#include "common/client_close.h"
#include "common/dialog_widgets.h"
#include "host_services_impl.h"
#include "instance/app_instance.h"
#include "instance/platform_ffi.h"
#include "menu_actions.h"
#include "models/ffi.h"
#include "models/ffi_model.h"
#include "models/user_model.h"
#include "common/shared_state.h"
#include "session/floating_chat.h"
#include "session/remote_page.h"
#include "settings/option_controls.h"
#include "session_fixture.h"
#include "standin_control.h"
#include "startup/wiring.h"
#include "windows/desktop_tab.h"
#include "windows/desktop_tab_controller.h"
#include "windows/popup_menu.h"
#include "windows/tab_window.h"
#include "windows/instance_env.h"

using namespace kestrune;
using startup::WiredKind;
using nlohmann::json;
using settings::SettingsDialogs;

namespace {

// In milliseconds, one minute. It's only an upper limit: qWaitFor returns as soon as its condition
// holds, so the full time is spent only on a wait that fails.
constexpr int kWait = 60000;

// Messages of the whole run since initTestCase(). Nothing empties the list between rows, so
// logged() also finds a message from an earlier row.
QStringList g_log;
QtMessageHandler g_previous = nullptr;
// Ordinary messages are only stored. Fatal ones are passed on as well, because the process ends
// after them and the reason would otherwise be lost; KR_TEST_VERBOSE passes everything on.
void collect(QtMsgType type, const QMessageLogContext& ctx, const QString& msg) {
  g_log.append(msg);
  if (type == QtFatalMsg || qEnvironmentVariableIsSet("KR_TEST_VERBOSE")) g_previous(type, ctx, msg);
}
bool logged(const QString& part) {
  for (const auto& l : g_log)
    if (l.contains(part)) return true;
  return false;
}

// The arguments decide which window opens, and the kind is what start() then looks for. The two
// have to agree, or start() waits out its time and gives null.
struct Launch {
  WiredKind kind;
  QStringList args;
  // Wait for the first tab: Home, or the one a sub-window's link opens.
  bool tab;
};

// The peers are the stand-in's simulated ones: any ID of nine digits answers. The main
// window's first tab is Home.
const std::vector<Launch>& launches() {
  // The main window has to stay first: mainStarted() takes the front entry. The index into this
  // table is also the test data of everyKindHasWhatItLooksUp().
  static const std::vector<Launch> table = {
      {WiredKind::main, {}, true},
      {WiredKind::remote, {"--connect", "884000001"}, true},
      {WiredKind::camera, {"--view-camera", "884000002"}, true},
      {WiredKind::fileTransfer, {"--file-transfer", "884000003"}, true},
      {WiredKind::portForward, {"--port-forward", "884000004"}, true},
      {WiredKind::terminal, {"--terminal", "884000005"}, true},
      {WiredKind::cm, {"--cm"}, false},
      {WiredKind::install, {"--install"}, false},
  };
  return table;
}

}  // namespace

class StartupWiringTest : public QObject {
  Q_OBJECT
  test::Hosts hosts_;
  // The calls the core has received, as far as they have been pulled. Rows share it, so a row that
  // looks for its own calls has to empty it first.
  test::Journal journal_;
  // Instances of earlier rows live on in the same process, so the kind alone isn't enough: the
  // host tells this launch from the others. The kind is needed as well, since a host can hold the
  // main window together with the sub-window it opened.
  static AppInstance* instanceOf(const HostServicesImpl& host, WiredKind kind) {
    for (AppInstance* a : AppInstance::all())
      if (&a->host() == static_cast<const HostServices*>(&host) && a->shell() && startup::wiredKindOf(*a) == kind)
        return a;
    return nullptr;
  }
  // The instance of the launch's kind once its start-up ran (its tab there, for a sub-window).
  AppInstance* start(const Launch& l) {
    // Each start gets a host of its own, which is what lets instanceOf() find exactly this launch.
    HostServicesImpl& host = hosts_.newHost();
    int rc = -1;
    // A result other than 0 means that the launch itself failed, so there is no window to wait
    // for.
    test::startInstance(host, l.args, &rc);
    if (rc != 0) return nullptr;
    AppInstance* app = nullptr;
    const bool up = QTest::qWaitFor(
        [&] {
          // Looked up again on each poll, because the instance may appear only while the wait runs
          // the event loop.
          app = instanceOf(host, l.kind);
          if (!app || !app->shell() || !app->shell()->isVisible()) return false;
          if (!l.tab) return true;
          // tryFind is used because the controller may not be registered yet; that counts as not
          // ready and the wait goes on.
          auto tabs = app->registry().tryFind<DesktopTabController>();
          return tabs && tabs->length() > 0;
        },
        kWait);
    // A window that was found but never got visible, or never got its tab, is also reported as
    // null, so callers need only one check.
    return up ? app : nullptr;
  }

  // Not started in initTestCase(), so that a single test function can be run on its own.
  // everyKindHasWhatItLooksUp() hands over the main window it started, which saves a second one.
  AppInstance* main_ = nullptr;
  // The main window, started once for the rows that need it.
  bool mainStarted() {
    if (!main_) main_ = start(launches().front());
    return main_ != nullptr;
  }

  // Needs main_, so a test has to pass its mainStarted() check before it uses this or dialogs().
  KestruneImpl& core() { return main_->platformFFI().bind(); }
  std::shared_ptr<SettingsDialogs> dialogs() { return main_->registry().find<SettingsDialogs>(); }
  // The dialog on the main window's layer, once shown.
  QWidget* shownDialog() {
    QWidget* d = nullptr;
    // Null when none came in time: the caller checks what it got.
    (void)QTest::qWaitFor(
        [&] {
          // Takes a visible dialog without asking which one it is. That is why each row closes its
          // dialogs before the next one opens its own.
          for (auto* w : main_->shell()->findChildren<CustomAlertDialog*>())
            if (w->isVisible()) d = w;
          return d != nullptr;
        },
        kWait);
    return d;
  }
  // Matches the whole caption or the object name, and gives the first such button or null.
  QPushButton* button(QWidget* dialog, const QString& text) {
    for (auto* b : dialog->findChildren<QPushButton*>())
      if (b->text() == text || b->objectName() == text) return b;
    return nullptr;
  }
  // The core got the call with these arguments since the row began.
  bool waitForCall(const std::string& name, const json& args) {
    // The journal is pulled on each poll, since calls can arrive while the event loop runs. The
    // name and the whole argument list must be equal; other calls before or after it don't matter.
    return QTest::qWaitFor(
        [&] {
          journal_.pull();
          for (const auto& e : journal_.entries)
            if (e["call"] == name && e["args"] == args) return true;
          return false;
        },
        kWait);
  }
  void closeDialogs() {
    windowDialogManager(*main_).dismissAll();
    // Gives the event loop a turn, so that work the dismissal has queued is done before the next
    // step.
    QTest::qWait(0);
  }

 private slots:
  // Runs once before the tests. The message handler goes in first so that messages from the first
  // start-up are collected too, and the appearance is set before any window exists.
  void initTestCase() {
    g_previous = qInstallMessageHandler(collect);
    qputenv("KR_SYSTEM_APPEARANCE", "light");
    standin_reset();
  }

  // Each kind, through kr_app_main's own path: every entry its pages look up is filled.
  void everyKindHasWhatItLooksUp_data() {
    // The row holds an index and not the Launch itself, which spares the struct a metatype.
    QTest::addColumn<int>("launch");
    for (int i = 0; i < int(launches().size()); ++i)
      QTest::newRow(qPrintable(startup::wiredKindName(launches()[i].kind))) << i;
  }
  void everyKindHasWhatItLooksUp() {
    QFETCH(int, launch);
    const Launch& l = launches()[launch];
    AppInstance* app = start(l);
    QVERIFY2(app, "the window did not start");
    QStringList missing;
    int checked = 0;
    // Each wiring entry names the kinds it is for and can tell whether it is in place in an
    // instance. Missing names are gathered and reported together, so one run shows all the gaps of
    // a kind.
    for (const auto& e : startup::wiringEntries()) {
      if (!e.kinds.contains(l.kind)) continue;
      ++checked;
      if (!e.installed(*app)) missing << e.name;
    }
    QVERIFY2(missing.isEmpty(), qPrintable(QStringLiteral("missing: ") + missing.join(QStringLiteral(", "))));
    // Guards against passing because no entry matched the kind. The install window is the
    // exception: it may have no entries at all.
    QVERIFY(checked > 0 || l.kind == WiredKind::install);
    // Covers lookups that have no wiring entry of their own: one that finds nothing shows up as
    // this text in the log.
    QVERIFY2(!logged(QStringLiteral("is not available")), "a lookup found nothing");
    // Reached only when the checks above passed, because a failed QVERIFY leaves the function.
    // Later rows therefore reuse only a main window that is fully wired.
    if (l.kind == WiredKind::main && !main_) main_ = app;
  }

  // The Security and Network dialogs reached through the real start-up: what each stores.
  void settingsDialogsStore_data() {
    // The row's text also selects the branch in settingsDialogsStore(), so a new row needs a
    // branch with exactly the same text.
    QTest::addColumn<QString>("dialog");
    for (const char* d : {"changeIdDialog", "changeWhiteList", "changeUnlockPinDialog", "setPasswordDialog",
                          "showServerSettings", "showServerSettings, signed in"})
      QTest::newRow(d) << QString::fromLatin1(d);
  }
  void settingsDialogsStore() {
    QFETCH(QString, dialog);
    QVERIFY(mainStarted());
    main_->shell()->resize(900, 640);
    auto d = dialogs();
    // Pull first, then clear: this fetches the calls made so far and drops them, so waitForCall()
    // can't match a call of an earlier row.
    journal_.pull();
    journal_.entries.clear();
    // Set by the callback given to the dialog, and so shows that the dialog reported its change to
    // the caller as well as to the core.
    bool changed = false;
    auto onChange = [&] { changed = true; };
    if (dialog == "changeIdDialog") {
      d->changeIdDialog();
      QWidget* box = shownDialog();
      QVERIFY(box);
      auto* field = box->findChild<QLineEdit*>();
      QVERIFY(field);
      // Typed key by key and not set as text, so the field's handling of user input takes part in
      // the test.
      QTest::keyClicks(field, QStringLiteral("kestrune7"));
      button(box, QStringLiteral("OK"))->click();
      QVERIFY(waitForCall("main_change_id", json::array({"kestrune7"})));
    } else if (dialog == "changeWhiteList") {
      d->changeWhiteList(onChange);
      QWidget* box = shownDialog();
      QVERIFY(box);
      auto* field = box->findChild<QPlainTextEdit*>();
      QVERIFY(field);
      // Entries typed with a blank between them are stored joined by a comma, as the expected call
      // below shows.
      field->setPlainText(QStringLiteral("10.0.0.0/8 192.168.1.7"));
      button(box, QStringLiteral("OK"))->click();
      QVERIFY(waitForCall("main_set_option", json::array({"whitelist", "10.0.0.0/8,192.168.1.7"})));
      // Waited for separately, because the core can have the call before the dialog has told its
      // caller.
      QVERIFY(QTest::qWaitFor([&] { return changed; }, kWait));
    } else if (dialog == "changeUnlockPinDialog") {
      d->changeUnlockPinDialog(QString(), onChange);
      QWidget* box = shownDialog();
      QVERIFY(box);
      const auto fields = box->findChildren<QLineEdit*>();
      QCOMPARE(fields.size(), 2);
      QTest::keyClicks(fields[0], QStringLiteral("4821"));
      QTest::keyClicks(fields[1], QStringLiteral("4821"));
      button(box, QStringLiteral("OK"))->click();
      QVERIFY(waitForCall("main_set_unlock_pin", json::array({"4821"})));
      QVERIFY(QTest::qWaitFor([&] { return changed; }, kWait));
      // Reads the PIN back through the core, so the test sees that it was kept and not merely
      // sent.
      QCOMPARE(core().mainGetUnlockPin(), QStringLiteral("4821"));
      // Later rows use the same core, so the PIN is emptied again.
      QCOMPARE(core().mainSetUnlockPin(QString()), QString());
    } else if (dialog == "setPasswordDialog") {
      d->setPasswordDialog(onChange);
      QWidget* box = shownDialog();
      QVERIFY(box);
      const auto fields = box->findChildren<QLineEdit*>();
      // At least two, because the dialog may have further fields; the first two have to be the
      // password and its repetition.
      QVERIFY(fields.size() >= 2);
      QTest::keyClicks(fields[0], QStringLiteral("Kx9mQ2vLr7"));
      QTest::keyClicks(fields[1], QStringLiteral("Kx9mQ2vLr7"));
      button(box, QStringLiteral("OK"))->click();
      QVERIFY(waitForCall("main_set_permanent_password", json::array({"Kx9mQ2vLr7"})));
      // There is no wait here, unlike in the other branches: the callback must have run by the
      // time the call is found in the journal.
      QVERIFY(changed);
    } else if (dialog == "showServerSettings") {
      d->showServerSettings(onChange);
      QWidget* box = shownDialog();
      QVERIFY(box);
      QLineEdit* idServer = nullptr;
      // The dialog can be visible before its fields exist, so the first field is waited for. Being
      // the first matters: what is typed there has to arrive as custom-rendezvous-server.
      QVERIFY(QTest::qWaitFor([&] { return (idServer = box->findChild<QLineEdit*>()) != nullptr; }, kWait));
      QTest::keyClicks(idServer, QStringLiteral("rs.example.net"));
      button(box, QStringLiteral("OK"))->click();
      QVERIFY(waitForCall("main_set_option", json::array({"custom-rendezvous-server", "rs.example.net"})));
      QVERIFY(QTest::qWaitFor([&] { return changed; }, kWait));
    } else if (dialog == "showServerSettings, signed in") {
      // A new API server signs the user out of the old one, which the logout is sent to.
      Future<void> old = core().mainSetOption("api-server", "http://127.0.0.1:9");
      // The old address has to be stored before the dialog opens, since the field is recognised
      // below by showing it.
      QVERIFY(QTest::qWaitFor([&] { return old.isReady(); }, kWait));
      models::UserModel& user = *main_->globalFFI->userModel;
      // Setting the name is all the signing in this row does; no account server takes part.
      user.userName.set(QStringLiteral("alice"));
      d->showServerSettings(onChange);
      QWidget* box = shownDialog();
      QVERIFY(box);
      QLineEdit* api = nullptr;
      // Searched by its content and not by its position, because the dialog has several fields and
      // this one must be the API server.
      QVERIFY(QTest::qWaitFor([&] {
        for (auto* f : box->findChildren<QLineEdit*>())
          if (f->text() == QStringLiteral("http://127.0.0.1:9")) api = f;
        return api != nullptr;
      }, kWait));
      // setText replaces the old address, while typed keys would be added to it.
      api->setText(QStringLiteral("http://127.0.0.1:10"));
      button(box, QStringLiteral("OK"))->click();
      QVERIFY(waitForCall("main_set_option", json::array({"api-server", "http://127.0.0.1:10"})));
      // The user is signed out although the logout request fails: the failure is only logged, and
      // the local sign-out doesn't depend on an answer from the old server.
      QVERIFY(QTest::qWaitFor([&] { return !user.isLogin(); }, kWait));
      QVERIFY(logged(QStringLiteral("request /api/logout failed")));
      // The option would otherwise stay in the core that the later tests share.
      Future<void> cleared = core().mainSetOption("api-server", "");
      QVERIFY(QTest::qWaitFor([&] { return cleared.isReady(); }, kWait));
    }
    closeDialogs();
  }

  // The end-of-connection note on every close path of the session windows: with the note
  // asked for and the connection audited, each path shows the note first; its Cancel keeps
  // the tab, its OK lets the tab (and with the window's button, the window) close.
  void closePathsAskForTheNote_data() {
    // Each row has a peer ID of its own, so no session is shared between rows. The path names the
    // way of closing that the close lambda below carries out.
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("peer");
    QTest::addColumn<QString>("path");
    const int remote = int(WiredKind::remote), camera = int(WiredKind::camera),
              files = int(WiredKind::fileTransfer), terminal = int(WiredKind::terminal);
    QTest::newRow("remote, the tab's close button") << remote << "885000001" << "tab";
    QTest::newRow("remote, the tab menu's Close") << remote << "885000002" << "menu";
    QTest::newRow("remote, the window's close button with one tab") << remote << "885000003" << "window";
    QTest::newRow("camera, the tab menu's Close") << camera << "885000004" << "menu";
    QTest::newRow("file transfer, the tab's close button") << files << "885000005" << "tab";
    QTest::newRow("file transfer, the window's close button with one tab") << files << "885000006" << "window";
    QTest::newRow("terminal, the tab's close button") << terminal << "885000007" << "tab";
  }
  void closePathsAskForTheNote() {
    QFETCH(int, kind);
    QFETCH(QString, peer);
    QFETCH(QString, path);
    QVERIFY(mainStarted());
    // This option and the API server are set, and their futures awaited, before the session window
    // starts, so the session finds both in place.
    Future<void> ask = core().mainSetLocalOption("allow-ask-for-note", "Y");
    QVERIFY(QTest::qWaitFor([&] { return ask.isReady(); }, kWait));
    Future<void> api = core().mainSetOption("api-server", "http://127.0.0.1:9");
    QVERIFY(QTest::qWaitFor([&] { return api.isReady(); }, kWait));
    // The flag has to match the kind given to start(), which looks for an instance of exactly that
    // kind. Kinds not named here use --connect.
    const char* flag = kind == int(WiredKind::camera) ? "--view-camera"
                       : kind == int(WiredKind::fileTransfer) ? "--file-transfer"
                       : kind == int(WiredKind::terminal) ? "--terminal"
                                                           : "--connect";
    AppInstance* app = start(Launch{WiredKind(kind), {flag, peer}, true});
    QVERIFY2(app, "the window did not start");
    auto tabs = app->registry().find<DesktopTabController>();
    auto* window = app->shell()->findChild<TabWindow*>();
    QVERIFY(window);
    // Remembered so that the check after Cancel can tell that the same tab is still there and not
    // a new one in its place.
    const QString key = tabs->state().tabs.first().key;
    // The session is there once its page holds one with a peer that answered.
    QVERIFY(QTest::qWaitFor([&] { return startup::sessionOfPage(tabs->state().tabs.first().page); }, kWait));
    FFI* ffi = startup::sessionOfPage(tabs->state().tabs.first().page);
    // Closing earlier would test a connection that is still being set up.
    QVERIFY(QTest::qWaitFor([&] { return ffi->ffiModel->pi.isSet; }, kWait));

    // Used by the window path only, where closing is a task that ends with whether the window may
    // close. It has to be kept while the dialog is open; the other two paths report nothing and
    // leave it empty.
    std::optional<Task<std::optional<bool>>> closing;
    auto close = [&] {
      if (path == "tab") {
        tabs->state().tabs.first().onTabCloseButton();
      } else if (path == "menu") {
        TabStrip* strip = window->shell()->strip();
        // The menu path goes through the tab strip with real mouse events, so opening the menu and
        // choosing its entry are tested too. A failed QVERIFY in this lambda leaves only the
        // lambda, not the test.
        QTest::mousePress(strip, Qt::RightButton, {}, strip->tabRect(0).center());
        QTest::mouseRelease(strip, Qt::RightButton, {}, strip->tabRect(0).center());
        QWidget* menu = nullptr;
        QVERIFY(QTest::qWaitFor([&] { return (menu = attachedMenu(window)) != nullptr; }, kWait));
        QWidget* entry = test::popupEntry(menu, QStringLiteral("Close"));
        QVERIFY(entry);
        test::clickRow(entry);
      } else {
        closing.emplace(window->handleWindowCloseButton());
      }
    };
    // Only a visible dialog that contains a note field counts, so another dialog in the session
    // window isn't taken for the note.
    auto note = [&]() -> CustomAlertDialog* {
      CustomAlertDialog* d = nullptr;
      (void)QTest::qWaitFor([&] {
        for (auto* w : app->shell()->findChildren<CustomAlertDialog*>())
          if (w->isVisible() && w->findChild<NoteTextField*>()) d = w;
        return d != nullptr;
      }, kWait);
      return d;
    };
    close();
    CustomAlertDialog* asked = note();
    QVERIFY2(asked, "no note was asked for");
    button(asked, QStringLiteral("Cancel"))->click();
    // Cancel has to finish the task with false, which means the window stays. The task is then
    // dropped, and the second close starts a new one.
    if (closing) {
      QVERIFY(QTest::qWaitFor([&] { return closing->isReady(); }, kWait));
      QCOMPARE(closing->future().get(), std::optional<bool>(false));
      closing.reset();
    }
    // Nothing is supposed to happen now, so there is no condition to wait for. The pause gives a
    // tab that was closing after all the time to disappear before the count.
    QTest::qWait(100);
    QCOMPARE(tabs->length(), 1);
    QCOMPARE(tabs->state().tabs.first().key, key);
    // Cancelling must not use up the question: the second attempt has to ask again before OK lets
    // the tab go.
    close();
    asked = note();
    QVERIFY2(asked, "no note was asked for the second time");
    button(asked, QStringLiteral("OK"))->click();
    QVERIFY(QTest::qWaitFor([&] { return tabs->length() == 0; }, kWait));
    if (closing) {
      QVERIFY(QTest::qWaitFor([&] { return closing->isReady(); }, kWait));
      // After OK the same task ends with true, and the window may close along with its last tab.
      QCOMPARE(closing->future().get(), std::optional<bool>(true));
    }
    // The option lives in the shared core; left on, it would make later session windows ask for a
    // note as well.
    Future<void> off = core().mainSetLocalOption("allow-ask-for-note", "");
    QVERIFY(QTest::qWaitFor([&] { return off.isReady(); }, kWait));
  }

  // Two chat messages to the session of a tab that is not selected show "2" on its tab;
  // choosing the tab clears the count and shows the chat on that tab's page.
  void unreadBadgeOnAnUnselectedTab() {
    AppInstance* app = start(Launch{WiredKind::remote, {"--connect", "886000001"}, true});
    QVERIFY2(app, "the window did not start");
    auto tabs = app->registry().find<DesktopTabController>();
    bool answered = false;
    // Opens the second session in the window that is already there, through the window hub. The
    // reply and the new tab can come in either order, so both are waited for.
    app->host().windowHub().invoke(app->windowId(), QStringLiteral("new_remote_desktop"),
                                   QStringLiteral(R"({"id":"886000002"})"), 0,
                                   [&](bool, const QVariant&) { answered = true; });
    QVERIFY(QTest::qWaitFor([&] { return answered && tabs->length() == 2; }, kWait));
    // The new tab takes the selection, and that makes tab 0 the unselected one that the messages
    // below are sent to.
    QCOMPARE(tabs->state().selected, 1);
    auto session = [&](int i) { return startup::sessionOfPage(tabs->state().tabs[i].page); };
    QVERIFY(QTest::qWaitFor([&] { return session(0) && session(0)->ffiModel->pi.isSet; }, kWait));
    auto* first = qobject_cast<RemotePage*>(tabs->state().tabs[0].page.data());
    QVERIFY(first);
    // Kept in a variable because constData() points into it, and both emits below use that
    // pointer.
    const QByteArray sid = session(0)->sessionId.toString(QUuid::WithoutBraces).toUtf8();
    const std::string message = json{{"name", "chat_client_mode"}, {"text", "hello"}}.dump();
    QCOMPARE(standin_emit_session(sid.constData(), message.c_str()), 1);
    QCOMPARE(standin_emit_session(sid.constData(), message.c_str()), 1);
    auto unread = UnreadChatCountState::find(app->registry(), QStringLiteral("886000001"));
    // The messages reach the model through the event loop, so the count has to be waited for. Two
    // messages must give 2.
    QVERIFY(QTest::qWaitFor([&] { return unread->get() == 2; }, kWait));
    TabStrip* strip = app->shell()->findChild<TabWindow*>()->shell()->strip();
    // The count in the shared state isn't enough: the strip has to have taken it over and given
    // the badge room on the tab.
    QVERIFY(QTest::qWaitFor([&] {
      const auto& items = strip->items();
      return !items.isEmpty() && items[0].unread == 2 && !items[0].badgeRect.isEmpty();
    }, kWait));
    // The count belongs to one peer, so the tab of the other session must show none.
    QCOMPARE(strip->items()[1].unread, 0);
    // A real click on the tab, since choosing it is what should reset the count and bring up the
    // chat on its page.
    QTest::mouseClick(strip, Qt::LeftButton, {}, strip->tabRect(0).center());
    QVERIFY(QTest::qWaitFor([&] { return tabs->state().selected == 0; }, kWait));
    QVERIFY(QTest::qWaitFor([&] { return unread->get() == 0; }, kWait));
    QVERIFY(QTest::qWaitFor([&] { return first->chat()->chatWindow() && first->chat()->chatWindow()->isVisible(); },
                            kWait));
  }

  // A dialog asked for in a window that has no place for it is refused with a log line.
  void settingsDialogRefusedWithoutItsWindow() {
    // The install window serves as a window that has no place for these dialogs.
    Launch l{WiredKind::install, {"--install"}, false};
    AppInstance* app = start(l);
    QVERIFY(app);
    // Made directly for this instance and not looked up in its registry, so the refusal is tested
    // whatever the registry holds.
    auto d = startup::makeSettingsDialogs(*app);
    d->changeIdDialog();
    d->showServerSettings({});
    // The refusal is visible only as a log line, so its wording is part of the test and has to
    // change together with the message.
    QVERIFY(logged(QStringLiteral("changeIdDialog refused: it opens in the main window only")));
    QVERIFY(logged(QStringLiteral("showServerSettings refused: it opens in the main window only")));
    // Here not even a hidden dialog may exist, which is stricter than the check on the main window
    // at the end.
    QVERIFY(app->shell()->findChildren<CustomAlertDialog*>().isEmpty());
    // In the main window too, a build that hides the server settings opens no server dialog.
    QVERIFY(mainStarted());
    // Replaces the core's answer to this call with the JSON text "Y" until it is cleared. Clearing
    // it right after the dialog request keeps the override away from everything that follows.
    QCOMPARE(standin_set_answer("main_get_buildin_option", "\"Y\""), 0);
    dialogs()->showServerSettings({});
    standin_clear_answer("main_get_buildin_option");
    QVERIFY(logged(QStringLiteral("showServerSettings refused: the build hides the server settings")));
    // Only visibility is checked: this window has shown dialogs in earlier rows, and one of them
    // may still exist as a hidden child.
    for (auto* w : main_->shell()->findChildren<CustomAlertDialog*>()) QVERIFY(!w->isVisible());
  }
};

// Creates a full application object, which the real windows, mouse clicks and key presses of these
// tests need.
QTEST_MAIN(StartupWiringTest)
#include "tst_startup_wiring.moc"
