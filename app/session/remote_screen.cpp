/*
 * Builds the session pages of one window and plugs them into its tabs. Installing the page hooks
 * comes first; when a tab needs its page, the hook turns the tab's JSON arguments into start
 * options, gathers the window's services and environment, constructs a remote or camera page, and
 * attaches a toolbar to it. The other hooks let the tab window query or close a page it knows only
 * as a QWidget. Most callbacks hold the app instance as a plain pointer, so the instance has to
 * outlive the pages and hooks that carry them.
 */
#include "session/remote_screen.h"

#include <QCoreApplication>
#include <QDebug>
#include <QPointer>
#include <stdexcept>

#include "common/shared_state.h"
#include "models/ffi_model.h"
#include "models/session_ui.h"
#include "platform/texture_targets.h"
#include "windows/instance_env.h"
#include "platform/window_platform.h"
#include "instance/state_global.h"
#include "session/camera_page.h"
#include "session/in_session_dialogs.h"
#include "session/remote_page.h"
#include "session/side_events_app.h"
#include "session/toolbar/page_toolbar.h"
#include "instance/app_instance.h"
#include "instance/platform_ffi.h"
#include "windows/instance_windows.h"
#include "windows/multi_window_manager.h"
#include "windows/session_args.h"
#include "windows/tab_window.h"

namespace kestrune {

namespace {

// The window's frame targets live as long as its instance.
PlatformTextureTargets& windowTextures(AppInstance& app) {
  // Created on the first request and found again in the registry afterwards, so pages built in the
  // same window share one set of targets.
  auto t = app.registry().tryFind<PlatformTextureTargets>();
  if (!t) t = app.registry().put(std::make_shared<PlatformTextureTargets>(), true);
  return *t;
}

using RemoteWindows = std::optional<std::pair<QRectF, std::vector<RemoteWindowCoords>>>;

// Both arguments are taken by value so that they stay in the coroutine's frame across the wait.
// The page comes as a shared holder because the callback is made before the page exists; the weak
// pointer inside never keeps the page alive.
Task<RemoteWindows> otherRemoteWindows(QPointer<AppInstance> a, std::shared_ptr<QPointer<RemotePage>> page) {
  if (!a || !*page) co_return std::nullopt;
  const std::vector<nlohmann::json> answers = co_await windowManagerOf(*a).getOtherRemoteWindowCoordsFromMain();
  // Checked again because the app or the page may have been destroyed while the answers were
  // awaited.
  if (!a || !*page) co_return std::nullopt;
  const auto frame = (*page)->pictureScreenRect();
  if (!frame) {
    qDebug().noquote() << "Failed to get frame of window " + QString::number(a->windowId()) + ", it may be hidden";
    co_return std::nullopt;
  }
  std::vector<RemoteWindowCoords> list;
  for (const auto& j : answers) {
    // Decoding is guarded per entry, so one malformed answer costs only itself: with three answers
    // and a bad second one, the list holds the first and the third.
    try {
      list.push_back(RemoteWindowCoords::fromJson(j));
    } catch (const std::exception& e) {
      qDebug().noquote() << "Failed to decode remote window coords: " + QString::fromUtf8(e.what());
    }
  }
  co_return std::make_pair(*frame, std::move(list));
}

}  // namespace

SessionServices windowSessionServices(AppInstance& app) {
  AppInstance* a = &app;
  SessionServices services;
  services.bridge = &app.platformFFI().bind();
  services.getRgba = [a](const QUuid& id, int64_t display, uint64_t size) -> const uint8_t* {
    auto view = a->platformFFI().getRgba(id, int(display), int64_t(size));
    return view ? view->data() : nullptr;
  };
  services.invokeWindow = windowInvoker(app);
  return services;
}

PageEnv windowPageEnv(AppInstance& app, TabWindow* tabs) {
  AppInstance* a = &app;
  PageEnv env;
  env.dialogs = dialogEnvFor(app);
  env.registry = &app.registry();
  env.wakelock = &wakelockManager(app);
  env.windowEvents = [a](QObject* context, std::function<void(WindowEvent)> fn) {
    a->host().windowHub().onWindowEvent(a->windowId(), context, std::move(fn));
  };
  env.setWindowFocused = [a](bool on) { a->stateGlobal().isFocused.set(on); };
  // The window has changed already: only the state follows.
  env.setFullscreen = [a](bool on) { a->stateGlobal().setFullscreen(on, false); };
  env.globalFFI = [a] { return a->globalFFI.get(); };
  env.pluginEvents = pluginEventSink(app);
  env.inSessionDialogs = app.registry().wired<InSessionDialogs>(QStringLiteral("InSessionDialogs"));
  env.audit = auditEnvFor(app);
  if (tabs) {
    // The environment may outlive the tab window, so the selection callback holds it weakly and
    // does nothing once it is gone.
    QPointer<TabWindow> t(tabs);
    env.onSelected = [t](const QString& key) {
      if (t) t->onPageSelected(key);
    };
  }
  return env;
}

// Returns null when the arguments lack a non-empty id or the platform FFI is not bound yet, so
// callers must check the result. The page belongs to the given parent.
RemotePage* buildRemotePage(AppInstance& app, const nlohmann::json& args, const QString& sessionId, QWidget* parent,
                            TabWindow* tabs) {
  const auto peer = textArg(args, "id");
  if (!peer || peer->isEmpty() || !app.platformFFI().isBound()) return nullptr;
  StartOptions o;
  o.password = textArg(args, "password");
  o.forceRelay = boolArg(args, "forceRelay");
  o.switchUuid = textArg(args, "switch_uuid");
  o.isSharedPassword = boolArg(args, "isSharedPassword");
  o.tabWindowId = intArg(args, "tab_window_id");
  o.display = intArg(args, "display");
  o.connToken = textArg(args, "connToken");
  // Non-integer entries are dropped: [0, "x", 2] gives displays 0 and 2. An empty array still sets
  // an empty list, while a missing or non-array value leaves the option untouched.
  if (auto it = args.find("displays"); it != args.end() && it->is_array()) {
    QList<int32_t> list;
    for (const auto& d : *it)
      if (d.is_number_integer()) list.append(d.get<int32_t>());
    o.displays = list;
  }
  std::optional<QUuid> sid;
  // Text that is not a valid UUID parses to a null one, and the page then gets no session id.
  if (QUuid u(sessionId); !u.isNull()) sid = u;

  SessionServices services = windowSessionServices(app);
  services.textures = &windowTextures(app);
  // The page's dispatcher takes the window's global events that no handler takes.
  AppInstance* a = &app;
  services.setEventCallback = [a](std::function<Future<void>(const nlohmann::json&)> callback) {
    a->platformFFI().setEventCallback(std::move(callback));
  };
  PageEnv env = windowPageEnv(app, tabs);

  // Drags that leave the picture continue on the picture of another remote window.
  auto made = std::make_shared<QPointer<RemotePage>>();
  // The environment has to be complete before the page is constructed, so this captures an empty
  // holder that is filled right after construction. A call before that yields nothing.
  env.fetchRemoteWindows = [a, made] { return otherRemoteWindows(a, made); };

  // The window's type decides the kind of page, not the tab's arguments.
  const bool camera = app.kLaunchWindowType == WindowType::ViewCamera;
  RemotePage* page = camera ? new ViewCameraPage(services, *peer, o, sid, parent, env)
                            : new RemotePage(RemotePage::Kind::remote, services, *peer, o, sid, parent, env);
  *made = page;
  wireSideEvents(app, *page);
  // Quitting the application closes the session too.
  QPointer<RemotePage> guard(page);
  // With the page as context object, the connection goes away when the page is destroyed.
  QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, page, [guard] {
    if (guard) guard->closeOnQuit();
  });
  return page;
}

void installRemotePages(AppInstance& app, TabWindow& tabs) {
  AppInstance* a = &app;
  TabWindow::PageHooks hooks;
  TabWindow* controller = &tabs;
  WindowsCore* core = &tabs.manager().core();
  hooks.makeState = [core](const TabWindow::Tab&, QObject* parent) -> QObject* {
    return toolbar::makeTabToolbarState(*core, parent);
  };
  // The toolbar uses the state object that makeState produced for the tab. If no page could be
  // built, the toolbar is skipped and null goes back to the tab window.
  hooks.make = [a, controller](const TabWindow::Tab& tab, QWidget* parent) -> QWidget* {
    RemotePage* page = buildRemotePage(*a, tab.args, tab.sessionId, parent, controller);
    if (page) toolbar::attachPageToolbar(*a, *page, qobject_cast<toolbar::ToolbarState*>(tab.pageState));
    return page;
  };
  hooks.currentDisplay = [](QWidget* page, bool isCamera) {
    auto* p = qobject_cast<RemotePage*>(page);
    // A camera page is also a RemotePage, so the second cast matters only when the caller asks for
    // a camera. A mismatch throws because no display number could stand for "no page".
    if (!p || (isCamera && !qobject_cast<ViewCameraPage*>(page))) throw std::logic_error("not a session page of that kind");
    return p->ffi().ffiModel->pi.currentDisplay;
  };
  hooks.close = [](QWidget* page, bool closeSession) {
    auto* p = qobject_cast<RemotePage*>(page);
    // The returned future is not awaited, so the hook comes back without waiting for the session
    // to finish closing.
    if (p) p->closeSession(closeSession);
  };
  hooks.remoteWindowCoords = [](QWidget* page) {
    auto* p = qobject_cast<RemotePage*>(page);
    const auto c = p ? p->remoteWindowCoords() : std::nullopt;
    // An empty string tells the caller that there is no geometry, either because the widget is no
    // session page or because its picture or displays are not known.
    return c ? QString::fromStdString(c->toJson().dump()) : QString();
  };
  hooks.cachedData = [](QWidget* page) {
    auto* p = qobject_cast<RemotePage*>(page);
    return p ? p->ffi().ffiModel->cachedPeerDataText() : QString();
  };
  tabs.setPageHooks(std::move(hooks));
}

}  // namespace kestrune
