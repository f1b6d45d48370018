// Keys left pressed on the local machine: a registry of presses and their release when
// the service closes. Key-ups are posted from the main dispatch queue.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "vollan/input_key.h"

namespace service {

struct PressedKey {
  enum class Tag : std::uint16_t { Raw = 0, Code = 1 };
  Tag tag = Tag::Code;
  std::uint16_t kind = 0;  // Raw: the code space (4 = macOS virtual key codes)
  std::uint16_t code = 0;  // Raw: the key code
  std::uint64_t value = 0;  // Code: control-key number, or 9999 + code point

  static PressedKey raw(std::uint16_t kind, std::uint16_t code) { return {Tag::Raw, kind, code, 0}; }
  static PressedKey of_code(std::uint64_t value) { return {Tag::Code, 0, 0, value}; }
  bool operator==(const PressedKey& o) const {
    if (tag != o.tag) return false;
    return tag == Tag::Raw ? (kind == o.kind && code == o.code) : value == o.value;
  }
};

struct PressedKeyHash {
  std::size_t operator()(const PressedKey& k) const noexcept;
};

inline constexpr std::uint64_t kStuckKeyTimeoutMs = 360000;

void record_pressed_key(const PressedKey& key, bool down);
void release_pressed_keys(bool force);
void fix_key_down_timeout_at_exit();
// The main-queue work for one released key.
void post_key_event(PressedKey key);

// The control-key table: number to named key (1..75; 45 is Alt again).
std::optional<vollan::InputKey> control_key(std::uint32_t number);
// The key a `Code` value stands for: a control key, or the character value - 9999.
std::optional<vollan::InputKey> key_of_code(std::uint64_t value);

std::vector<PressedKey> pressed_keys_snapshot();

}  // namespace service
