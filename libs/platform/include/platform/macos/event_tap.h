// Event taps on the main run loop.
#pragma once

#include <cstdint>

#include "platform/macos/cg_events.h"

namespace platform {

using EventTapId = std::uint64_t;  // 0 = none
using RunLoopSourceId = std::uint64_t;  // 0 = none

// Gives the event to let it pass (possibly changed), or null to swallow it.
using EventTapFn = CgEvent* (*)(void* proxy, std::uint32_t type, CgEvent* event, void* user_info);

namespace cg {
constexpr std::uint32_t kHeadInsertEventTap = 0;
constexpr std::uint32_t kEventTapOptionDefault = 0;
}  // namespace cg

class EventTaps {
 public:
  virtual ~EventTaps() = default;
  virtual EventTapId create_tap(std::uint32_t location, std::uint32_t placement,
                                std::uint32_t options, std::uint64_t mask, EventTapFn fn,
                                void* user_info) = 0;
  virtual RunLoopSourceId create_run_loop_source(EventTapId tap, std::int64_t order) = 0;
  virtual void add_source_to_main_run_loop(RunLoopSourceId source) = 0;
  virtual void remove_source_from_main_run_loop(RunLoopSourceId source) = 0;
  virtual void enable_tap(EventTapId tap, bool enable) = 0;
  virtual void release_tap(EventTapId tap) = 0;
  virtual void release_source(RunLoopSourceId source) = 0;
};

EventTaps& event_taps();

}  // namespace platform
