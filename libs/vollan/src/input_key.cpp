/*
 * Converts named keys to and from their wire names and formats any key as readable text for logs,
 * relying on Key and the wire's table sharing one order.
 */
#include "vollan/input_key.h"

#include <cstdio>

#include "ipc_wire/input.h"
#include "qzx_common/utf8.h"

namespace vollan {

// The named keys are the first 80 kinds of the wire's InputKey, in the same order.
static_assert(kNamedKeyCount == ipc_wire::InputKey::kNamedCount);
// Equal counts would still pass if names had moved, so one position is pinned as well.
static_assert(static_cast<int>(Key::RightAlt) == ipc_wire::InputKey::RightAlt);

std::string_view key_name(Key key) { return ipc_wire::InputKey::name_of(static_cast<int>(key)); }

// Scans the names in order for an exact, case-sensitive match; an unknown name gives none.
std::optional<Key> key_from_name(std::string_view name) {
  for (int i = 0; i < kNamedKeyCount; ++i)
    if (ipc_wire::InputKey::name_of(i) == name) return static_cast<Key>(i);
  return std::nullopt;
}

std::string debug_char(char32_t c) {
  std::string out = "'";
  switch (c) {
    case U'\'': out += "\\'"; break;
    case U'\\': out += "\\\\"; break;
    case U'\n': out += "\\n"; break;
    case U'\r': out += "\\r"; break;
    case U'\t': out += "\\t"; break;
    case U'\0': out += "\\0"; break;
    default:
      if (c < 0x20 || c == 0x7F) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
        out += buf;
      } else {
        qzx::append_utf8(out, c);
      }
  }
  return out + "'";
}

std::string debug_string(const InputKey& key) {
  switch (key.kind) {
    case InputKey::Kind::Named: return std::string(key_name(key.named));
    case InputKey::Kind::Layout: return "Layout(" + debug_char(key.character) + ")";
    case InputKey::Kind::Raw: return "Raw(" + std::to_string(key.raw) + ")";
  }
  return {};
}

}  // namespace vollan
