#include "startup/startup.h"

#include <QDebug>
#include <QGuiApplication>
#include <QScreen>
#include <QVariantMap>
#include <QWidget>
#include <stdexcept>

#include "cm/connection_manager.h"
#include "instance/app_instance.h"
#include "startup/launch_args.h"
#include "models/ffi.h"
#include "models/ffi_model.h"
#include "models/session_ui.h"
#include "instance/global_models.h"
#include "common/native_ui_handler.h"
#include "instance/platform_ffi.h"
#include "startup/roots.h"
#include "install/install_page.h"
#include "instance/state_global.h"
#include "windows/instance_env.h"
#include "common/translate.h"
#include "models/ab_model.h"
#include "models/group_model.h"
#include "models/user_model.h"
#include "common/theme_controller.h"
#include "common/translate.h"
#include "settings/desktop_setting_page.h"
#include "windows/connect.h"
#include "windows/desktop_tab_controller.h"
#include "windows/instance_windows.h"
#include "windows/links.h"
#include "windows/main_window_handler.h"
#include "windows/tab_window.h"
#include "session/remote_screen.h"
#include "session/session_dialogs.h"
#include "transfer/transfer_pages.h"
#include "transfer/file_manager_page.h"
#include "startup/window_roots.h"
#include "startup/wiring.h"
#include "windows/window_helpers.h"
#include "windows/window_names.h"
#include "windows/window_positions.h"
#include "kestrune/log_redaction.h"
#include "windows/windows_core.h"

namespace kestrune::startup {

namespace {

QString what(const std::exception& e) { return QString::fromUtf8(e.what()); }

// A step that reaches the core: its failure is logged and start-up goes on, so the window
// still opens without a working core.
template <class F>
void guarded(const char* step, F&& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    qWarning().noquote() << QString::fromLatin1(step) + QStringLiteral(" failed: ") + what(e);
  }
}

// Logs the failure of a call that start-up does not wait for.
template <class T>
void logFailure(const char* step, const Future<T>& f) {
  QString name = QString::fromLatin1(step);
  f.then([name](const Future<T>& done) {
    if (done.hasError())
      qWarning().noquote() << name + QStringLiteral(" failed: ") + QString::fromStdString(done.errorText());
  });
}

const WindowHub& hub(AppInstance& app) { return app.host().windowHub(); }

// Through the session object, which marks the service running and takes the unrouted
// global events first; without a core there is none and the step fails.
Task<void> startService(AppInstance& app) {
  if (!app.globalFFI) throw std::logic_error("The native core is not bound");
  co_await app.globalFFI->serverModel->startService();
}

QString listText(const QStringList& list) { return QLatin1Char('[') + list.join(QStringLiteral(", ")) + QLatin1Char(']'); }

ThemeEnv themeEnv(AppInstance& app) {
  AppInstance* a = &app;
  ThemeEnv env;
  env.getLocalOption = [a](const QString& key) -> QString {
    try {
      return a->platformFFI().bind().mainGetLocalOption(key);
    } catch (const std::exception&) {
      return {};
    }
  };
  env.setLocalOption = [a](const QString& key, const QString& value) {
    return a->platformFFI().bind().mainSetLocalOption(key, value);
  };
  env.changeTheme = [a](const QString& name) { return a->platformFFI().bind().mainChangeTheme(name); };
  env.setWindowTheme = [a](const QString& name) {
    Promise<void> done;
    a->host().hostChannel().invoke(QStringLiteral("setWindowTheme"), QVariantMap{{"themeName", name}},
                                   [done](bool, const QVariant&) { done.resolve(); });
    return done.future();
  };
  env.isMainWindow = [a] { return a->desktopRole == DesktopType::main; };
  env.isCustomClient = [a] { return a->isCustomClient(); };
  env.systemIsDark = [a] { return a->host().systemAppearance().isDark(); };
  env.onSystemChanged = [a](QObject* context, std::function<void(bool)> fn) {
    a->host().systemAppearance().onChanged(context, std::move(fn));
  };
  return env;
}

ThemeController& theme(AppInstance& app) {
  if (!app.theme) app.theme = std::make_shared<ThemeController>(themeEnv(app));
  return *app.theme;
}

ThemeMode currentThemeMode(AppInstance& app) { return theme(app).currentThemeMode(); }

void initGlobalFFI(AppInstance& app) {
  qInfo().noquote() << "_globalFFI init";
  AppInstance* self = &app;
  app.globalModels = std::make_shared<GlobalModels>([self]() -> KestruneImpl* {
    return self->platformFFI().isBound() ? &self->platformFFI().bind() : nullptr;
  });
  PlatformFFI& ffi = app.platformFFI();
  if (!ffi.isBound()) {
    // Without a core there is no session object; the window opens without it.
    qWarning().noquote() << "_globalFFI init failed: the native core is not bound";
    return;
  }
  SessionServices services;
  services.bridge = &ffi.bind();
  PlatformFFI* pf = &ffi;
  services.getRgba = [pf](const QUuid& sid, int64_t display, uint64_t size) -> const uint8_t* {
    auto view = pf->getRgba(sid, int(display), int64_t(size));
    return view ? view->data() : nullptr;
  };
  const WindowHub* h = &app.host().windowHub();
  int own = app.windowId();
  services.invokeWindow = [h, own](int windowId, const QString& method, const QVariant& arg) {
    Promise<QVariant> p;
    h->invoke(windowId, method, arg, own, [p](bool, const QVariant& value) { p.resolve(value); });
    return p.future();
  };
  services.setEventCallback = [pf](std::function<Future<void>(const nlohmann::json&)> callback) {
    pf->setEventCallback(std::move(callback));
  };
  services.registerEventHandler = [pf](const QString& event, const QString& name,
                                       std::function<Future<void>(const nlohmann::json&)> handler) {
    return pf->registerEventHandler(event, name, std::move(handler));
  };
  services.tryHandle = [pf](const nlohmann::json& e) { return pf->tryHandle(e); };
  services.accountUi = accountUiFor(app);
  services.mainWindow = app.desktopRole == DesktopType::main;
  SessionDialogs* mainDialogs = nullptr;
  if (app.desktopRole == DesktopType::main) {
    // The main window's own session events (plugin boxes among them) show in its window.
    auto* dialogs = new SessionDialogs(dialogEnvFor(app), &app);
    dialogs->setWindowKind(SessionWindowKind::main);
    AppInstance* a = &app;
    dialogs->setGlobalFFI([a] { return a->globalFFI.get(); });
    dialogs->setPluginEvents(pluginEventSink(app));
    services.ui = mainDialogs = dialogs;
  }
  app.globalFFI = std::make_shared<FFI>(std::move(services));
  if (mainDialogs) {
    mainDialogs->setFfi(app.globalFFI.get());
    // The main window's events no handler takes (the plugin list among them) go to its
    // session object from the start, not only once the service is started.
    app.globalFFI->ffiModel->updateEventListener(app.globalFFI->sessionId, QString());
  }
  // The own ID, password and connection status matter to the main window and the
  // connection manager; other windows never show them.
  if (app.desktopRole == DesktopType::main || app.desktopRole == DesktopType::cm) app.globalFFI->serverModel->startTicking();
  qInfo().noquote() << "_globalFFI init end";
  app.registry().put<FFI>(app.globalFFI, true);
}

Task<void> themeHandler(AppInstance* app, GlobalEvent event) {
  auto it = event.find("dark");
  if (it == event.end() || it->is_null()) co_return;
  if (!it->is_string()) throw TypeError(std::string("\"dark\" is not a text: ") + it->dump());
  co_await theme(*app).onThemeEvent(QString::fromStdString(it->get<std::string>()));
}

void registerEventHandlers(AppInstance& app) {
  PlatformFFI& ffi = app.platformFFI();
  AppInstance* a = &app;
  if (app.desktopRole != DesktopType::main) {
    ffi.registerEventHandler(QStringLiteral("theme"), QStringLiteral("theme"),
                             [a](const GlobalEvent& e) -> Future<void> { return themeHandler(a, e); });
    ffi.registerEventHandler(QStringLiteral("language"), QStringLiteral("language"), [a](const GlobalEvent&) {
      // This window, then every sub-window, rebuilds in the new language.
      reloadAllWindows(windowManagerOf(*a), [a] { reloadCurrentWindow(a->shell()); });
      return Future<void>::ready();
    });
  }
  ffi.registerEventHandler(QStringLiteral("native_ui"), QStringLiteral("native_ui"),
                           [a](const GlobalEvent& e) {
                             (void)NativeUiHandler::of(a->registry())->onEvent(e);
                             return Future<void>::ready();
                           });
}

QRect screenArea(AppInstance& app) {
  QWidget* shell = app.shell();
  QScreen* s = shell && shell->screen() ? shell->screen() : QGuiApplication::primaryScreen();
  return s ? s->availableGeometry() : QRect(0, 0, 1920, 1080);
}

void placeTopRight(AppInstance& app, int w, int h) {
  QRect area = screenArea(app);
  hub(app).setFrame(app.windowId(), QRectF(area.right() + 1 - w, area.top(), w, h));
}

QString windowName(AppInstance& app) { return kestrune::windowName(app.kLaunchWindowType, app.appName()); }

// What the main window's own session object shows: nothing of a session of its own, but
// the links that other processes hand over ("on_url_scheme_received").
// Message boxes and the plugins' events go to the main window's own dialogs.
class MainSessionUi : public SessionUi {
 public:
  MainSessionUi(KestruneMultiWindowManager& windows, SessionDialogs* dialogs) : windows_(&windows), dialogs_(dialogs) {}
  void showMsgBox(const QString& type, const QString& title, const QString& text, const QString& link,
                  bool hasRetry) override {
    qInfo().noquote() << QStringLiteral("main window message (%1): %2: %3").arg(type, title, text);
    if (dialogs_) dialogs_->showMsgBox(type, title, text, link, hasRetry);
  }
  void showWaitingForImage(const QString&) override {}
  void dismissDialog(const QString& tag) override {
    if (dialogs_) dialogs_->dismissDialog(tag);
  }
  void dismissAllDialogs() override {
    if (dialogs_) dialogs_->dismissAllDialogs();
  }
  void onScreenshot(const QString&) override {}
  void showToast(const QString& text) override { qInfo().noquote() << QStringLiteral("main window notice: ") + text; }
  SessionWindowKind windowKind() const override { return SessionWindowKind::main; }
  void handlePluginEvent(const QString& name, const nlohmann::json& e,
                         std::function<void(const nlohmann::json&)> showBox) override {
    if (dialogs_) dialogs_->handlePluginEvent(name, e, std::move(showBox));
  }

  void onUrlSchemeReceived(const nlohmann::json& e) override {
    if (!windows_) return;
    auto it = e.find("url");
    const QString url = it == e.end() ? QString()
                        : it->is_string() ? QString::fromStdString(it->get<std::string>())
                                          : QString::fromStdString(it->dump());
    KestruneMultiWindowManager* wm = windows_.data();
    UrlSchemeActions actions;
    actions.uriPrefix = [wm] { return wm->core().uriPrefix(); };
    actions.handleUriLink = [wm](const QString& link) { return handleUriLinkString(link, linkActions(*wm), wm); };
    QPointer<KestruneMultiWindowManager> guard(wm);
    actions.closeAllWindows = [guard] {
      if (!guard) return;
      KestruneMultiWindowManager* m = guard.data();
      m->closeAllSubWindows().future().then(m, [guard](const Future<void>&) {
        // The main window goes last; once nothing is shown the application ends.
        if (!guard) return;
        guard->hub().hide(0);
        (void)guard->unregisterActiveWindow(0);
      });
    };
    actions.mainWindowOnTop = [wm] { (void)windowOnTop(*wm); };
    onUrlSchemeText(url, actions, wm);
  }

 private:
  QPointer<KestruneMultiWindowManager> windows_;
  QPointer<SessionDialogs> dialogs_;
};

// A rebuild of the main window (a new language) brings an open Settings tab back where it
// was: at its own tab of the settings, and shown when it was the tab shown.
std::function<void()> keepSettingsTab(AppInstance& app) {
  auto tabs = app.registry().tryFind<DesktopTabController>();
  const int at = tabs ? tabs->indexOf(QStringLiteral("Settings")) : -1;
  if (at < 0) return {};
  const bool shown = tabs->state().selected == at;
  auto selected = app.registry().tryFind<Obs<SettingsTabKey>>(QString::fromLatin1(kSettingPageTabKeyTag));
  const SettingsTabKey page = selected ? selected->get() : SettingsTabKey::general;
  AppInstance* a = &app;
  return [a, shown, page] {
    auto settings = a->registry().tryFind<MainSettingsTab>();
    auto tabs = a->registry().tryFind<DesktopTabController>();
    if (!settings || !settings->onAddSetting || !tabs) return;
    const int before = tabs->state().selected;
    settings->onAddSetting(page);
    if (!shown) tabs->jumpTo(before);
  };
}

}  // namespace

bool hasMainSessionUi(AppInstance& app) {
  return app.globalFFI && dynamic_cast<MainSessionUi*>(app.globalFFI->ui()) != nullptr;
}

int main(AppInstance& app) {
  qInfo().noquote() << QStringLiteral("launch args: ") + listText(redactPasswords(app.kBootArgs));
  LaunchDecision d = decideLaunch(app.kBootArgs);
  if (d.kind == LaunchKind::Error) {
    qWarning().noquote() << QStringLiteral("start-up failed: ") + d.error;
    return 1;
  }
  if (d.kind == LaunchKind::SubWindow || d.kind == LaunchKind::NoWindow) {
    app.kLaunchWindowId = d.windowId;
    app.stateGlobal().windowId = *d.windowId;
    app.kLaunchWindowType = d.windowType;
    app.desktopRole = d.desktopRole;
    app.attachWindow(*d.windowId);
    if (d.kind == LaunchKind::SubWindow) (void)runMultiWindow(app, d.windowArgs, d.appType);
    return 0;
  }
  app.attachWindow(0);
  if (d.kind == LaunchKind::ConnectionManager) {
    qInfo().noquote() << "--cm started";
    app.desktopRole = DesktopType::cm;
    (void)runConnectionManagerScreen(app);
    return 0;
  }
  if (d.kind == LaunchKind::Install) {
    (void)runInstallPage(app);
    return 0;
  }
  app.desktopRole = DesktopType::main;
  // Closing is the tab shell's decision, not the window's.
  hub(app).setPreventClose(app.windowId(), true);
  disableWindowMovable(app, std::nullopt);
  (void)runMainApp(app);
  return 0;
}

Task<void> initEnv(AppInstance& app, QString appType) {
  co_await app.platformFFI().init(appType);
  initGlobalFFI(app);
  registerEventHandlers(app);
  loadToolkitTranslations(app);
  // Every hook and dialog the window's pages look up.
  installWiring(app);
  guarded("updateSystemWindowTheme", [&] { logFailure("updateSystemWindowTheme", theme(app).updateSystemWindowTheme()); });
}

Task<void> runMainApp(AppInstance& app) {
  co_await initEnv(app, QStringLiteral("main"));
  checkUpdate(app);
  PlatformFFI& ffi = app.platformFFI();
  try {
    co_await ffi.bind().mainCheckConnectStatus();
  } catch (const std::exception& e) {
    qWarning().noquote() << QStringLiteral("main_check_connect_status failed: ") + what(e);
  }
  logFailure("startService", Future<void>(startService(app)));
  guarded("plugin_sync_ui", [&] { logFailure("plugin_sync_ui", ffi.bind().pluginSyncUi(QStringLiteral("main"))); });
  guarded("plugin_list_reload", [&] { logFailure("plugin_list_reload", ffi.bind().pluginListReload()); });
  if (FFI* global = app.globalFFI.get()) {
    Future<void> ab = global->abModel->loadCache();
    Future<void> group = global->groupModel->loadCache();
    try {
      co_await ab;
      co_await group;
    } catch (const std::exception& e) {
      qWarning().noquote() << QStringLiteral("loadCache failed: ") + what(e);
    }
    logFailure("refreshCurrentUser", global->userModel->refreshCurrentUser());
  }

  AppInstance* a = &app;
  ThemeMode mode = currentThemeMode(app);
  // The home page installs the main window's handler of the other windows' calls with these.
  auto hooks = std::make_shared<MainWindowHooks>();
  hooks->refreshCurrentUser = [a] {
    if (a->globalFFI) (void)a->globalFFI->userModel->refreshCurrentUser();
  };
  app.registry().put<MainWindowHooks>(hooks, true);
  RefreshWrapper* root =
      runApp(app, windowName(app), [a](QWidget* parent) -> QWidget* { return new App(*a, parent); }, mode);
  QPointer<RefreshWrapper> rootGuard(root);
  if (root) root->setCarry([a] { return keepSettingsTab(*a); });
  hooks->rebuild = [rootGuard] {
    if (rootGuard) rootGuard->rebuild();
  };

  KestruneMultiWindowManager& windows = windowManagerOf(app);
  KestruneMultiWindowManager* wm = &windows;
  windows.registerActiveWindowListener([wm] { return onActiveWindowChanged(*wm).future(); });

  bool onTop = false;
  guarded("main_get_buildin_option", [&] {
    onTop = ffi.bind().mainGetBuildinOption(QStringLiteral("main-window-always-on-top")) == QLatin1String("Y");
  });
  const WindowHub& h = hub(app);
  int id = app.windowId();
  if (onTop) h.setAlwaysOnTop(id, true);
  // No stored frame yet: a first size, centred.
  std::optional<QPoint> centredAt;
  if (QWidget* shell = app.shell(); shell && !shell->testAttribute(Qt::WA_Resized)) {
    h.setSize(id, QSizeF(720, 480));
    h.center(id);
    centredAt = shell->pos();
  }
  try {
    co_await windows.positions().restoreWindowPosition(WindowType::Main);
  } catch (const std::exception& e) {
    qWarning().noquote() << QStringLiteral("restoreWindowPosition failed: ") + what(e);
  }
  // Closing the main window is its tab shell's close sequence: it hides, and the
  // application ends once nothing is shown.
  // Links reaching the running application (a second start forwards its own), and those
  // the connection manager hands over through the core.
  listenUniLinks(windows);
  if (app.globalFFI) {
    auto ui = app.registry().put(std::make_shared<MainSessionUi>(windows, app.findChild<SessionDialogs*>(QString(), Qt::FindDirectChildrenOnly)), true);
    app.globalFFI->setUi(ui.get());
  }
  qInfo().noquote() << QStringLiteral("initialLink: ");  // the platform launches with arguments, not a link
  bool handled = false;
  guarded("handleUriLink", [&] { handled = handleUriLinkArgs(app.kBootArgs, linkActions(windows), &windows); });
  qInfo().noquote() << QStringLiteral("handled by uni links: ") + (handled ? "true" : "false");
  if (handled) {
    h.hide(id);
  } else {
    h.show(id);
    // Shown, the window takes the height its page needs: centred again at that size, unless
    // a stored frame moved it meanwhile.
    if (centredAt && app.shell() && app.shell()->pos() == *centredAt) h.center(id);
    h.focus(id);
    co_await windows.registerActiveWindow(id);
  }
  h.setOpacity(id, 1.0);
  h.setTitle(id, windowName(app));
  bool incomingOnly = false;
  guarded("is_incoming_only", [&] { incomingOnly = ffi.bind().isIncomingOnly(); });
  setResizable(app, !incomingOnly);
}

void checkUpdate(AppInstance& app) {
  if (app.isCustomClient()) return;
  AppInstance* a = &app;
  app.platformFFI().registerEventHandler(
      QStringLiteral("check_software_update_finish"), QStringLiteral("check_software_update_finish"),
      [a](const GlobalEvent& e) {
        auto it = e.find("url");
        if (it != e.end() && it->is_string()) a->stateGlobal().updateUrl.set(QString::fromStdString(it->get<std::string>()));
        return Future<void>::ready();
      });
  delay(1000, &app).then(&app, [a](const Future<void>&) {
    guarded("main_get_software_update_url",
            [&] { logFailure("main_get_software_update_url", a->platformFFI().bind().mainGetSoftwareUpdateUrl()); });
  });
}

Task<void> runMultiWindow(AppInstance& app, nlohmann::ordered_json args, QString appType) {
  co_await initEnv(app, appType);
  QString title = windowName(app);
  int id = app.windowId();
  const WindowHub& h = hub(app);
  h.setTitle(id, title);
  h.setPreventClose(id, true);
  disableWindowMovable(app, app.kLaunchWindowId);

  AppInstance* a = &app;
  KestruneMultiWindowManager& windows = windowManagerOf(app);
  KestruneMultiWindowManager* wm = &windows;
  const WindowType kind = app.kLaunchWindowType.value_or(WindowType::Unknown);
  // The floating panels of a session window start where the user last left them.
  if (kind == WindowType::RemoteDesktop || kind == WindowType::ViewCamera) draggablePositions(app).load();
  RefreshWrapper::Builder screen = [a, wm, kind, args](QWidget* p) -> QWidget* {
    return makeWindowRoot(*a, *wm, kind, args, p);
  };
  // The tabs hold the sessions: a rebuild renews their texts and keeps them.
  runApp(app, title, screen, currentThemeMode(app), true);
  // The tab window hides on close and tells the main window; its title names its peer.
  if (QWidget* shell = app.shell(); shell && !args.contains("screen_rect")) {
    // A session window's frame is kept per peer and display; the others' per kind.
    const bool perPeer = kind == WindowType::RemoteDesktop || kind == WindowType::ViewCamera;
    std::optional<QString> peer;
    if (perPeer && args.contains("id") && args["id"].is_string())
      peer = QString::fromStdString(args["id"].get<std::string>());
    std::optional<int> display;
    if (perPeer && args.contains("display") && args["display"].is_number_integer())
      display = args["display"].get<int>();
    try {
      co_await windows.positions().restoreWindowPosition(kind, id, peer, display);
    } catch (const std::exception& e) {
      qWarning().noquote() << QStringLiteral("restoreWindowPosition failed: ") + what(e);
    }
  }

  bool keepsFrame = (appType == QLatin1String("remote") || appType == QLatin1String("view camera")) &&
                    args.contains("screen_rect");
  if (QWidget* shell = app.shell(); shell && !keepsFrame && !shell->testAttribute(Qt::WA_Resized)) {
    h.setSize(id, QSizeF(800, 560));
    h.center(id);
  }
  h.show(id);
}

Task<void> runConnectionManagerScreen(AppInstance& app) {
  co_await initEnv(app, QStringLiteral("cm"));
  AppInstance* a = &app;
  // Closing the connection manager ends the application, once every connection was asked
  // to close and the session object closed.
  auto page = std::make_shared<QPointer<DesktopServerPage>>();
  auto close = [a, page] {
    Future<void> done = *page ? Future<void>((*page)->onWindowClose()) : Future<void>::ready();
    done.then(a, [a](const Future<void>&) {
      a->host().hostChannel().invoke(QStringLiteral("terminate"), QVariant(), nullptr);
    });
  };
  CmWindow window{[a] { (void)showCmWindow(*a); }, close};
  runApp(app, QString(), [a, page, window](QWidget* p) {
    auto* w = new DesktopServerPage(*a, window, p);
    *page = w;
    return w;
  }, currentThemeMode(app));
  // The window's own title bar is hidden; the title still names it in the task bar.
  hub(app).setTitle(app.windowId(), windowName(app));
  bool hide = false;
  try {
    hide = co_await app.platformFFI().bind().cmGetConfig() == QLatin1String("true");
  } catch (const std::exception& e) {
    qWarning().noquote() << QStringLiteral("cm_get_config failed: ") + what(e);
  }
  if (app.globalFFI) {
    models::CmWindowHooks hooks;
    hooks.show = window.show;
    hooks.hide = [a] { (void)hideCmWindow(*a); };
    hooks.close = close;
    hooks.toFront = [a] {
      if (a->windowManager) (void)windowOnTop(*a->windowManager, std::nullopt);
    };
    hooks.minimize = [a] {
      qInfo().noquote() << "Minimise the connection manager";
      hub(*a).minimize(a->windowId());
    };
    app.globalFFI->serverModel->hideCm = hide;
    app.globalFFI->serverModel->setCmWindow(std::move(hooks));
  }
  hub(app).setPreventClose(app.windowId(), true);
  hub(app).onWindowEvent(app.windowId(), &app, [close](WindowEvent e) {
    if (e == WindowEvent::CloseRequested) close();
  });
  if (hide)
    co_await hideCmWindow(app, true);
  else
    co_await showCmWindow(app, true);
  setResizable(app, false);
  // Links that reach this process go to the core, which hands them to the main window.
  listenUniLinks(windowManagerOf(app), false);
}

Task<void> showCmWindow(AppInstance& app, bool isStartup) {
  const WindowHub& h = hub(app);
  int id = app.windowId();
  if (isStartup) {
    h.setSize(id, QSizeF(kCmWidth, kCmHeight));
    h.setAlwaysOnTop(id, true);
    guarded("main_hide_dock", [&] { app.platformFFI().bind().mainHideDock(); });
    h.show(id);
    h.focus(id);
    h.setOpacity(id, 1.0);
    placeTopRight(app, kCmWidth, kCmHeight);
    app.cmWindowReady = true;
    co_return;
  }
  if (!app.cmWindowReady || h.opacity(id) == 1.0) co_return;
  h.setOpacity(id, 1.0);
  h.focus(id);
  h.minimize(id);
  placeTopRight(app, kCmWidth, kCmHeight);
  // To the front: restore, show and focus.
  h.restore(id);
  h.show(id);
  h.focus(id);
}

Task<void> hideCmWindow(AppInstance& app, bool isStartup) {
  const WindowHub& h = hub(app);
  int id = app.windowId();
  if (isStartup) {
    h.setOpacity(id, 0.0);
    h.setSize(id, QSizeF(kCmWidth, kCmHeight));
    guarded("main_hide_dock", [&] { app.platformFFI().bind().mainHideDock(); });
    h.minimize(id);
    h.hide(id);
    app.cmWindowReady = true;
    co_return;
  }
  if (!app.cmWindowReady || h.opacity(id) == 0.0) co_return;
  h.setOpacity(id, 0.0);
  guarded("main_hide_dock", [&] { app.platformFFI().bind().mainHideDock(); });
  h.minimize(id);
  h.hide(id);
}

Task<void> runInstallPage(AppInstance& app) {
  co_await initEnv(app, QStringLiteral("main"));
  AppInstance* a = &app;
  runApp(app, QString(), [a](QWidget* p) { return InstallPage(*a, p); }, currentThemeMode(app));
  const WindowHub& h = hub(app);
  int id = app.windowId();
  h.setTitle(id, windowName(app));
  // Closing comes to the page, which ends the session object first.
  h.setPreventClose(id, true);
  h.setSize(id, QSizeF(kInstallWidth, kInstallHeight));
  h.center(id);
  h.show(id);
  h.focus(id);
  h.setOpacity(id, 1.0);
  h.center(id);
}

void setResizable(AppInstance& app, bool resizable) { hub(app).setResizable(app.windowId(), resizable); }

void disableWindowMovable(AppInstance& app, std::optional<int> windowId) {
  hub(app).setMovable(windowId.value_or(app.windowId()), false);
}

}  // namespace kestrune::startup
