// Result decoders: each takes one payload and gives the typed value or throws TypeError.
// The reply rule reads the arrays the core posts for async and stream calls.
#pragma once
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "bridge/bridge_error.h"
#include "bridge/event_to_ui.h"
#include "bridge/wire_value.h"

namespace kestrune::decode {

void unit(const WireValue& v);
QString String(const WireValue& v);
std::optional<QString> optString(const WireValue& v);
bool Bool(const WireValue& v);
std::optional<bool> optBool(const WireValue& v);
int32_t i32(const WireValue& v);
int64_t i64(const WireValue& v);
uint64_t usize(const WireValue& v);
std::optional<int32_t> optI32(const WireValue& v);
double f64(const WireValue& v);
QStringList StringList(const WireValue& v);
std::optional<QList<int32_t>> optInt32List(const WireValue& v);
EventToUI eventToUi(const WireValue& v);

// What one reply says.
enum class ReplyAction { Value, End };
struct Reply {
  ReplyAction action;
  const WireValue* value = nullptr;  // the payload of a value reply (inside the message)
};

// Reads a reply array: value (action 0), end of stream (action 2); throws BridgeError for
// action 1, TypeError for a malformed reply, std::runtime_error for an unknown action.
Reply readReply(const WireValue& message);

// Reads a sync return [payload, success]: the payload when the flag is true; BridgeError
// "EXECUTE_SYNC" with the payload text when it is false; TypeError when malformed.
const WireValue& readSyncReturn(const WireValue& message);

}  // namespace kestrune::decode
