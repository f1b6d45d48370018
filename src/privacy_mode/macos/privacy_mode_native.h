// The native privacy-mode unit: blackout of every online display through gamma tables and
// an event tap that swallows hardware input. It logs through the system log.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/macos/cg_events.h"

namespace service {

// The unit's entry. Safe from any thread: off the main thread the whole call is handed to
// the main queue before any state is touched.
bool MacSetPrivacyMode(bool on);
bool ApplyBlackoutToDisplay(std::uint32_t display);
void DisplayReconfigurationCallback(std::uint32_t display, std::uint32_t flags, void* user_info);
platform::CgEvent* EventTapCallback(void* proxy, std::uint32_t type, platform::CgEvent* event,
                                    void* user_info);

inline constexpr std::uint64_t kPrivacyEventMask = 0x0E400CFEull;
inline constexpr std::uint64_t kMonitorTickNs = 200000000ull;
inline constexpr std::uint64_t kMonitorWindowMs = 5000;

// A view of the unit's state for tests and diagnostics.
struct PrivacyNativeSnapshot {
  bool privacy_active = false;
  bool shutdown_requested = false;
  bool monitor_running = false;
  bool has_event_tap = false;
  std::uint64_t monitor_start_ms = 0;
  std::map<std::string, std::vector<float>> saved_gamma;
};
PrivacyNativeSnapshot privacy_native_snapshot();

}  // namespace service
