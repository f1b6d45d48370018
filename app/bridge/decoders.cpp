/*
 * Turns copied wire values into the typed results of native calls. The two envelope readers,
 * readReply and readSyncReturn, come first: they check the whole message, throw BridgeError for a
 * failure the core reports, and otherwise hand out the payload in place. A value decoder then
 * reads that payload. Apart from unit, the decoders do not convert between kinds, so a payload of
 * the wrong kind ends in TypeError.
 */
#include "bridge/decoders.h"

#include <limits>

#include "runtime/errors.h"

namespace kestrune::decode {

namespace {

[[noreturn]] void wrongKind(const char* expected, const WireValue& v) {
  throw TypeError(std::string("Expected ") + expected + ", got " + v.kindName());
}

int64_t integer(const WireValue& v, const char* expected) {
  v.checkReadable();
  if (!v.isInt()) wrongKind(expected, v);
  return v.asInt();
}

}  // namespace

// Takes any payload, since a call without a result has nothing to decode; the envelope reader has
// already refused an unreadable message.
void unit(const WireValue&) {}

QString String(const WireValue& v) {
  v.checkReadable();
  if (!v.isString()) wrongKind("a string", v);
  return QString::fromStdString(v.asString());
}

std::optional<QString> optString(const WireValue& v) {
  if (v.isNull()) return std::nullopt;
  return String(v);
}

bool Bool(const WireValue& v) {
  v.checkReadable();
  if (!v.isBool()) wrongKind("a bool", v);
  return v.asBool();
}

std::optional<bool> optBool(const WireValue& v) {
  if (v.isNull()) return std::nullopt;
  return Bool(v);
}

int32_t i32(const WireValue& v) {
  int64_t x = integer(v, "an integer");
  // Compared at 64 bits, before narrowing: 2147483647 passes, while 2147483648 throws instead of
  // turning negative.
  if (x < std::numeric_limits<int32_t>::min() || x > std::numeric_limits<int32_t>::max())
    throw TypeError("Integer " + std::to_string(x) + " is out of the 32-bit range");
  return static_cast<int32_t>(x);
}

int64_t i64(const WireValue& v) { return integer(v, "an integer"); }

// The cast keeps the bit pattern, so a number above the signed range arrives negative and is
// restored here: -1 gives 18446744073709551615.
uint64_t usize(const WireValue& v) {
  // The core sends a pointer-sized unsigned number in a 64-bit integer.
  return static_cast<uint64_t>(integer(v, "an integer"));
}

std::optional<int32_t> optI32(const WireValue& v) {
  if (v.isNull()) return std::nullopt;
  return i32(v);
}

double f64(const WireValue& v) {
  v.checkReadable();
  if (!v.isDouble()) wrongKind("a double", v);
  return v.asDouble();
}

QStringList StringList(const WireValue& v) {
  v.checkReadable();
  if (!v.isList()) wrongKind("an array of strings", v);
  QStringList out;
  out.reserve(static_cast<qsizetype>(v.asList().size()));
  for (const auto& item : v.asList()) out << String(item);
  return out;
}

std::optional<QList<int32_t>> optInt32List(const WireValue& v) {
  if (v.isNull()) return std::nullopt;
  v.checkReadable();
  // Both forms of typed data are accepted, the copied one and the external buffer; int32Values
  // tells them apart.
  if (!v.isInt32List() && !v.isExternal()) wrongKind("typed data of 32-bit integers", v);
  return v.int32Values();
}

EventToUI eventToUi(const WireValue& v) {
  v.checkReadable();
  if (!v.isList()) wrongKind("an array", v);
  const auto& items = v.asList();
  if (items.empty()) throw TypeError("Expected a tagged array, got an empty array");
  int64_t tag = integer(items[0], "an integer tag");
  // Fields count from 0 after the tag, so item i is field i - 1: [2, 5] fails at item(2) with
  // "Event item 2 has no field 1". Items beyond the fields of a tag are ignored.
  auto item = [&](size_t i) -> const WireValue& {
    if (i >= items.size())
      throw TypeError("Event item " + std::to_string(tag) + " has no field " + std::to_string(i - 1));
    return items[i];
  };
  switch (tag) {
    case 0:
      return EventToUI_Event{String(item(1))};
    case 1:
      return EventToUI_Rgba{i64(item(1))};
    case 2:
      return EventToUI_Texture{i64(item(1)), Bool(item(2))};
    default:
      throw std::runtime_error("unreachable");
  }
}

// The value of the returned Reply points into message, so message must stay alive and unchanged
// until the payload is decoded.
Reply readReply(const WireValue& message) {
  message.checkReadable();
  if (!message.isList()) wrongKind("a reply array", message);
  const auto& items = message.asList();
  if (items.empty()) throw TypeError("Expected a reply array with an action, got an empty array");
  const WireValue& action = items[0];
  if (action.isInt()) {
    switch (action.asInt()) {
      case 0:
        if (items.size() < 2) throw TypeError("A value reply without its value");
        return Reply{ReplyAction::Value, &items[1]};
      case 1: {
        if (items.size() < 3) throw TypeError("An error reply without code and message");
        QString code = String(items[1]);
        QString msg = String(items[2]);
        // Details are optional: a reply of three items gives null details.
        throw BridgeError(code, msg, items.size() > 3 ? items[3] : WireValue());
      }
      case 2:
        return Reply{ReplyAction::End};
      default:
        // Leaves the switch for the throw below, which also serves an action that is no integer.
        break;
    }
  }
  throw std::runtime_error("Unsupported message, action=" + action.toText() + " raw=" + message.toText());
}

// The result refers into message, so it must be decoded before message goes. An unreadable payload
// gives TypeError even when the flag is false.
const WireValue& readSyncReturn(const WireValue& message) {
  message.checkReadable();
  if (!message.isList()) wrongKind("a sync return array", message);
  const auto& items = message.asList();
  if (items.size() < 2) throw TypeError("Expected a sync return of two items");
  if (!items[1].isBool()) wrongKind("a bool success flag", items[1]);
  if (!items[1].asBool()) throw BridgeError("EXECUTE_SYNC", String(items[0]), WireValue());
  return items[0];
}

}  // namespace kestrune::decode
