/*
 * Builds the window's platform objects on demand and connects them to its host. windowUtil and
 * wakelockManager look in the app's registry first and put a new object there when none is found.
 * The two custom-scale functions chain futures: the option text becomes a percent, and the percent
 * becomes a scale.
 */
#include "platform/window_platform.h"

#include <stdexcept>

#include "bridge/kestrune_impl.h"
#include "common/options.h"
#include "platform/custom_scale.h"
#include "instance/app_instance.h"

namespace kestrune {

Future<QVariant> HostMethodChannel::invokeMethod(const QString& method, const QVariant& argument) {
  Promise<QVariant> p;
  host_.invoke(method, argument, [p](bool ok, const QVariant& value) {
    // On failure value holds the reason, which becomes the text of a runtime_error.
    if (ok)
      p.resolve(value);
    else
      p.reject(std::make_exception_ptr(std::runtime_error(value.toString().toStdString())));
  });
  return p.future();
}

KrPlatformChannel& windowUtil(AppInstance& app) {
  auto c = app.registry().tryFind<KrPlatformChannel>();
  if (!c)
    c = app.registry().put(
        std::make_shared<KrPlatformChannel>(std::make_shared<HostMethodChannel>(app.host().hostChannel())), true);
  return *c;
}

WakelockManager& wakelockManager(AppInstance& app) {
  auto m = app.registry().tryFind<WakelockManager>();
  if (!m) {
    // The stored callbacks keep this pointer, so the app must outlive the manager.
    AppInstance* a = &app;
    m = app.registry().put(
        std::make_shared<WakelockManager>(
            [a] { return mainGetLocalBoolOptionSync(*a, QStringLiteral("keep-awake-during-outgoing-sessions")); },
            [a](bool on) {
              // Acquire and release must use the same name, so it is built from the window id:
              // window 3 gives "window-3".
              const QString holder = QStringLiteral("window-") + QString::number(a->windowId());
              if (on)
                a->host().wakeLock().acquire(holder);
              else
                a->host().wakeLock().release(holder);
            }),
        true);
  }
  return *m;
}

Future<int> getSessionCustomScalePercent(KestruneImpl& bridge, const QUuid& sessionId) {
  Promise<int> p;
  bridge.sessionGetUiOption(sessionId).then([p](const Future<std::optional<QString>>& f) {
    // A failed read is passed on here, because get() would rethrow it inside the continuation and
    // leave p pending.
    if (f.hasError()) return void(p.reject(f.error()));
    p.resolve(parseCustomScalePercent(f.get()));
  });
  return p.future();
}

Future<double> getSessionCustomScale(KestruneImpl& bridge, const QUuid& sessionId) {
  Promise<double> p;
  getSessionCustomScalePercent(bridge, sessionId).then([p](const Future<int>& f) {
    if (f.hasError()) return void(p.reject(f.error()));
    p.resolve(percentToScale(f.get()));
  });
  return p.future();
}

}  // namespace kestrune
