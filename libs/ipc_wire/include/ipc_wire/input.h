// Keyboard, mouse and control sub-messages, with the key and button identifiers that the
// input simulator shares.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace ipc_wire {

// A small value: a kind plus two payload fields. ch_ has meaning only for Layout and code_ only
// for Raw; the constructors and factories leave the unused one at 0, so the defaulted equality
// compares named keys by kind and the other two by payload as well.
class InputKey {
 public:
  // 80 named keys (their names are their wire texts), then the two keys with a payload.
  enum Kind : uint8_t {
    // Numbered from 0 and matched by position with kInputKeyNames, so a new key must go into both
    // lists at the same place. The function keys are in text order: F1 is 9, F10 is 10 and F2 is
    // 13, so F1 + 1 is F10, not F2.
    Alt, Backspace, CapsLock, Command, Control, Delete, DownArrow, End, Escape,
    F1, F10, F11, F12, F2, F3, F4, F5, F6, F7, F8, F9,
    Home, LeftArrow, Meta, Option, PageDown, PageUp, Return, RightArrow, Shift, Space,
    Super, Tab, UpArrow, Windows,
    // The digits are consecutive, from 35 to 44: Numpad0 + 7 is 42, which is Numpad7.
    Numpad0, Numpad1, Numpad2, Numpad3, Numpad4, Numpad5, Numpad6, Numpad7, Numpad8, Numpad9,
    Cancel, Clear, Pause, Kana, Hangul, Junja, Final, Hanja, Kanji, Convert, Select, Print,
    Execute, Snapshot, Insert, Help, Sleep, Separator, VolumeUp, VolumeDown, Mute, Scroll,
    NumLock, RWin, Apps, Multiply, Add, Subtract, Decimal, Divide, Equals, NumpadEnter,
    RightShift, RightControl, RightAlt,
    Layout,  // 80: the key that types a character
    Raw,     // 81: a platform key code
  };
  // Equal to the value of Layout: a kind below 80 has no payload, the last being RightAlt at 79. A
  // named key added above has to raise this number too.
  static constexpr int kNamedCount = 80;

  // A default key is Alt, a real key rather than a "no key" marker.
  constexpr InputKey() : kind_(Alt) {}
  // Sets no payload. For a character or a platform code use layout() or raw(), since passing
  // Layout or Raw here gives a payload of 0.
  constexpr InputKey(Kind named) : kind_(named) {}  // NOLINT: a named key is its kind
  // char32_t holds any Unicode code point in one unit, including those above U+FFFF.
  static constexpr InputKey layout(char32_t ch) { return InputKey(Layout, ch, 0); }
  static constexpr InputKey raw(uint16_t code) { return InputKey(Raw, 0, code); }

  constexpr Kind kind() const { return kind_; }
  // Returns 0 for every kind but Layout, and code() does the same for every kind but Raw, so check
  // kind() first.
  constexpr char32_t character() const { return ch_; }
  constexpr uint16_t code() const { return code_; }
  // The printed form: the variant's name ("Layout" and "Raw" for the two with payload).
  std::string_view name() const;
  static std::string_view name_of(int kind);

  constexpr bool operator==(const InputKey&) const = default;

 private:
  // Private, so a kind can't be paired from outside with the other kind's payload.
  constexpr InputKey(Kind k, char32_t ch, uint16_t code) : kind_(k), ch_(ch), code_(code) {}
  Kind kind_;
  char32_t ch_ = 0;
  uint16_t code_ = 0;
};

// Scroll directions count as buttons here, besides the separate ScrollX and ScrollY messages that
// carry an amount. The order matches kInputButtonNames.
enum class InputButton : uint8_t {
  Left, Middle, Right, Back, Forward, ScrollUp, ScrollDown, ScrollLeft, ScrollRight,
};
// One more than ScrollRight, which is 8.
inline constexpr int kInputButtonCount = 9;
std::string_view name_of(InputButton b);

namespace keyboard {
struct Sequence {
  std::string text;
  bool operator==(const Sequence&) const = default;
};
// KeyDown, KeyUp and KeyClick all hold just a key; the action is the type itself.
struct KeyDown {
  InputKey key;
  bool operator==(const KeyDown&) const = default;
};
struct KeyUp {
  InputKey key;
  bool operator==(const KeyUp&) const = default;
};
struct KeyClick {
  InputKey key;
  bool operator==(const KeyClick&) const = default;
};
struct GetKeyState {
  InputKey key;
  bool operator==(const GetKeyState&) const = default;
};
}  // namespace keyboard
using DataKeyboard = std::variant<keyboard::Sequence, keyboard::KeyDown, keyboard::KeyUp,
                                  keyboard::KeyClick, keyboard::GetKeyState>;

namespace keyboard_response {
// Shares its name with the request in namespace keyboard, so the namespace is what separates
// question from answer.
struct GetKeyState {
  bool state = false;
  bool operator==(const GetKeyState&) const = default;
};
}  // namespace keyboard_response
using DataKeyboardResponse = std::variant<keyboard_response::GetKeyState>;

namespace mouse {
struct MoveTo {
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const MoveTo&) const = default;
};
// Same fields as MoveTo, so code that handles both must look at the alternative before using x and
// y.
struct MoveRelative {
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const MoveRelative&) const = default;
};
struct Down {
  InputButton button = InputButton::Left;
  bool operator==(const Down&) const = default;
};
struct Up {
  InputButton button = InputButton::Left;
  bool operator==(const Up&) const = default;
};
struct Click {
  InputButton button = InputButton::Left;
  bool operator==(const Click&) const = default;
};
struct ScrollX {
  int32_t amount = 0;
  bool operator==(const ScrollX&) const = default;
};
struct ScrollY {
  int32_t amount = 0;
  bool operator==(const ScrollY&) const = default;
};
struct Refresh {
  bool operator==(const Refresh&) const = default;
};
}  // namespace mouse
using DataMouse = std::variant<mouse::MoveTo, mouse::MoveRelative, mouse::Down, mouse::Up,
                               mouse::Click, mouse::ScrollX, mouse::ScrollY, mouse::Refresh>;

namespace control {
// Ordered by axis, not by corner: {0, 1920, 0, 1080} means x from 0 to 1920 and y from 0 to 1080.
struct Resolution {
  int32_t minx = 0;
  int32_t maxx = 0;
  int32_t miny = 0;
  int32_t maxy = 0;
  bool operator==(const Resolution&) const = default;
};
}  // namespace control
using DataControl = std::variant<control::Resolution>;

}  // namespace ipc_wire
