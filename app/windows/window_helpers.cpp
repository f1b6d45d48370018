/*
 * Carries out operations that span windows by sending them through the manager's window hub, where
 * id 0 is the main window. Calls made only for their effect pass an empty reply handler, while the
 * mouse bump waits for its answer. Shutdown begins once the active set is empty: sub-windows close
 * first, then the main window, and then the host is asked to terminate again and again. The
 * measured home size lives in the instance registry, so its writer and its readers share one
 * object.
 */
#include "windows/window_helpers.h"

#include <QDebug>
#include <QTimer>
#include <QVariantMap>

#include "instance/app_instance.h"
#include "platform/kr_platform_channel.h"
#include "windows/desktop_tab_controller.h"
#include "windows/multi_window_manager.h"
#include "windows/window_positions.h"

namespace kestrune {

namespace {
void log(const QString& line) { qInfo().noquote() << line; }
}  // namespace

QString activeSetText(const QList<int>& ids) {
  QStringList parts;
  for (int id : ids) parts << QString::number(id);
  return QStringLiteral("{") + parts.join(QStringLiteral(", ")) + QStringLiteral("}");
}

Task<void> windowOnTop(KestruneMultiWindowManager& manager, std::optional<int> windowId) {
  log(QStringLiteral("Bring window '%1' on top")
          .arg(windowId ? QString::number(*windowId) : QStringLiteral("null")));
  const WindowHub& hub = manager.hub();
  if (!windowId) {
    if (hub.isMinimized(0)) hub.restore(0);
    hub.show(0);
    hub.focus(0);
    co_await manager.registerActiveWindow(0);
    co_return;
  }
  // A minimised window comes back as well: the user asked to see that peer.
  if (hub.isMinimized(*windowId)) hub.restore(*windowId);
  hub.focus(*windowId);
  hub.show(*windowId);
  // This path does not register the window as active itself; it reports the id to window 0 through
  // "show".
  hub.invoke(0, QStringLiteral("show"), QVariantMap{{QStringLiteral("id"), *windowId}}, manager.ownWindowId(),
             [](bool, const QVariant&) {});
}

Task<void> onActiveWindowChanged(KestruneMultiWindowManager& manager) {
  log(QStringLiteral("[MultiWindowHandler] active window changed: ") + activeSetText(manager.activeWindows()));
  if (!manager.activeWindows().isEmpty()) co_return;
  // A failure while closing sub-windows is logged and swallowed, so the shutdown below still runs.
  try {
    co_await manager.closeAllSubWindows();
  } catch (const std::exception& e) {
    log(QStringLiteral("Failed to close sub windows: ") + QString::fromUtf8(e.what()));
  }
  log(QStringLiteral("Start closing Kestrune..."));
  const HostServices& host = manager.host();
  // Close prevention is lifted before the close, which could otherwise be held back.
  host.windowHub().setPreventClose(0, false);
  host.windowHub().close(0);
  // Not parented: the main window and its instance may be gone before the host ends.
  auto* timer = new QTimer;
  timer->setInterval(30);
  // The callback keeps the channel's address and not the manager, so the channel has to outlive
  // the timer.
  const HostChannel* channel = &host.hostChannel();
  auto terminate = [channel] {
    channel->invoke(QStringLiteral("terminate"), QVariant(), [](bool, const QVariant&) {});
  };
  QObject::connect(timer, &QTimer::timeout, terminate);
  // The first request goes out at once and the timer repeats it; nothing here stops the timer.
  terminate();
  timer->start();
}

namespace {
Task<MultiWindowCallResult> askBumpMouse(KestruneMultiWindowManager& manager, int dx, int dy) {
  return manager.call(WindowType::Main, QStringLiteral("bump_mouse"),
                      QVariantMap{{QStringLiteral("dx"), dx}, {QStringLiteral("dy"), dy}});
}
}  // namespace

Task<bool> bumpMouseInMain(KestruneMultiWindowManager& manager, int dx, int dy) {
  const MultiWindowCallResult r = co_await askBumpMouse(manager, dx, dy);
  co_return r.value && bumpMouseMoved(*r.value);
}

namespace {
struct IncomingOnlyHomeSize {
  QSize size{280, 300};
};
}  // namespace

QSize& imcomingOnlyHomeSize(AppInstance& app) {
  auto found = app.registry().tryFind<IncomingOnlyHomeSize>();
  // The default is stored on first use, so the returned reference points into the registry's
  // object and is valid only while that object lives.
  if (!found) found = app.registry().put(std::make_shared<IncomingOnlyHomeSize>(), true);
  return found->size;
}

QSize getIncomingOnlyHomeSize(AppInstance& app) { return incomingOnlyHomeSize(imcomingOnlyHomeSize(app)); }

QSize getIncomingOnlySettingsSize() { return incomingOnlySettingsSize(); }

bool isInHomePage(AppInstance& app) {
  // The window's tab controller, registered by its tab page (the main window's tab 0 is home).
  const auto tabs = app.registry().tryFind<DesktopTabController>();
  // The length is checked as well, because an empty controller may still report index 0 as
  // selected.
  return tabs && tabs->length() > 0 && tabs->state().selected == 0;
}

void reloadAllWindows(KestruneMultiWindowManager& manager, const std::function<void()>& rebuildCurrent) {
  if (rebuildCurrent) rebuildCurrent();
  invokeAllSubWindows(manager, QStringLiteral("rebuild"));
}

void invokeAllSubWindows(KestruneMultiWindowManager& manager, const QString& method, const QVariant& arg) {
  const WindowHub& hub = manager.hub();
  for (int id : hub.subWindowIds()) hub.invoke(id, method, arg, manager.ownWindowId(), [](bool, const QVariant&) {});
}

}  // namespace kestrune
