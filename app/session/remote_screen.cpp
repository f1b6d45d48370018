#include "session/remote_screen.h"

#include <QCoreApplication>
#include <QDebug>
#include <QPointer>

#include "models/ffi_model.h"
#include "platform/texture_targets.h"
#include "platform/window_platform.h"
#include "platform/window_platform.h"
#include "session/camera_page.h"
#include "session/remote_page.h"
#include "session/side_events_app.h"
#include "session/toolbar/page_toolbar.h"
#include "startup/app_instance.h"
#include "startup/platform_ffi.h"
#include "windows/tab_window.h"

namespace kestrune {

namespace {

std::optional<QString> textArg(const nlohmann::json& a, const char* k) {
  auto it = a.find(k);
  if (it == a.end() || !it->is_string()) return std::nullopt;
  return QString::fromStdString(it->get<std::string>());
}
std::optional<bool> boolArg(const nlohmann::json& a, const char* k) {
  auto it = a.find(k);
  if (it == a.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}
std::optional<int> intArg(const nlohmann::json& a, const char* k) {
  auto it = a.find(k);
  if (it == a.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<int>();
}

// The window's frame targets live as long as its instance.
PlatformTextureTargets& windowTextures(AppInstance& app) {
  auto t = app.registry().tryFind<PlatformTextureTargets>();
  if (!t) t = app.registry().put(std::make_shared<PlatformTextureTargets>(), true);
  return *t;
}

}  // namespace

RemotePage* buildRemotePage(AppInstance& app, const nlohmann::json& args, const QString& sessionId, QWidget* parent) {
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
  if (auto it = args.find("displays"); it != args.end() && it->is_array()) {
    QList<int32_t> list;
    for (const auto& d : *it)
      if (d.is_number_integer()) list.append(d.get<int32_t>());
    o.displays = list;
  }
  std::optional<QUuid> sid;
  if (QUuid u(sessionId); !u.isNull()) sid = u;

  AppInstance* a = &app;
  SessionServices services;
  services.bridge = &app.platformFFI().bind();
  services.getRgba = [a](const QUuid& id, int64_t display, uint64_t size) -> const uint8_t* {
    auto view = a->platformFFI().getRgba(id, int(display), int64_t(size));
    return view ? view->data() : nullptr;
  };
  services.invokeWindow = [a](int target, const QString& method, const QVariant& arg) {
    Promise<QVariant> p;
    a->host().windowHub().invoke(target, method, arg, a->windowId(), [p](bool ok, const QVariant& v) {
      p.resolve(ok ? v : QVariant());
    });
    return p.future();
  };
  services.textures = &windowTextures(app);

  const bool camera = app.kLaunchWindowType == WindowType::ViewCamera;
  RemotePage* page = camera ? new ViewCameraPage(services, *peer, o, sid, parent)
                            : new RemotePage(services, *peer, o, sid, parent);
  page->setWakelock(&wakelockManager(app));
  wireSideEvents(app, *page);
  // The screen stays awake while the page is open and its window not minimised.
  const QString holder = page->ffi().sessionId.toString(QUuid::WithoutBraces);
  wakelockManager(app).enable(holder);
  app.host().windowHub().onWindowEvent(app.windowId(), page, [a, holder](WindowEvent e) {
    if (e == WindowEvent::Minimized)
      wakelockManager(*a).disable(holder);
    else if (e == WindowEvent::Restored || e == WindowEvent::Maximized)
      wakelockManager(*a).enable(holder);
  });
  // Given back when the tab closes (the window's close hook), not at destruction: the
  // host may be gone by then.
  // Quitting the application closes the session too.
  QPointer<RemotePage> guard(page);
  QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, page, [guard] {
    if (guard) guard->closeSession(true);
  });
  return page;
}

void installRemotePages(AppInstance& app, TabWindow& tabs) {
  AppInstance* a = &app;
  TabWindow::PageHooks hooks;
  hooks.make = [a](const TabWindow::Tab& tab, QWidget* parent) -> QWidget* {
    RemotePage* page = buildRemotePage(*a, tab.args, tab.sessionId, parent);
    if (page) toolbar::attachPageToolbar(*a, *page, tab.toolbarState);
    return page;
  };
  hooks.tabMenu = [a](const TabWindow::Tab& tab, QMenu* menu) {
    toolbar::addToolbarTabMenuEntry(*a, menu, tab.page);
  };
  hooks.close = [a](QWidget* page, bool closeSession) {
    auto* p = qobject_cast<RemotePage*>(page);
    if (!p) return;
    wakelockManager(*a).disable(p->ffi().sessionId.toString(QUuid::WithoutBraces));
    p->closeSession(closeSession);
  };
  hooks.cachedData = [](QWidget* page) {
    auto* p = qobject_cast<RemotePage*>(page);
    return p ? p->ffi().ffiModel->cachedPeerDataText() : QString();
  };
  tabs.setPageHooks(std::move(hooks));
}

}  // namespace kestrune
