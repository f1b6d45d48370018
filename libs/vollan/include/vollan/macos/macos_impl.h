// The input simulator: key events for named keys and for characters typed through the
// current keyboard layout. Every event it posts carries the marker 100 in the source
// user-data field so that the privacy-mode filter lets it through.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/macos/cg_events.h"
#include "vollan/input_key.h"
#include "vollan/macos/event_simulator.h"

namespace vollan {

inline constexpr std::int64_t kSyntheticInputMarker = 100;
inline constexpr std::uint16_t kNoKeyCode = 0xFFFF;

struct InputSimulator {
  platform::CgEventSourceRef event_source;
  std::optional<std::uint64_t> last_click_time;  // monotonic ms
  std::map<std::string, std::map<char32_t, std::uint16_t>> keyboard_maps;
  int click_count = 1;
  std::uint64_t modifier_flags = 0;
  std::uint32_t double_click_interval_ms = 500;
  bool flags_ignored = false;

  static InputSimulator create();
};

// The process-wide simulator, created on first use, held locked by the guard.
class LockedInputSimulator {
 public:
  LockedInputSimulator();
  InputSimulator& operator*() { return *sim_; }
  InputSimulator* operator->() { return sim_; }

 private:
  std::unique_lock<std::mutex> lock_;
  InputSimulator* sim_;
};

std::uint16_t virtual_key_code(InputSimulator& sim, const InputKey& key);
std::uint16_t char_to_key_code(InputSimulator& sim, char32_t c);
// The code of Apple's ANSI (US) key that types the character unshifted; 0xFFFF if none.
std::uint16_t fixed_char_key_code(char32_t c);
// Finishes one event (flags, marker), posts it at the HID tap and releases it.
void post_marked_event(std::uint64_t flags, bool flags_ignored, platform::CgEventRef event,
                       std::uint16_t code);

// Marked input of the simulator. Modifier keys pressed through key_toggle stay in the
// simulator's modifier flags and are applied to every later event.
void key_toggle(InputSimulator& sim, const InputKey& key, bool down);
void key_click(InputSimulator& sim, const InputKey& key);
// Types each character through the current layout; characters without a key are skipped.
// Gives the number of characters typed.
std::size_t key_sequence(InputSimulator& sim, std::u32string_view text);
void mouse_move_to(InputSimulator& sim, double x, double y);
// A press within the double-click interval of the previous one counts as the next click.
void mouse_button(InputSimulator& sim, MouseButton button, bool down);
void mouse_scroll(InputSimulator& sim, std::int32_t horizontal, std::int32_t vertical);

// The Core Graphics flag a modifier key holds, or 0 for other keys.
std::uint64_t modifier_flag_of(const InputKey& key);

}  // namespace vollan
