/*
 * Service start-up runs in a fixed order: the running flag, the event callback, then the core's
 * start call. The callback hands each event to the session object's dispatcher, and the native-UI
 * handler logs the action it is given.
 */
#include "startup/neighbours/global_models.h"

#include <QDebug>
#include <QPointer>

#include "models/ffi.h"
#include "models/ffi_model.h"
#include "startup/app_instance.h"

namespace kestrune {

void PeerTabModel::setShiftDown(bool down) {
  if (down == shiftDown_) return;
  shiftDown_ = down;
  if (multiSelectionMode) emit changed();
}

Future<void> ServerModel::startService() { return runStartService(); }

Task<void> ServerModel::runStartService() {
  isStart.set(true);
  // Installed before the core starts, so events raised during the start already reach the
  // dispatcher.
  if (app_.globalFFI) updateEventListener(app_, *app_.globalFFI);
  co_await app_.platformFFI().bind().mainStartService();
}

Future<void> NativeUiHandler::onEvent(const GlobalEvent& event) {
  auto it = event.find("action");
  QString action = it != event.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
  qInfo().noquote() << QStringLiteral("native_ui event: ") + action;
  return Future<void>::ready();
}

void updateEventListener(AppInstance& app, FFI& ffi) {
  // QPointer turns null when the session object is destroyed; later events then finish without
  // being handled.
  QPointer<FFI> target(&ffi);
  app.platformFFI().setEventCallback([target](const GlobalEvent& e) -> Future<void> {
    if (!target) return Future<void>::ready();
    return target->ffiModel->handleEvent(e);
  });
}

}  // namespace kestrune
