/*
 * Starting the service sets isStart, makes FfiModel the receiver of global events and then awaits
 * the core's mainStartService. FfiModel and NativeUiHandler log the events they get and answer
 * with a finished future, so their callers never wait.
 */
#include "startup/neighbours/ffi.h"

#include <QDebug>

#include "startup/app_instance.h"

namespace kestrune {

Future<void> FfiModel::handleEvent(const GlobalEvent& event) {
  auto it = event.find("name");
  // A missing or non-text name logs as empty; get<std::string>() would throw on another JSON type.
  QString name = it != event.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
  qInfo().noquote() << QStringLiteral("Event is not handled in the fixed branch: ") + name;
  return Future<void>::ready();
}

void FfiModel::updateEventListener(const QUuid&, const QString&) {
  FfiModel* self = this;
  // The callback holds a bare pointer, so this model must stay alive for as long as the callback
  // can run.
  parent_.app().platformFFI().setEventCallback([self](const GlobalEvent& e) { return self->handleEvent(e); });
}

void PeerTabModel::setShiftDown(bool down) {
  if (down == shiftDown_) return;
  shiftDown_ = down;
  if (multiSelectionMode) emit changed();
}

Future<void> ServerModel::startService() { return runStartService(); }

Task<void> ServerModel::runStartService() {
  isStart.set(true);
  parent_.ffiModel.updateEventListener(parent_.sessionId, QString());
  co_await parent_.app().platformFFI().bind().mainStartService();
}

FFI::FFI(AppInstance& app, std::optional<QUuid> sid) : sessionId(sid.value_or(QUuid::createUuid())), app_(app) {}

Future<void> NativeUiHandler::onEvent(const GlobalEvent& event) {
  auto it = event.find("action");
  QString action = it != event.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
  qInfo().noquote() << QStringLiteral("native_ui event: ") + action;
  return Future<void>::ready();
}

}  // namespace kestrune
