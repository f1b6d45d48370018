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

}  // namespace vollan
