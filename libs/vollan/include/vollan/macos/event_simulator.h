// The event simulator: key, button, move and wheel events from raw key codes, posted at a
// configured tap location (nothing is posted while none is configured).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "platform/macos/cg_events.h"

namespace vollan {

struct PhysicalKey {
  enum class Kind : std::uint8_t { Named, OtherKey, Raw };
  // The few named keys this simulator knows by name.
  enum class Name : std::uint8_t {
    Escape, Return, Tab, Space, Backspace, ShiftLeft, ShiftRight, ControlLeft, ControlRight,
    Alt, AltGr, MetaLeft, MetaRight, CapsLock, UpArrow, DownArrow, LeftArrow, RightArrow,
    Unknown,
  };
  Kind kind = Kind::Named;
  Name name = Name::Unknown;
  std::uint32_t other = 0;
  std::uint16_t raw_kind = 0;
  std::uint16_t raw_code = 0;

  static PhysicalKey named(Name n) { return {Kind::Named, n, 0, 0, 0}; }
  static PhysicalKey other_key(std::uint32_t code) { return {Kind::OtherKey, Name::Unknown, code, 0, 0}; }
  static PhysicalKey raw(std::uint16_t kind, std::uint16_t code) {
    return {Kind::Raw, Name::Unknown, 0, kind, code};
  }
};

// The code space of macOS virtual key codes in a raw key.
inline constexpr std::uint16_t kRawKindMacVirtualKey = 4;

enum class MouseButton : std::uint8_t { Left, Right, Middle, Back, Forward };

struct InputEventType {
  enum class Kind : std::uint8_t { KeyDown, KeyUp, ButtonDown, ButtonUp, MouseMove, Wheel };
  Kind kind = Kind::KeyDown;
  PhysicalKey key;
  MouseButton button = MouseButton::Left;
  double x = 0, y = 0;
  std::int64_t horizontal = 0, vertical = 0;

  static InputEventType key_down(PhysicalKey k) { InputEventType e; e.kind = Kind::KeyDown; e.key = k; return e; }
  static InputEventType key_up(PhysicalKey k) { InputEventType e; e.kind = Kind::KeyUp; e.key = k; return e; }
  static InputEventType button_down(MouseButton b) { InputEventType e; e.kind = Kind::ButtonDown; e.button = b; return e; }
  static InputEventType button_up(MouseButton b) { InputEventType e; e.kind = Kind::ButtonUp; e.button = b; return e; }
  static InputEventType mouse_move(double x, double y) { InputEventType e; e.kind = Kind::MouseMove; e.x = x; e.y = y; return e; }
  static InputEventType wheel(std::int64_t horizontal, std::int64_t vertical) {
    InputEventType e; e.kind = Kind::Wheel; e.horizontal = horizontal; e.vertical = vertical; return e;
  }
};

struct SimulateError {
  std::string debug() const { return "SimulateError"; }
  std::string message() const { return "Could not simulate event"; }
};

using SimulateResult = std::variant<platform::CgEventRef, SimulateError>;

void set_simulate_tap_location(std::optional<std::uint32_t> location);
void set_simulate_event_source(platform::CgEventSourceRef source);

void post_simulated_event(const InputEventType& event);
SimulateResult simulate_input_event(const InputEventType& event, platform::CgEventSourceRef source);

// The flags mask applied to a key-up event of this code, or none to keep its flags.
std::optional<std::uint64_t> key_up_flags_mask(std::uint16_t code);

}  // namespace vollan
