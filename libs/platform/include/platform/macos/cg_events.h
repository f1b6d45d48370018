// Core Graphics events: sources, creation, fields and posting.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

namespace platform {

namespace cg {
// Source states.
constexpr std::int32_t kSourceStatePrivate = -1;
constexpr std::int32_t kSourceStateCombinedSession = 0;
constexpr std::int32_t kSourceStateHidSystem = 1;
// Tap locations.
constexpr std::uint32_t kHidEventTap = 0;
// Tap locations follow an event's path from the hardware side towards the applications, so a
// larger number is a later point.
constexpr std::uint32_t kSessionEventTap = 1;
constexpr std::uint32_t kAnnotatedSessionEventTap = 2;
// Event types.
constexpr std::uint32_t kNull = 0;
constexpr std::uint32_t kLeftMouseDown = 1;
constexpr std::uint32_t kLeftMouseUp = 2;
constexpr std::uint32_t kRightMouseDown = 3;
constexpr std::uint32_t kRightMouseUp = 4;
constexpr std::uint32_t kMouseMoved = 5;
constexpr std::uint32_t kLeftMouseDragged = 6;
constexpr std::uint32_t kRightMouseDragged = 7;
constexpr std::uint32_t kKeyDown = 10;
constexpr std::uint32_t kKeyUp = 11;
constexpr std::uint32_t kFlagsChanged = 12;
constexpr std::uint32_t kScrollWheel = 22;
// Buttons beyond left and right share the three "other" types; the button number tells them apart.
constexpr std::uint32_t kOtherMouseDown = 25;
constexpr std::uint32_t kOtherMouseUp = 26;
constexpr std::uint32_t kOtherMouseDragged = 27;
// These two are notices to the tap's callback, not input. They lie far above the 64 bits of a
// tap's event mask, so they cannot be selected there.
constexpr std::uint32_t kTapDisabledByTimeout = 0xFFFFFFFEu;
constexpr std::uint32_t kTapDisabledByUserInput = 0xFFFFFFFFu;
// Integer fields.
constexpr std::uint32_t kFieldMouseClickState = 1;
constexpr std::uint32_t kFieldMouseButtonNumber = 3;
constexpr std::uint32_t kFieldSourceUserData = 42;
constexpr std::uint32_t kFieldSourceStateId = 45;
// Modifier flags.
constexpr std::uint64_t kFlagAlphaShift = 0x10000;
// Each modifier is a single bit, so they combine with OR: shift and command together are 0x120000.
constexpr std::uint64_t kFlagShift = 0x20000;
constexpr std::uint64_t kFlagControl = 0x40000;
constexpr std::uint64_t kFlagAlternate = 0x80000;
constexpr std::uint64_t kFlagCommand = 0x100000;
// Scroll units.
constexpr std::uint32_t kScrollUnitPixel = 0;
}  // namespace cg

struct CgPoint {
  double x = 0;
  double y = 0;
};

struct CgEventSource {
  std::int32_t state_id = 0;
};
using CgEventSourceRef = std::shared_ptr<CgEventSource>;

// An event as a value; dropping the owner releases it.
struct CgEvent {
  std::uint32_t type = cg::kNull;
  std::uint16_t keycode = 0;
  std::uint64_t flags = 0;
  CgPoint location;
  // Stored apart from the `fields` entry kFieldMouseButtonNumber: setting one does not change the
  // other.
  std::uint32_t mouse_button = 0;
  std::uint32_t scroll_units = 0;
  std::uint32_t wheel_count = 0;
  // Always three slots, all zero at first, matching the three wheel arguments of
  // create_scroll_wheel_event.
  std::int32_t wheel[3] = {0, 0, 0};
  std::map<std::uint32_t, std::int64_t> fields;

  // A field that was never set reads as 0, so the caller cannot tell it from one stored as 0. The
  // look-up uses find rather than [], which would insert an entry and could not be used in a const
  // method.
  std::int64_t integer_field(std::uint32_t field) const {
    auto it = fields.find(field);
    return it == fields.end() ? 0 : it->second;
  }
  // Overwrites an earlier value of the same field.
  void set_integer_field(std::uint32_t field, std::int64_t value) { fields[field] = value; }
};
using CgEventRef = std::unique_ptr<CgEvent>;

// An event is created, adjusted through its members and fields, then posted. Creation hands
// ownership to the caller and may fail, so the result has to be checked before it is changed or
// posted.
class InputEvents {
 public:
  virtual ~InputEvents() = default;
  // None when the system refuses a source.
  virtual CgEventSourceRef create_source(std::int32_t state) = 0;
  // Each gives none when the event cannot be created; a null source is allowed.
  virtual CgEventRef create_keyboard_event(const CgEventSource* source, std::uint16_t code,
                                           bool key_down) = 0;
  virtual CgEventRef create_mouse_event(const CgEventSource* source, std::uint32_t type,
                                        CgPoint location, std::uint32_t button) = 0;
  virtual CgEventRef create_scroll_wheel_event(const CgEventSource* source, std::uint32_t units,
                                               std::uint32_t wheel_count, std::int32_t wheel1,
                                               std::int32_t wheel2, std::int32_t wheel3) = 0;
  virtual CgEventRef create_event(const CgEventSource* source) = 0;
  virtual CgPoint event_location(const CgEvent& event) = 0;
  // Takes the event by const reference, so the caller still owns it afterwards. It returns
  // nothing, so a caller learns of no failure from it.
  virtual void post(std::uint32_t tap, const CgEvent& event) = 0;
};

InputEvents& input_events();

}  // namespace platform
