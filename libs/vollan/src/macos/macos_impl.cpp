/*
 * Turns keys, text and mouse actions into marked events posted at the HID tap. Characters are
 * looked up in a map built per keyboard layout and kept in the simulator, with a fixed US table as
 * the fallback. key_toggle keeps the held modifiers in the simulator, and the later key, mouse and
 * wheel events take their flags from there. These functions do no locking of their own, so users
 * of the process-wide simulator hold a LockedInputSimulator for as long as they use it.
 */
#include "vollan/macos/macos_impl.h"

#include "platform/macos/app_runtime.h"
#include "platform/macos/main_queue.h"
#include "platform/macos/text_input.h"
#include "qzx_common/log.h"

namespace vollan {
namespace {

constexpr const char* kTarget = "vollan::macos::macos_impl";
constexpr std::uint16_t kKeyActionDisplay = 3;
constexpr std::uint32_t kNoDeadKeysOption = 0x80000000u;

// Never freed, so it can still be locked while static objects are being destroyed at exit.
std::mutex& simulator_mutex() {
  static auto* m = new std::mutex;
  return *m;
}
// The slot is a plain pointer with no protection of its own: touch it only with simulator_mutex
// held.
InputSimulator*& simulator_slot() {
  static InputSimulator* s = nullptr;
  return s;
}

// The first character of a UTF-16 text, or none when the text is not valid UTF-16.
std::optional<char32_t> first_char_if_valid(const std::u16string& text) {
  std::optional<char32_t> first;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return std::nullopt;
      // Joins a surrogate pair: 0xD83D 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return std::nullopt;
    }
    // The loop runs on after the first character, because a broken surrogate further along voids
    // the whole text.
    if (!first) first = c;
  }
  return first;
}

// Asks the layout what each of the 128 key codes types with no modifier held, then stores the
// answers the other way round, from character to code. Characters that need Shift or Option are
// therefore missing unless some key also types them plainly. Codes that fail, type nothing or give
// invalid UTF-16 are left out.
std::map<char32_t, std::uint16_t> build_keyboard_map(const std::string& id,
                                                     const platform::KeyLayoutData& layout) {
  LOG_INFO(kTarget, "Create keyboard map for {}", id);
  auto& tis = platform::text_input_sources();
  std::map<char32_t, std::uint16_t> map;
  std::uint32_t dead_key_state = 0;
  const std::uint32_t keyboard_type = tis.keyboard_type();
  for (std::uint16_t code = 0; code < 128; ++code) {
    std::u16string text;
    auto status = tis.key_translate(layout, code, kKeyActionDisplay, 0, keyboard_type,
                                    kNoDeadKeysOption, &dead_key_state, 4, text);
    if (status != 0 || text.empty()) continue;
    auto first = first_char_if_valid(text);
    if (!first) continue;
    map[*first] = code;  // a later code typing the same character wins
  }
  return map;
}

// Digits and these four signs take their US key position whatever the layout is: '1' gives 0x12
// without the layout being asked.
bool skips_layout(char32_t c) {
  return c == U'-' || c == U'.' || c == U'/' || c == U'=' || (c >= U'0' && c <= U'9');
}

}  // namespace

// The double-click interval stays at its default of 500 ms when NSEvent is missing, the reported
// value is not positive or the call throws.
InputSimulator InputSimulator::create() {
  InputSimulator sim;
  auto& runtime = platform::app_runtime();
  if (runtime.class_exists("NSEvent")) {
    try {
      double seconds = runtime.double_click_interval();
      if (seconds > 0) {
        // The system reports seconds; the cast drops any fraction of a millisecond, so 0.25
        // becomes 250.
        sim.double_click_interval_ms = static_cast<std::uint32_t>(seconds * 1000.0);
        LOG_INFO(kTarget, "double click interval: {}ms", sim.double_click_interval_ms);
      }
    } catch (const platform::RuntimeException& e) {
      // The interval only shapes double clicks; losing it must not end the service.
      LOG_ERROR(kTarget, "Uncaught exception {}", e.what());
    }
  }
  // The source may be null. The functions that post input test for that and then post nothing.
  sim.event_source = platform::input_events().create_source(platform::cg::kSourceStateCombinedSession);
  return sim;
}

// The lock is taken before the slot is read, so two threads cannot both create the simulator. The
// mutex is not recursive: a thread that already holds one of these guards must not make a second.
LockedInputSimulator::LockedInputSimulator() : lock_(simulator_mutex()) {
  auto*& slot = simulator_slot();
  if (!slot) slot = new InputSimulator(InputSimulator::create());
  sim_ = slot;
}

// The codes follow key positions, not the alphabet. 0x00 is a real code, the one for 'a', so a
// missing key has to be tested against 0xFFFF and not against zero. Capital letters are not in the
// table.
std::uint16_t fixed_char_key_code(char32_t c) {
  switch (c) {
    case U'a': return 0x00; case U's': return 0x01; case U'd': return 0x02; case U'f': return 0x03;
    case U'h': return 0x04; case U'g': return 0x05; case U'z': return 0x06; case U'x': return 0x07;
    case U'c': return 0x08; case U'v': return 0x09; case U'b': return 0x0B; case U'q': return 0x0C;
    case U'w': return 0x0D; case U'e': return 0x0E; case U'r': return 0x0F; case U'y': return 0x10;
    case U't': return 0x11; case U'1': return 0x12; case U'2': return 0x13; case U'3': return 0x14;
    case U'4': return 0x15; case U'6': return 0x16; case U'5': return 0x17; case U'=': return 0x18;
    case U'9': return 0x19; case U'7': return 0x1A; case U'-': return 0x1B; case U'8': return 0x1C;
    case U'0': return 0x1D; case U']': return 0x1E; case U'o': return 0x1F; case U'u': return 0x20;
    case U'[': return 0x21; case U'i': return 0x22; case U'p': return 0x23; case U'l': return 0x25;
    case U'j': return 0x26; case U'\'': return 0x27; case U'k': return 0x28; case U';': return 0x29;
    case U'\\': return 0x2A; case U',': return 0x2B; case U'/': return 0x2C; case U'n': return 0x2D;
    case U'm': return 0x2E; case U'.': return 0x2F; case U'`': return 0x32;
    default: return kNoKeyCode;
  }
}

std::uint16_t char_to_key_code(InputSimulator& sim, char32_t c) {
  if (skips_layout(c)) return fixed_char_key_code(c);
  auto& tis = platform::text_input_sources();
  std::optional<platform::InputSource> source = tis.current_keyboard_input_source();
  // An input method can be the current source without having layout data of its own. The layout
  // behind it is tried next, then an ASCII-capable one, and only then the US table.
  if (!source || !source->layout) source = tis.current_keyboard_layout_input_source();
  if (!source || !source->layout) source = tis.current_ascii_capable_keyboard_layout_input_source();
  if (!source || !source->layout) return fixed_char_key_code(c);
  // The identifier is read into a 255-byte buffer with its terminating NUL.
  if (!source->id || source->id->size() >= 255) return fixed_char_key_code(c);
  const std::string& id = *source->id;

  std::optional<std::uint16_t> found;
  // Each layout is translated once and its map is kept under the layout's identifier, so switching
  // back to an earlier layout costs just a lookup. The map is stored even when it lacks the wanted
  // character, which saves building it again for the next miss.
  auto it = sim.keyboard_maps.find(id);
  if (it != sim.keyboard_maps.end()) {
    if (auto k = it->second.find(c); k != it->second.end()) found = k->second;
  } else {
    auto map = build_keyboard_map(id, *source->layout);
    if (auto k = map.find(c); k != map.end()) found = k->second;
    sim.keyboard_maps[id] = std::move(map);
  }
  if (found && *found != kNoKeyCode) return *found;
  // Characters the layout does not type unshifted still get a chance in the US table, which
  // answers 0xFFFF when it has none either.
  return fixed_char_key_code(c);
}

// Only Layout keys depend on the current keyboard layout. Raw codes pass through unchecked, and
// named keys use the fixed table below, where several names may share one code: Command, Meta,
// Super and Windows all give 0x37. Named keys not listed give 0xFFFF.
std::uint16_t virtual_key_code(InputSimulator& sim, const InputKey& key) {
  if (key.kind == InputKey::Kind::Layout) return char_to_key_code(sim, key.character);
  if (key.kind == InputKey::Kind::Raw) return key.raw;
  switch (key.named) {
    case Key::Alt: case Key::Option: return 0x3A;
    case Key::Command: case Key::Meta: case Key::Super: case Key::Windows: return 0x37;
    case Key::RWin: return 0x36;
    case Key::Backspace: return 0x33;
    case Key::CapsLock: return 0x39;
    case Key::Control: return 0x3B;
    case Key::Delete: return 0x75;
    case Key::DownArrow: return 0x7D;
    case Key::UpArrow: return 0x7E;
    case Key::LeftArrow: return 0x7B;
    case Key::RightArrow: return 0x7C;
    case Key::End: return 0x77;
    case Key::Home: return 0x73;
    case Key::PageDown: return 0x79;
    case Key::PageUp: return 0x74;
    case Key::Escape: return 0x35;
    case Key::F1: return 0x7A; case Key::F2: return 0x78; case Key::F3: return 0x63;
    case Key::F4: return 0x76; case Key::F5: return 0x60; case Key::F6: return 0x61;
    case Key::F7: return 0x62; case Key::F8: return 0x64; case Key::F9: return 0x65;
    case Key::F10: return 0x6D; case Key::F11: return 0x67; case Key::F12: return 0x6F;
    case Key::Return: return 0x24;
    case Key::Shift: return 0x38;
    case Key::RightShift: return 0x3C;
    case Key::RightControl: return 0x3E;
    case Key::RightAlt: return 0x3D;
    case Key::Space: return 0x31;
    case Key::Tab: return 0x30;
    case Key::Numpad0: return 0x52; case Key::Numpad1: return 0x53; case Key::Numpad2: return 0x54;
    case Key::Numpad3: return 0x55; case Key::Numpad4: return 0x56; case Key::Numpad5: return 0x57;
    case Key::Numpad6: return 0x58; case Key::Numpad7: return 0x59; case Key::Numpad8: return 0x5B;
    case Key::Numpad9: return 0x5C;
    case Key::Clear: case Key::NumLock: return 0x47;
    case Key::Snapshot: return 0x69;
    case Key::Help: return 0x72;
    case Key::VolumeUp: return 0x48;
    case Key::VolumeDown: return 0x49;
    case Key::Mute: return 0x4A;
    case Key::Multiply: return 0x43;
    case Key::Add: return 0x45;
    case Key::Subtract: return 0x4E;
    case Key::Decimal: return 0x41;
    case Key::Divide: return 0x4B;
    case Key::Equals: return 0x51;
    case Key::NumpadEnter: return 0x4C;
    default: return kNoKeyCode;
  }
}

// Takes over the event, which is why callers move it in; a null event is ignored. The given flags
// replace those the event was created with instead of adding to them, and flags_ignored leaves the
// event's own flags alone.
void post_marked_event(std::uint64_t flags, bool flags_ignored, platform::CgEventRef event,
                       std::uint16_t code) {
  if (!event) return;
  if (!flags_ignored) {
    // Key code 103 (F11) keeps the flags the system gave it unless some are set.
    if (code != 103 || flags != 0) event->flags = flags;
  }
  // The marker must be in place before the post, since changes to the event afterwards come too
  // late for whoever receives it.
  event->set_integer_field(platform::cg::kFieldSourceUserData, kSyntheticInputMarker);
  platform::input_events().post(platform::cg::kHidEventTap, *event);
  event.reset();
}

namespace {

// Does for mouse and wheel events what post_marked_event does for keys. With no key code there is
// no exception for F11, so modifier flags of 0 clear the event's flags.
void post_marked(InputSimulator& sim, platform::CgEventRef event) {
  if (!event) return;
  if (!sim.flags_ignored) event->flags = sim.modifier_flags;
  event->set_integer_field(platform::cg::kFieldSourceUserData, kSyntheticInputMarker);
  platform::input_events().post(platform::cg::kHidEventTap, *event);
}

platform::CgPoint pointer_location(InputSimulator& sim) {
  auto& events = platform::input_events();
  // The blank event serves only to read the pointer. If it cannot be made, a default point is used
  // and the caller still goes on.
  auto probe = events.create_event(sim.event_source.get());
  return probe ? events.event_location(*probe) : platform::CgPoint{};
}

}  // namespace

// Only named keys count as modifiers: Shift given as a raw code yields 0, so pressing it leaves
// the simulator's flags as they were.
std::uint64_t modifier_flag_of(const InputKey& key) {
  if (key.kind != InputKey::Kind::Named) return 0;
  switch (key.named) {
    case Key::Shift: case Key::RightShift: return platform::cg::kFlagShift;
    case Key::Control: case Key::RightControl: return platform::cg::kFlagControl;
    case Key::Alt: case Key::Option: case Key::RightAlt: return platform::cg::kFlagAlternate;
    case Key::Command: case Key::Meta: case Key::Super: case Key::Windows: case Key::RWin:
      return platform::cg::kFlagCommand;
    case Key::CapsLock: return platform::cg::kFlagAlphaShift;
    default: return 0;
  }
}

// The flags change before the event is posted, so a Shift press already carries the Shift flag and
// its release no longer does. They also change when there is no event source, because that test
// comes afterwards.
void key_toggle(InputSimulator& sim, const InputKey& key, bool down) {
  std::uint64_t flag = modifier_flag_of(key);
  if (flag == platform::cg::kFlagAlphaShift) {
    if (down) sim.modifier_flags ^= flag;  // caps lock toggles on each press
  } else if (flag) {
    sim.modifier_flags = down ? (sim.modifier_flags | flag) : (sim.modifier_flags & ~flag);
  }
  if (!sim.event_source) return;
  std::uint16_t code = virtual_key_code(sim, key);
  auto event = platform::input_events().create_keyboard_event(sim.event_source.get(), code, down);
  if (event) post_marked_event(sim.modifier_flags, sim.flags_ignored, std::move(event), code);
}

// Clicking caps lock flips its flag once, because key_toggle acts on the press and ignores the
// release.
void key_click(InputSimulator& sim, const InputKey& key) {
  key_toggle(sim, key, true);
  key_toggle(sim, key, false);
}

std::size_t key_sequence(InputSimulator& sim, std::u32string_view text) {
  std::size_t typed = 0;
  for (char32_t c : text) {
    // key_toggle does not test for 0xFFFF itself, so characters without a key have to be dropped
    // here. The count then covers only those handed on to key_click.
    if (char_to_key_code(sim, c) == kNoKeyCode) continue;
    key_click(sim, InputKey::layout(c));
    ++typed;
  }
  return typed;
}

void mouse_move_to(InputSimulator& sim, double x, double y) {
  if (!sim.event_source) return;
  post_marked(sim, platform::input_events().create_mouse_event(
                       sim.event_source.get(), platform::cg::kMouseMoved, {x, y}, 0));
}

void mouse_button(InputSimulator& sim, MouseButton button, bool down) {
  if (!sim.event_source) return;
  std::uint32_t type, number;
  switch (button) {
    case MouseButton::Left:
      type = down ? platform::cg::kLeftMouseDown : platform::cg::kLeftMouseUp;
      number = 0;
      break;
    case MouseButton::Right:
      type = down ? platform::cg::kRightMouseDown : platform::cg::kRightMouseUp;
      number = 1;
      break;
    default:
      type = down ? platform::cg::kOtherMouseDown : platform::cg::kOtherMouseUp;
      // Buttons other than left and right share one event type, and the number tells them apart:
      // Middle is 2, Back 3 and Forward 4.
      number = button == MouseButton::Middle ? 2 : button == MouseButton::Back ? 3 : 4;
  }
  // Only presses move the count; a release reuses it, so both halves of a click agree. With an
  // interval of 500 ms, presses at 1000, 1400 and 2000 ms count as 1, 2 and 1. A gap of exactly
  // 500 ms starts again at 1.
  if (down) {
    std::uint64_t now = platform::monotonic_ms();
    bool again = sim.last_click_time && now - *sim.last_click_time < sim.double_click_interval_ms;
    sim.click_count = again ? sim.click_count + 1 : 1;
    sim.last_click_time = now;
  }
  auto event = platform::input_events().create_mouse_event(sim.event_source.get(), type,
                                                          pointer_location(sim), number);
  if (!event) return;
  // Applications read a double click from this field rather than from the timing of the presses,
  // so the count has to travel with the event.
  event->set_integer_field(platform::cg::kFieldMouseClickState, sim.click_count);
  event->set_integer_field(platform::cg::kFieldMouseButtonNumber, number);
  post_marked(sim, std::move(event));
}

void mouse_scroll(InputSimulator& sim, std::int32_t horizontal, std::int32_t vertical) {
  if (!sim.event_source) return;
  // The vertical delta goes first because it is the first wheel axis; the function's own
  // parameters are the other way round.
  post_marked(sim, platform::input_events().create_scroll_wheel_event(
                       sim.event_source.get(), platform::cg::kScrollUnitPixel, 2, vertical,
                       horizontal, 0));
}

}  // namespace vollan
