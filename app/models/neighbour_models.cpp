#include "models/neighbour_models.h"

#include "bridge/kestrune_impl.h"
#include "models/ffi.h"
#include "models/ffi_model.h"
#include "runtime/task.h"

namespace kestrune {

ChatModel::ChatModel(FFI* parent) : QObject(parent), parent_(parent) {}

void ChatModel::resetClientMode() {
  messages.erase(std::remove_if(messages.begin(), messages.end(),
                                [](const Message& m) { return m.connId == clientModeID; }),
                 messages.end());
}

void ChatModel::receive(int connId, const QString& text) { messages.append({connId, text}); }

void models::PeerTabModel::setShiftDown(bool down) {
  if (down == shiftDown_) return;
  shiftDown_ = down;
  if (multiSelectionMode) emit changed();
}

}  // namespace kestrune
