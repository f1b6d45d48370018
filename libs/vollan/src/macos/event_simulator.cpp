/*
 * Builds Core Graphics events from keys, buttons, moves and wheel steps and posts them at a tap
 * location chosen beforehand. post_simulated_event copies the location and source out of the
 * shared settings, lets simulate_input_event build the event and posts what comes back. One lock
 * keeps whole simulations apart, while a second covers only the settings. simulate_input_event
 * takes neither lock and posts nothing, so it can also be used alone to build an event.
 */
#include "vollan/macos/event_simulator.h"

#include <limits>
#include <mutex>

namespace vollan {
namespace {

struct Settings {
  std::mutex simulate_lock;  // serialises simulations
  std::mutex settings_lock;
  std::optional<std::uint32_t> tap_location;
  platform::CgEventSourceRef source;
};
// Allocated on first use and never freed, so the locks stay usable while static objects are
// destroyed at exit.
Settings& settings() {
  static auto* s = new Settings;
  return *s;
}

std::optional<std::uint16_t> named_code(PhysicalKey::Name name) {
  using N = PhysicalKey::Name;
  switch (name) {
    case N::Escape: return 0x35;
    case N::Return: return 0x24;
    case N::Tab: return 0x30;
    case N::Space: return 0x31;
    case N::Backspace: return 0x33;
    case N::ShiftLeft: return 0x38;
    case N::ShiftRight: return 0x3C;
    case N::ControlLeft: return 0x3B;
    case N::ControlRight: return 0x3E;
    case N::Alt: return 0x3A;
    case N::AltGr: return 0x3D;
    case N::MetaLeft: return 0x37;
    case N::MetaRight: return 0x36;
    case N::CapsLock: return 0x39;
    case N::UpArrow: return 0x7E;
    case N::DownArrow: return 0x7D;
    case N::LeftArrow: return 0x7B;
    case N::RightArrow: return 0x7C;
    case N::Unknown: return std::nullopt;
  }
  return std::nullopt;
}

// A raw code counts only in the macOS code space; another raw kind gives none, which the caller
// turns into a SimulateError. OtherKey keeps just its low 16 bits, so 0x10035 becomes 0x35.
std::optional<std::uint16_t> code_of(const PhysicalKey& key) {
  switch (key.kind) {
    case PhysicalKey::Kind::Raw:
      if (key.raw_kind != kRawKindMacVirtualKey) return std::nullopt;
      return key.raw_code;
    case PhysicalKey::Kind::OtherKey: return static_cast<std::uint16_t>(key.other & 0xFFFF);
    case PhysicalKey::Kind::Named: return named_code(key.name);
  }
  return std::nullopt;
}

// A newly created event carries the current pointer position, so a blank one is made just to read
// it.
std::optional<platform::CgPoint> pointer_location() {
  auto& events = platform::input_events();
  auto hid = events.create_source(platform::cg::kSourceStateHidSystem);
  if (!hid) return std::nullopt;
  auto empty = events.create_event(hid.get());
  if (!empty) return std::nullopt;
  return events.event_location(*empty);
}

// The scroll call takes 32-bit deltas; checking first refuses a larger value, which the cast would
// otherwise cut.
bool fits_i32(std::int64_t v) {
  return v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max();
}

}  // namespace

// Codes are decimal here: 123 to 126 are the arrow keys 0x7B to 0x7E. The mask 0x7F0100 keeps bits
// 8 and 16 to 22; 0x3F0100 drops bit 22 as well, and 0x5F0100 drops bit 21 instead.
std::optional<std::uint64_t> key_up_flags_mask(std::uint16_t code) {
  switch (code) {
    case 64: case 71: case 79: case 80: case 96: case 97: case 98: case 99: case 100: case 101:
    case 103: case 105: case 106: case 107: case 109: case 111: case 113: case 115: case 116:
    case 117: case 118: case 119: case 120: case 121: case 122: case 129: case 130: case 131:
    case 144: case 145:
      return 0x7F0100;
    case 114: return 0x3F0100;
    case 123: case 124: case 125: case 126: return 0x5F0100;
    default: return std::nullopt;
  }
}

void set_simulate_tap_location(std::optional<std::uint32_t> location) {
  std::lock_guard lock(settings().settings_lock);
  settings().tap_location = location;
}

void set_simulate_event_source(platform::CgEventSourceRef source) {
  std::lock_guard lock(settings().settings_lock);
  settings().source = std::move(source);
}

SimulateResult simulate_input_event(const InputEventType& event, platform::CgEventSourceRef source) {
  // `source` is a counted reference: it is let go on every path by leaving this scope.
  auto& events = platform::input_events();
  using K = InputEventType::Kind;
  platform::CgEventRef out;
  switch (event.kind) {
    case K::KeyDown:
    case K::KeyUp: {
      auto code = code_of(event.key);
      if (!code) return SimulateError{};
      bool down = event.kind == K::KeyDown;
      out = events.create_keyboard_event(source.get(), *code, down);
      // Only a key-up is masked; a key-down leaves with the flags it was created with.
      if (out && !down) {
        if (auto mask = key_up_flags_mask(*code)) out->flags &= *mask;
      }
      break;
    }
    case K::ButtonDown:
    case K::ButtonUp: {
      bool down = event.kind == K::ButtonDown;
      // Left and Right are the only buttons handled here; the others end in a SimulateError before
      // the pointer is read.
      std::uint32_t type;
      if (event.button == MouseButton::Left) type = down ? platform::cg::kLeftMouseDown : platform::cg::kLeftMouseUp;
      else if (event.button == MouseButton::Right) type = down ? platform::cg::kRightMouseDown : platform::cg::kRightMouseUp;
      else return SimulateError{};
      auto where = pointer_location();
      if (!where) return SimulateError{};
      out = events.create_mouse_event(source.get(), type, *where, 0);
      break;
    }
    case K::MouseMove:
      out = events.create_mouse_event(source.get(), platform::cg::kMouseMoved, {event.x, event.y}, 0);
      break;
    case K::Wheel:
      if (!fits_i32(event.horizontal) || !fits_i32(event.vertical)) return SimulateError{};
      // The first wheel axis is the vertical one, so the two deltas go in the reverse of their
      // order in the event.
      out = events.create_scroll_wheel_event(source.get(), platform::cg::kScrollUnitPixel, 2,
                                             static_cast<std::int32_t>(event.vertical),
                                             static_cast<std::int32_t>(event.horizontal), 0);
      break;
  }
  if (!out) return SimulateError{};
  return out;
}

void post_simulated_event(const InputEventType& event) {
  // Held until the post is done, so events from several threads go out one at a time. The settings
  // lock below is let go after the copy, so the setters need not wait for a post.
  std::lock_guard lock(settings().simulate_lock);
  std::optional<std::uint32_t> tap;
  platform::CgEventSourceRef source;
  {
    std::lock_guard s(settings().settings_lock);
    tap = settings().tap_location;
    source = settings().source;
  }
  if (!tap) return;
  auto result = simulate_input_event(event, std::move(source));
  if (auto* e = std::get_if<platform::CgEventRef>(&result)) {
    platform::input_events().post(*tap, **e);
  }
  // A SimulateError is dropped without a report.
}

}  // namespace vollan
