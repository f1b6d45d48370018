/*
 * Connects the windows to dialogs and hooks that other code looks up in the instance's registry.
 * installWiring works out the window kind and registers the callables that kind gets, while
 * wiringEntries lists what each kind needs, with a check that tells whether it is in place. The
 * callables hold a pointer to the instance and look up the core, the session object and the dialog
 * layer when they are called, so they can be registered before those exist. The instance therefore
 * has to outlive them.
 */
#include "startup/wiring.h"

#include <QDebug>
#include <stdexcept>

#include "common/settings_pages.h"
#include "common/shared_state.h"
#include "dialogs/connect_dialogs.h"
#include "dialogs/dialog_kit.h"
#include "dialogs/in_session_dialogs_impl.h"
#include "dialogs/security_dialogs.h"
#include "dialogs/server_settings_dialog.h"
#include "dialogs/two_factor_dialogs.h"
#include "home/login_dialogs.h"
#include "instance/app_instance.h"
#include "instance/platform_ffi.h"
#include "models/ffi.h"
#include "models/server_model.h"
#include "models/session_ui.h"
#include "models/user_model.h"
#include "session/in_session_dialogs.h"
#include "session/remote_page.h"
#include "session/session_dialogs.h"
#include "settings/desktop_setting_page.h"
#include "settings/option_controls.h"
#include "transfer/file_manager_page.h"
#include "transfer/port_forward_page.h"
#include "transfer/terminal_page.h"
#include "common/translate.h"
#include "windows/desktop_tab_controller.h"
#include "windows/instance_env.h"
#include "windows/main_window_handler.h"
#include "windows/tab_audit.h"
#include "windows/window_type.h"

namespace kestrune::startup {

namespace {

using K = WiredKind;
using settings::SettingsDialogs;

// True only for the exact value "Y". An unbound core or a failed read counts as the option being
// off.
bool builtin(AppInstance& app, const char* key) {
  if (!app.platformFFI().isBound()) return false;
  try {
    return app.platformFFI().bind().mainGetBuildinOption(QString::fromLatin1(key)) == QLatin1String("Y");
  } catch (const std::exception& e) {
    qWarning().noquote() << QStringLiteral("main_get_buildin_option failed: ") + QString::fromUtf8(e.what());
    return false;
  }
}

// The dialogs of a settings page open in the main window over its dialog layer, and only
// while the build shows that page.
std::optional<DialogsEnv> settingsDialogsEnv(AppInstance& app, const char* dialog, SettingsTabKey page) {
  // Logs the reason and gives the empty result, so a caller just returns. The callback it was
  // handed is then dropped without being run.
  auto refuse = [dialog](const QString& why) {
    qWarning().noquote() << QString::fromLatin1(dialog) + QStringLiteral(" refused: ") + why;
    return std::nullopt;
  };
  // The first failed check decides the logged reason: a remote window is refused for its kind even
  // if it has no dialog layer either.
  if (wiredKindOf(app) != K::main) return refuse(QStringLiteral("it opens in the main window only"));
  if (!app.shell() || !app.overlay) return refuse(QStringLiteral("the window has no dialog layer"));
  if (!DesktopSettingPage::tabKeys(app).contains(page)) return refuse(QStringLiteral("its settings page is not shown"));
  if (!app.platformFFI().isBound()) return refuse(QStringLiteral("the native core is not bound"));
  return dialogsEnvFor(app);
}

// The login dialog over the window, for the pages that need an account.
std::shared_ptr<AccountDialogs> makeAccountDialogs(AppInstance& app) {
  // The environment is built anew for each dialog, so a session object created or replaced after
  // registration is the one used.
  AppInstance* a = &app;
  auto env = [a]() -> std::optional<LoginDialogEnv> {
    if (!a->globalFFI || !a->platformFFI().isBound()) {
      qWarning().noquote() << "The login dialog needs the native core";
      return std::nullopt;
    }
    LoginDialogEnv e;
    e.user = a->globalFFI->userModel;
    e.bridge = &a->platformFFI().bind();
    e.dialogs = &windowDialogManager(*a);
    e.translate = [a](const QString& key) { return translate(*a, key); };
    e.openUrl = accountUiFor(*a).openUrl;
    return e;
  };
  auto dialogs = std::make_shared<AccountDialogs>();
  // Without an environment the future is ready at once with an empty value, so a waiting caller
  // continues instead of hanging.
  dialogs->loginDialog = [env]() -> Future<std::optional<bool>> {
    const auto e = env();
    if (!e) return Future<std::optional<bool>>::ready(std::nullopt);
    return loginDialog(*e);
  };
  dialogs->logOutConfirmDialog = [env] {
    if (const auto e = env()) logOutConfirmDialog(*e);
  };
  return dialogs;
}

// Tests registration alone, not whether the registered object's members are filled. Entries that
// depend on particular callables use their own check instead.
template <class T>
auto has(const QString& tag = QString()) {
  return [tag](AppInstance& app) { return app.registry().isRegistered<T>(tag); };
}

// Every tab of the window's controller passes the check.
std::function<bool(AppInstance&)> everyTab(std::function<bool(AppInstance&, const QString& key)> check) {
  // A missing controller or an empty tab list fails, since a loop over no tabs would otherwise
  // pass without having checked anything. With two tabs of which one fails the check, the result
  // is false.
  return [check](AppInstance& app) {
    auto tabs = app.registry().tryFind<DesktopTabController>();
    if (!tabs || tabs->length() == 0) return false;
    for (const TabInfo& t : tabs->state().tabs)
      if (!check(app, t.key)) return false;
    return true;
  };
}

}  // namespace

// The launch window type wins over the desktop role: a RemoteDesktop launch gives remote whatever
// the role says. A type without a case here falls through to the role.
WiredKind wiredKindOf(const AppInstance& app) {
  if (app.kLaunchWindowType) {
    switch (*app.kLaunchWindowType) {
      case WindowType::RemoteDesktop: return K::remote;
      case WindowType::ViewCamera: return K::camera;
      case WindowType::FileTransfer: return K::fileTransfer;
      case WindowType::PortForward: return K::portForward;
      case WindowType::Terminal: return K::terminal;
      default: break;
    }
  }
  if (app.desktopRole == DesktopType::cm) return K::cm;
  if (app.desktopRole == DesktopType::main) return K::main;
  // The installer is the one window start-up gives no role.
  return K::install;
}

// The switch has no default, so a compiler can warn when a new kind is left without a name. The
// empty string after it covers values outside the enumeration.
QString wiredKindName(WiredKind kind) {
  switch (kind) {
    case K::main: return QStringLiteral("main");
    case K::remote: return QStringLiteral("remote");
    case K::camera: return QStringLiteral("camera");
    case K::fileTransfer: return QStringLiteral("file transfer");
    case K::portForward: return QStringLiteral("port forward");
    case K::terminal: return QStringLiteral("terminal");
    case K::cm: return QStringLiteral("connection manager");
    case K::install: return QStringLiteral("installer");
  }
  return {};
}

// Kept by hand: a new kind has to be added here as well as to the switches above.
QList<WiredKind> allWiredKinds() {
  return {K::main, K::remote, K::camera, K::fileTransfer, K::portForward, K::terminal, K::cm, K::install};
}

// Each callable repeats the page and window checks when it is invoked, so a settings page hidden
// after registration also closes off its dialogs.
std::shared_ptr<settings::SettingsDialogs> makeSettingsDialogs(AppInstance& app) {
  AppInstance* a = &app;
  // Shared by the dialogs of the Security page. The name passed in serves only the log line of a
  // refusal.
  auto security = [a](const char* name) { return settingsDialogsEnv(*a, name, SettingsTabKey::safety); };
  auto d = std::make_shared<SettingsDialogs>();
  d->showServerSettings = [a](std::function<void()> done) {
    auto env = settingsDialogsEnv(*a, "showServerSettings", SettingsTabKey::network);
    if (!env) return;
    // A second condition on top of the page check: the Network page may be shown while this one
    // dialog is hidden by the build.
    if (builtin(*a, "hide-server-settings")) {
      qWarning().noquote() << "showServerSettings refused: the build hides the server settings";
      return;
    }
    (void)showServerSettings(*env, std::move(done));
  };
  d->changeWhiteList = [security](std::function<void()> done) {
    if (auto env = security("changeWhiteList")) (void)changeWhiteList(*env, std::move(done));
  };
  d->changeUnlockPinDialog = [security](const QString& pin, std::function<void()> done) {
    if (auto env = security("changeUnlockPinDialog")) (void)changeUnlockPinDialog(*env, pin, std::move(done));
  };
  d->change2fa = [security](std::function<void()> done) {
    if (auto env = security("change2fa")) (void)change2fa(*env, std::move(done));
  };
  d->changeBot = [security](std::function<void()> done) {
    if (auto env = security("changeBot")) (void)changeBot(*env, std::move(done));
  };
  d->manageTrustedDeviceDialog = [security] {
    if (auto env = security("manageTrustedDeviceDialog")) (void)manageTrustedDeviceDialog(*env);
  };
  d->changeIdDialog = [security] {
    if (auto env = security("changeIdDialog")) (void)changeIdDialog(*env);
  };
  d->setPasswordDialog = [security](std::function<void()> notEmpty) {
    if (auto env = security("setPasswordDialog")) (void)setPasswordDialog(*env, std::move(notEmpty));
  };
  d->commonConfirmDialog = [security](const QString& text, std::function<void()> onOk) {
    // This dialog takes the dialog manager itself rather than the environment, so a null manager
    // has to be ruled out before it is dereferenced.
    if (auto env = security("CommonConfirmDialog"); env && env->dm)
      (void)CommonConfirmDialog(*env->dm, env->tr(text), std::move(onOk));
  };
  // The lock card of the Security and of the Network page asks for it.
  d->checkUnlockPinDialog = [a](const QString& pin, std::function<void()> onUnlocked) {
    // The caller does not say which page is locked, so the request passes if either page is shown.
    // With Network shown it is checked against Network; with Network hidden it is checked against
    // Security, and refused if that is hidden too.
    const bool network = DesktopSettingPage::tabKeys(*a).contains(SettingsTabKey::network);
    auto env = settingsDialogsEnv(*a, "checkUnlockPinDialog", network ? SettingsTabKey::network : SettingsTabKey::safety);
    if (env) (void)checkUnlockPinDialog(*env, pin, std::move(onUnlocked));
  };
  return d;
}

// Returns a borrowed pointer that belongs to the page, so it must not be kept past the page's
// life. The result is null for a null page, for a page of another type, and for a terminal page
// that has no session.
FFI* sessionOfPage(QWidget* page) {
  if (!page) return nullptr;
  if (auto* p = qobject_cast<RemotePage*>(page)) return &p->ffi();
  if (auto* p = qobject_cast<FileManagerPage*>(page)) return &p->ffi();
  if (auto* p = qobject_cast<PortForwardPage*>(page)) return &p->ffi();
  if (auto* p = qobject_cast<TerminalPage*>(page)) return p->ffi();
  return nullptr;
}

std::shared_ptr<TabAuditHook> makeTabAuditHook() {
  auto hook = std::make_shared<TabAuditHook>();
  // The first tab with the key decides. Both failures throw directly from the call rather than
  // through the returned future, so a caller has to guard the call itself.
  hook->show = [](const QString& key, DesktopTabController& controller) -> Future<bool> {
    for (const TabInfo& t : controller.state().tabs) {
      if (t.key != key) continue;
      FFI* ffi = sessionOfPage(t.page);
      SessionUi* ui = ffi ? ffi->ui() : nullptr;
      // Covers both a page without a session and a session whose dialogs are not set yet.
      if (!ui) throw std::runtime_error("the tab " + key.toStdString() + " holds no session");
      return ui->showConnEndAuditDialogCloseCanceled(QString(), QString(), QString());
    }
    throw std::runtime_error("no tab " + key.toStdString());
  };
  return hook;
}

// Needs the launch window type and the desktop role to be set already, because the kind is read
// once at the top. Run earlier, a main window would be taken for the installer and get no settings
// dialogs.
void installWiring(AppInstance& app) {
  const WiredKind kind = wiredKindOf(app);
  Registry& r = app.registry();
  // Session message boxes and the toolbar open these dialogs.
  r.put<InSessionDialogs>(makeInSessionDialogs(), true);
  // Sessions of every window ask for passwords and two-factor codes.
  installConnectDialogs(r);
  r.put<AccountDialogs>(makeAccountDialogs(app), true);
  // The main window opens Settings; the pages find their tabs through this.
  installSettingsPages(app);
  if (kind == K::main) r.put<SettingsDialogs>(makeSettingsDialogs(app), true);
  // Port-forward windows are left out, in line with the TabAuditHook entry in wiringEntries.
  if (kind == K::remote || kind == K::camera || kind == K::fileTransfer || kind == K::terminal)
    r.put<TabAuditHook>(makeTabAuditHook(), true);
}

// Each entry holds a name, the kinds that need it and a check on the instance. The kinds can be
// fewer than those that get the object: installWiring registers AccountDialogs in every window,
// yet just three kinds are listed as needing it. A check is meaningful for a window of a listed
// kind, and the per-tab ones can pass only once that window has tabs.
std::vector<WiringEntry> wiringEntries() {
  const QList<WiredKind> sessions{K::remote, K::camera, K::fileTransfer, K::portForward, K::terminal};
  // All ten callables must be set; one empty member fails the whole entry. A callable added to
  // SettingsDialogs has to be added here too, or its absence goes unnoticed.
  auto settingsDialogsFilled = [](AppInstance& app) {
    auto d = app.registry().tryFind<SettingsDialogs>();
    return d && d->showServerSettings && d->changeWhiteList && d->changeUnlockPinDialog && d->change2fa &&
           d->changeBot && d->manageTrustedDeviceDialog && d->changeIdDialog && d->setPasswordDialog &&
           d->commonConfirmDialog && d->checkUnlockPinDialog;
  };
  return {
      {QStringLiteral("SettingsDialogs"), {K::main}, settingsDialogsFilled},
      {QStringLiteral("SettingsPages"), {K::main}, has<SettingsPages>()},
      {QStringLiteral("MainSettingsTab"), {K::main}, has<MainSettingsTab>()},
      {QStringLiteral("MainWindowHooks"), {K::main},
       [](AppInstance& app) {
         // Registration is not enough here: the object may exist before its callbacks are
         // assigned.
         auto h = app.registry().tryFind<MainWindowHooks>();
         return h && h->refreshCurrentUser && h->rebuild;
       }},
      {QStringLiteral("stop-service"), {K::main}, has<Obs<bool>>(QStringLiteral("stop-service"))},
      {QStringLiteral("AccountDialogs"), {K::main, K::remote, K::camera},
       [](AppInstance& app) {
         auto d = app.registry().tryFind<AccountDialogs>();
         return d && d->loginDialog && d->logOutConfirmDialog;
       }},
      {QStringLiteral("InSessionDialogs"), {K::remote, K::camera}, has<InSessionDialogs>()},
      {QStringLiteral("ConnectDialogsHook"), sessions,
       [](AppInstance& app) {
         auto h = app.registry().tryFind<ConnectDialogsHook>();
         return h && h->open;
       }},
      {QStringLiteral("TabAuditHook"), {K::remote, K::camera, K::fileTransfer, K::terminal},
       [](AppInstance& app) {
         auto h = app.registry().tryFind<TabAuditHook>();
         return h && h->show;
       }},
      {QStringLiteral("DesktopTabController"), {K::main, K::remote, K::camera, K::fileTransfer, K::portForward,
                                                K::terminal, K::cm},
       has<DesktopTabController>()},
      {QStringLiteral("RemoteCountState"), {K::remote, K::camera}, has<Obs<int>>(RemoteCountState::tag())},
      {QStringLiteral("UnreadChatCountState"), {K::remote, K::camera},
       everyTab([](AppInstance& app, const QString& key) {
         // The state is registered per tab under a tag made from the tab's key, so one tab without
         // its counter fails the entry for the window.
         return app.registry().isRegistered<Obs<int>>(UnreadChatCountState::tag(key));
       })},
      {QStringLiteral("ConnectionTypeState"), {K::remote, K::camera},
       everyTab([](AppInstance& app, const QString& key) {
         return app.registry().isRegistered<ConnectionType>(ConnectionTypeState::tag(key));
       })},
      // The main window's session object shows its boxes and takes the links other processes hand over.
      {QStringLiteral("MainSessionUi"), {K::main}, hasMainSessionUi},
      {QStringLiteral("session object's dialogs"), {K::cm}, [](AppInstance& app) { return app.globalFFI && app.globalFFI->ui(); }},
      {QStringLiteral("CmWindowHooks"), {K::cm},
       [](AppInstance& app) { return app.globalFFI && app.globalFFI->serverModel->isCm(); }},
  };
}

}  // namespace kestrune::startup
