/*
 * Holds the chat messages and the server's connection list, each pruned in place by key. Starting
 * the service goes through the owning session object, whose event listener is updated before the
 * core is asked to start.
 */
#include "models/neighbour_models.h"

#include "bridge/kestrune_impl.h"
#include "models/ffi.h"
#include "models/ffi_model.h"
#include "runtime/task.h"

namespace kestrune {

ChatModel::ChatModel(FFI* parent) : QObject(parent), parent_(parent) {}
models::ServerModel::ServerModel(FFI* parent) : QObject(parent), parent_(parent) {}

void ChatModel::resetClientMode() {
  messages.erase(std::remove_if(messages.begin(), messages.end(),
                                [](const Message& m) { return m.connId == clientModeID; }),
                 messages.end());
}

void ChatModel::receive(int connId, const QString& text) { messages.append({connId, text}); }

Future<void> models::ServerModel::startService() {
  isStart.set(true);
  // The flag is already true here, so a model without an owner counts as started although no
  // service was asked for.
  if (!parent_) return Future<void>::ready();
  parent_->ffiModel->updateEventListener(parent_->sessionId, QString());
  return parent_->bridge().mainStartService();
}

void models::ServerModel::onClientRemove(const nlohmann::json& e) {
  auto it = e.find("id");
  if (it == e.end()) return;
  // An entry without an id reads as null and therefore stays unless the event's id is null too.
  connections.erase(std::remove_if(connections.begin(), connections.end(),
                                   [&](const nlohmann::json& c) { return c.value("id", nlohmann::json()) == *it; }),
                    connections.end());
}



}  // namespace kestrune
