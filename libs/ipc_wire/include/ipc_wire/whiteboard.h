// Whiteboard events.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace ipc_wire {

namespace whiteboard {
// x and y compare as floats: a NaN in either makes a Cursor unequal even to its own copy, while 0
// and -0 are equal.
struct Cursor {
  float x = 0;
  float y = 0;
  uint32_t argb = 0;
  int32_t btns = 0;
  std::string text;
  bool operator==(const Cursor&) const = default;
};
struct Clear {
  bool operator==(const Clear&) const = default;
};
struct Exit {
  bool operator==(const Exit&) const = default;
};
}  // namespace whiteboard
using CustomEvent = std::variant<whiteboard::Cursor, whiteboard::Clear, whiteboard::Exit>;

}  // namespace ipc_wire
