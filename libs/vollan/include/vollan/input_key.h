// The key enumeration of the input simulator: 80 named keys, a layout character or a
// raw key code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vollan {

enum class Key : std::uint8_t {
  Alt, Backspace, CapsLock, Command, Control, Delete, DownArrow, End, Escape, F1, F10, F11,
  F12, F2, F3, F4, F5, F6, F7, F8, F9, Home, LeftArrow, Meta, Option, PageDown, PageUp,
  Return, RightArrow, Shift, Space, Super, Tab, UpArrow, Windows, Numpad0, Numpad1, Numpad2,
  Numpad3, Numpad4, Numpad5, Numpad6, Numpad7, Numpad8, Numpad9, Cancel, Clear, Pause, Kana,
  Hangul, Junja, Final, Hanja, Kanji, Convert, Select, Print, Execute, Snapshot, Insert, Help,
  Sleep, Separator, VolumeUp, VolumeDown, Mute, Scroll, NumLock, RWin, Apps, Multiply, Add,
  Subtract, Decimal, Divide, Equals, NumpadEnter, RightShift, RightControl, RightAlt,
};
inline constexpr int kNamedKeyCount = 80;

std::string_view key_name(Key key);
std::optional<Key> key_from_name(std::string_view name);

struct InputKey {
  enum class Kind : std::uint8_t { Named, Layout, Raw };
  Kind kind = Kind::Named;
  Key named = Key::Alt;
  char32_t character = 0;
  std::uint16_t raw = 0;

  static InputKey of(Key k) { return InputKey{Kind::Named, k, 0, 0}; }
  static InputKey layout(char32_t c) { return InputKey{Kind::Layout, Key::Alt, c, 0}; }
  static InputKey raw_code(std::uint16_t code) { return InputKey{Kind::Raw, Key::Alt, 0, code}; }
  bool operator==(const InputKey&) const = default;
};

// The variant name, with the payload in parentheses for Layout ('c', escaped) and Raw.
std::string debug_string(const InputKey& key);
// A character in single quotes with the usual escapes, as in a debug print.
std::string debug_char(char32_t c);

}  // namespace vollan
