// Display blackout and input blocking. Every step runs on the main thread: the tap lives on
// the main run loop, the monitor and the deferred shutdown are main-queue work, and a call
// from another thread is carried over to the main queue before it takes the state lock, so
// no holder of the lock ever waits for the main queue.
#include "privacy_mode/macos/privacy_mode_native.h"

#include <atomic>
#include <mutex>

#include "platform/macos/displays.h"
#include "platform/macos/event_tap.h"
#include "platform/macos/main_queue.h"
#include "platform/macos/system_log.h"

namespace service {
namespace {

// State of the one privacy session, guarded by stateLock except for the atomic tap id. Between
// sessions savedGamma is empty: both ways of ending a session and a failed turn-on clear it.
struct State {
  std::mutex stateLock;
  bool privacyActive = false;
  // Set while a deferred shutdown is queued, so that further display failures do not queue a
  // second one.
  bool shutdownRequested = false;
  bool monitorRunning = false;
  // Read without the lock by the tap callback.
  std::atomic<platform::EventTapId> eventTap{0};
  platform::RunLoopSourceId eventTapSource = 0;
  // Start of the current watch window. Display changes move it forward, which extends a running
  // monitor.
  std::uint64_t monitorStartMs = 0;
  // Keyed by UUID rather than display id, so a restore finds whichever id carries the UUID at that
  // time.
  std::map<std::string, std::vector<float>> savedGamma;
  // Bumped whenever monitoring is cancelled, so that a tick still queued from an earlier
  // session cannot keep a second tick chain alive.
  std::uint64_t monitorGeneration = 0;
};

// Never destroyed: main-queue work may still run while the process exits.
State& state() {
  static auto* s = new State;
  return *s;
}

std::uint64_t absolute_time_ms() { return platform::monotonic_ms(); }

// Asks for the count first, then fetches a list of that size. An empty result has two meanings,
// which only `error` separates: success when no display is online, the failing call's code
// otherwise.
std::vector<std::uint32_t> online_displays(std::int32_t* error = nullptr) {
  auto& d = platform::displays();
  std::uint32_t count = 0;
  std::int32_t err = d.online_display_list(0, nullptr, &count);
  if (err == platform::cg::kErrorSuccess && count > 0) {
    std::vector<std::uint32_t> ids(count);
    err = d.online_display_list(count, ids.data(), &count);
    if (err == platform::cg::kErrorSuccess) {
      // The second call rewrites count, which is lower if a display went away between the two
      // calls.
      ids.resize(count);
      if (error) *error = err;
      return ids;
    }
  }
  if (error) *error = err;
  return {};
}

// The UUID as text, as it would come out of a 128-byte C string buffer; empty on failure.
std::string display_uuid_text(std::uint32_t display) {
  auto uuid = platform::displays().display_uuid_string(display);
  // The extra 1 is the terminating NUL: a text of 127 characters passes, one of 128 does not.
  if (!uuid || uuid->size() + 1 > 128) return {};
  return *uuid;
}

// One zero table serves all three channels and maps every input level to black.
std::int32_t set_zero_tables(std::uint32_t display, std::uint32_t capacity) {
  std::vector<float> zero(capacity, 0.0f);
  return platform::displays().set_transfer_by_table(display, capacity, zero.data(), zero.data(),
                                                    zero.data());
}

// Reads and stores the display's tables; false when the read failed (or capacity is 0).
// `capacity_out` tells which.
bool save_gamma(State& s, std::uint32_t display, const std::string& uuid,
                std::uint32_t* capacity_out) {
  auto& d = platform::displays();
  std::uint32_t capacity = d.gamma_table_capacity(display);
  *capacity_out = capacity;
  if (capacity == 0) return false;
  std::vector<float> r(capacity, 0.0f), g(capacity, 0.0f), b(capacity, 0.0f);
  std::uint32_t n = 0;
  if (d.get_transfer_by_table(display, capacity, r.data(), g.data(), b.data(), &n) !=
      platform::cg::kErrorSuccess)
    return false;
  // Keeps the reported count within the buffers, so the iterator arithmetic below cannot run past
  // their ends.
  n = std::min(n, capacity);
  // The channels are packed back to back. With n = 256, red starts at 0, green at 256 and blue at
  // 512; RestoreSavedGamma gets n back as 768 / 3 and relies on this order.
  std::vector<float> all;
  all.reserve(3 * n);
  all.insert(all.end(), r.begin(), r.begin() + n);
  all.insert(all.end(), g.begin(), g.begin() + n);
  all.insert(all.end(), b.begin(), b.begin() + n);
  s.savedGamma[uuid] = std::move(all);
  return true;
}

// A tap that already exists counts as success. On failure the state is unchanged, so the caller
// has nothing to undo.
bool CreateEventTap(State& s) {
  if (s.eventTap.load() != 0) return true;
  auto& taps = platform::event_taps();
  auto tap = taps.create_tap(platform::cg::kHidEventTap, platform::cg::kHeadInsertEventTap,
                             platform::cg::kEventTapOptionDefault, kPrivacyEventMask,
                             &EventTapCallback, nullptr);
  if (tap == 0) {
    platform::system_log("MacSetPrivacyMode: Failed to create CGEventTap; input blocking not enabled.");
    return false;
  }
  auto source = taps.create_run_loop_source(tap, 0);
  taps.add_source_to_main_run_loop(source);
  s.eventTapSource = source;
  // Stored before the enable call, because EventTapCallback needs the id to switch the tap back on
  // after a disable notice.
  s.eventTap.store(tap);
  taps.enable_tap(tap, true);
  return true;
}

// Runs on the main thread (every caller is there; see MacSetPrivacyMode).
void StopEventTap(State& s) {
  auto tap = s.eventTap.load();
  if (tap == 0) return;
  auto& taps = platform::event_taps();
  // The order matters: the tap is disabled and taken off the run loop, then its id is zeroed so
  // that the callback can no longer re-enable it, and only then are source and tap released.
  taps.enable_tap(tap, false);
  taps.remove_source_from_main_run_loop(s.eventTapSource);
  s.eventTap.store(0);
  taps.release_source(s.eventTapSource);
  taps.release_tap(tap);
  s.eventTapSource = 0;
}

// Writes the saved tables back to the displays that are online. An offline display or an empty
// table is skipped without counting as a failure; false means that a write was refused. The saved
// entries stay in the map, so callers clear it themselves.
bool RestoreSavedGamma(State& s) {
  bool result = true;
  auto& d = platform::displays();
  // One look at the online displays serves every entry; the first display with a UUID wins.
  std::map<std::string, std::uint32_t> by_uuid;
  if (!s.savedGamma.empty())
    for (auto id : online_displays()) by_uuid.emplace(display_uuid_text(id), id);
  for (auto& [uuid, tables] : s.savedGamma) {
    std::optional<std::uint32_t> found;
    if (auto it = by_uuid.find(uuid); it != by_uuid.end()) found = it->second;
    if (!found) {
      platform::system_log("Display with UUID %s no longer online, skipping gamma restore", uuid.c_str());
      continue;
    }
    auto n = static_cast<std::uint32_t>(tables.size() / 3);
    if (n == 0) continue;
    auto err = d.set_transfer_by_table(*found, n, tables.data(), tables.data() + n, tables.data() + 2 * n);
    if (err != platform::cg::kErrorSuccess) {
      platform::system_log("Failed to restore gamma for display (ID: %u, UUID: %s, error: %d)", *found,
                           uuid.c_str(), err);
      result = false;
    }
  }
  return result;
}

// Lets a new chain start at once: a tick still queued carries the old number, say 3 against 4, and
// returns at its first check.
void cancel_monitor(State& s) {
  s.monitorRunning = false;
  ++s.monitorGeneration;
}

void BlackoutMonitorTick(std::uint64_t generation);

// The generation is captured by value, so the tick compares the number at scheduling time with the
// one at firing time, 200 ms later.
void schedule_tick(State& s) {
  auto generation = s.monitorGeneration;
  platform::dispatch_after_main(kMonitorTickNs, [generation] { BlackoutMonitorTick(generation); });
}

// Under stateLock.
void StartBlackoutMonitor(State& s) {
  // A running chain is reused; the caller has just moved monitorStartMs, and that alone prolongs
  // it.
  if (s.monitorRunning) return;
  s.monitorRunning = true;
  schedule_tick(s);
}

// One link of the monitor chain: it reads back the gamma of the online displays, blacks them out
// again if one is lit, and schedules the next link while the window is open. At 200 ms per link, a
// window of 5000 ms holds about 25 checks. It takes stateLock itself, so it must not be called
// with the lock held.
void BlackoutMonitorTick(std::uint64_t generation) {
  auto& s = state();
  std::lock_guard lock(s.stateLock);
  if (generation != s.monitorGeneration) return;  // a cancelled chain ends quietly
  if (!s.privacyActive) {
    s.monitorRunning = false;
    return;
  }
  const std::uint64_t now = absolute_time_ms();
  auto& d = platform::displays();
  for (auto id : online_displays()) {
    std::uint32_t capacity = d.gamma_table_capacity(id);
    if (capacity == 0) continue;
    std::vector<float> r(capacity, 0.0f), g(capacity, 0.0f), b(capacity, 0.0f);
    std::uint32_t n = 0;
    if (d.get_transfer_by_table(id, capacity, r.data(), g.data(), b.data(), &n) !=
        platform::cg::kErrorSuccess)
      continue;
    n = std::min(n, capacity);
    if (n == 0) continue;
    bool restored = false;
    // Values up to 0.01 still count as black, so a small deviation from the written zeros does not
    // trigger a rewrite.
    for (std::uint32_t i = 0; i < n && !restored; ++i)
      restored = r[i] > 0.01f || g[i] > 0.01f || b[i] > 0.01f;
    if (restored) {
      platform::system_log("Gamma was restored by system, reapplying blackout");
      // One lit display causes a rewrite of all of them, so the scan can stop afterwards.
      for (auto again : online_displays()) ApplyBlackoutToDisplay(again);
      break;
    }
  }
  // The start is read afresh on each tick: a display change 4000 ms into a window moves its end
  // from 5000 to 9000 ms.
  if (now < s.monitorStartMs + kMonitorWindowMs) {
    schedule_tick(s);
  } else {
    platform::system_log("Blackout monitoring period ended");
    s.monitorRunning = false;
  }
}

// Runs as a main-queue block of its own, after the display callback that requested it has released
// stateLock. If the session was turned off in the meantime, the flag is already false and nothing
// is torn down.
void ExecuteDeferredShutdown() {
  auto& s = state();
  std::lock_guard lock(s.stateLock);
  if (s.shutdownRequested && s.privacyActive) {
    platform::system_log("Executing deferred privacy mode shutdown");
    platform::displays().remove_reconfiguration_callback(&DisplayReconfigurationCallback, nullptr);
    StopEventTap(s);
    (void)RestoreSavedGamma(s);
    // The monitor may have blacked out displays that have no saved tables; this reset covers those
    // too.
    platform::displays().restore_color_sync_settings();
    s.savedGamma.clear();
    s.privacyActive = false;
    s.shutdownRequested = false;
    cancel_monitor(s);
    s.monitorStartMs = 0;
  }
  // Cleared even when nothing was torn down, since a flag left set would make
  // RequestPrivacyShutdown drop later requests.
  s.shutdownRequested = false;
}

// Under stateLock.
void RequestPrivacyShutdown(State& s, const char* reason) {
  if (s.shutdownRequested) return;
  s.shutdownRequested = true;
  platform::system_log("Privacy mode shutdown requested: %s", reason);
  // Queued rather than called, because the shutdown locks stateLock, which the caller already
  // holds.
  platform::dispatch_async_main([] { ExecuteDeferredShutdown(); });
}

// Undoes a turn-on that did not complete; `log` adds the two lines of a failed blackout.
void undo_turn_on(State& s, bool log) {
  platform::displays().remove_reconfiguration_callback(&DisplayReconfigurationCallback, nullptr);
  StopEventTap(s);
  if (!RestoreSavedGamma(s)) {
    if (log)
      platform::system_log("Some displays failed to restore gamma during cleanup, using "
                           "CGDisplayRestoreColorSyncSettings as fallback");
    platform::displays().restore_color_sync_settings();
  }
  s.savedGamma.clear();
}

// Needs stateLock held. The tap comes first because its failure leaves nothing to undo; later
// failures go through undo_turn_on, which removes the tap, the callback and the saved tables.
// privacyActive is set only on the successful exits.
bool turn_on_locked(State& s) {
  if (s.privacyActive) return true;
  if (!CreateEventTap(s)) return false;
  auto& d = platform::displays();
  // Registered before the list is read, so a display that appears after the read is still
  // reported.
  d.register_reconfiguration_callback(&DisplayReconfigurationCallback, nullptr);
  std::int32_t list_error = 0;
  auto ids = online_displays(&list_error);
  if (list_error != platform::cg::kErrorSuccess) {
    // Without the list nothing can be blacked out: claiming success would leave every
    // screen visible.
    platform::system_log("MacSetPrivacyMode: Failed to get online display list (error: %d)", list_error);
    undo_turn_on(s, false);
    return false;
  }
  if (ids.empty()) {
    // Having no display online is a success: the tap already blocks input, and the callback blacks
    // out displays that are added later.
    s.privacyActive = true;
    return true;
  }
  std::uint32_t succeeded = 0, attempted = 0;
  for (auto id : ids) {
    std::string uuid = display_uuid_text(id);
    if (uuid.empty()) {
      platform::system_log("MacSetPrivacyMode: Failed to get UUID for display %u, privacy mode requires all displays", id);
      undo_turn_on(s, false);
      return false;
    }
    // The map is empty when a turn-on begins, so this skips only a further display with the same
    // UUID; the first one's tables are kept.
    if (!s.savedGamma.count(uuid)) {
      std::uint32_t capacity = 0;
      if (!save_gamma(s, id, uuid, &capacity)) {
        if (capacity == 0)
          platform::system_log("MacSetPrivacyMode: Display %u (UUID: %s) has zero gamma table capacity, not supported", id, uuid.c_str());
        else
          platform::system_log("MacSetPrivacyMode: Failed to get gamma table for display %u (UUID: %s)", id, uuid.c_str());
      }
    }
    if (s.savedGamma.count(uuid)) {
      std::uint32_t capacity = d.gamma_table_capacity(id);
      if (capacity == 0) {
        platform::system_log("MacSetPrivacyMode: Display %u (UUID: %s) has zero gamma table capacity for blackout", id, uuid.c_str());
        continue;
      }
      auto err = set_zero_tables(id, capacity);
      if (err != platform::cg::kErrorSuccess)
        platform::system_log("MacSetPrivacyMode: Failed to blackout display (ID: %u, UUID: %s, error: %d)", id, uuid.c_str(), err);
      else
        ++succeeded;
      ++attempted;
    }
  }
  if (attempted == 0 || succeeded >= attempted) {
    s.privacyActive = true;
    return true;
  }
  // A single refused write, say 2 of 3 succeeded, fails the whole turn-on, and the displays
  // already darkened are restored as well.
  platform::system_log("MacSetPrivacyMode: Failed to blackout all displays (%u/%u succeeded)", succeeded, attempted);
  undo_turn_on(s, true);
  return false;
}

// Needs stateLock held; turning off an inactive session succeeds. The state is cleared even if a
// display could not be restored, so the result only reports that, and a repeated call has nothing
// left to retry.
bool turn_off_locked(State& s) {
  if (!s.privacyActive) return true;
  platform::displays().remove_reconfiguration_callback(&DisplayReconfigurationCallback, nullptr);
  StopEventTap(s);
  bool result = RestoreSavedGamma(s);
  platform::displays().restore_color_sync_settings();
  s.savedGamma.clear();
  s.privacyActive = false;
  s.shutdownRequested = false;
  cancel_monitor(s);
  s.monitorStartMs = 0;
  return result;
}

// The one place where an on or off request takes the lock. The functions it calls must not lock
// again, as std::mutex is not recursive.
bool set_privacy_mode_on_main(bool on) {
  auto& s = state();
  std::lock_guard lock(s.stateLock);
  return on ? turn_on_locked(s) : turn_off_locked(s);
}

}  // namespace

bool MacSetPrivacyMode(bool on) {
  // A synchronous dispatch to the main queue from the main thread would deadlock, so the work runs
  // directly there.
  if (platform::is_main_thread()) return set_privacy_mode_on_main(on);
  bool result = false;
  // The caller blocks until the block has run, so capturing locals by reference is valid. It must
  // not hold anything the main thread may be waiting for.
  platform::dispatch_sync_main([&] { result = set_privacy_mode_on_main(on); });
  return result;
}

// Touches no State and takes no lock, so the monitor and the display callback can call it while
// holding stateLock. It saves nothing: tables that are to be restored must be stored beforehand.
bool ApplyBlackoutToDisplay(std::uint32_t display) {
  std::uint32_t capacity = platform::displays().gamma_table_capacity(display);
  if (capacity == 0) {
    platform::system_log("ApplyBlackoutToDisplay: Display %u has zero gamma table capacity, blackout not supported", display);
    return false;
  }
  auto err = set_zero_tables(display, capacity);
  if (err != platform::cg::kErrorSuccess) {
    platform::system_log("ApplyBlackoutToDisplay: Failed to set gamma for display %u (error %d)", display, err);
    return false;
  }
  return true;
}

// Keeps the blackout complete while displays come and go. An added display must yield a UUID,
// saved tables and a successful blackout; if one of these fails, privacy mode ends instead of
// leaving a screen visible. The flags are tested in the order add, remove, mode change, and only
// the first match acts.
void DisplayReconfigurationCallback(std::uint32_t display, std::uint32_t flags, void*) {
  // The system reports a change before and after it happens; the early report is ignored because
  // the new state is not in place yet.
  if (flags & platform::cg::kBeginConfigurationFlag) return;
  auto& s = state();
  std::lock_guard lock(s.stateLock);
  if (!s.privacyActive) return;
  if (flags & platform::cg::kAddFlag) {
    platform::system_log("Display %u added during privacy mode, applying blackout", display);
    std::string uuid = display_uuid_text(display);
    if (uuid.empty()) {
      platform::system_log("Failed to get UUID for newly added display %u, exiting privacy mode", display);
      RequestPrivacyShutdown(s, "Failed to get UUID for newly added display");
      return;
    }
    // A display that was unplugged and returns still has its entry. Saving again could store the
    // blacked-out tables and lose the original ones.
    if (!s.savedGamma.count(uuid)) {
      std::uint32_t capacity = 0;
      if (!save_gamma(s, display, uuid, &capacity)) {
        if (capacity == 0) {
          platform::system_log("DisplayReconfigurationCallback: Display %u (UUID: %s) has zero gamma table capacity, exiting privacy mode", display, uuid.c_str());
          RequestPrivacyShutdown(s, "Newly added display has zero gamma table capacity");
        } else {
          platform::system_log("DisplayReconfigurationCallback: Failed to get gamma table for display %u (UUID: %s), exiting privacy mode", display, uuid.c_str());
          RequestPrivacyShutdown(s, "Failed to get gamma table for newly added display");
        }
        return;
      }
    }
    if (ApplyBlackoutToDisplay(display)) {
      s.monitorStartMs = absolute_time_ms();
      platform::system_log("Starting blackout monitor: %s", "after new display added");
      StartBlackoutMonitor(s);
    } else {
      platform::system_log("DisplayReconfigurationCallback: Failed to blackout display %u (UUID: %s), exiting privacy mode", display, uuid.c_str());
      RequestPrivacyShutdown(s, "Failed to blackout newly added display");
    }
  } else if (flags & platform::cg::kRemoveFlag) {
    platform::system_log("Display %u removed during privacy mode", display);
    // The removed display's tables stay in savedGamma for its return; the monitor watches the
    // displays that remain.
    s.monitorStartMs = absolute_time_ms();
    platform::system_log("Starting blackout monitor: %s", "after display removal");
    StartBlackoutMonitor(s);
  } else if (flags & platform::cg::kSetModeFlag) {
    platform::system_log("Display %u mode changed during privacy mode, reapplying blackout", display);
    // No table is written here. The next tick, at most about 200 ms away, does it if it finds a
    // display lit.
    s.monitorStartMs = absolute_time_ms();
    platform::system_log("Starting blackout monitor: %s", "after display mode change");
    StartBlackoutMonitor(s);
  }
}

// Returning the event lets it through, returning null drops it. The callback takes no lock and
// reads only the atomic tap id, so input handling never waits for a holder of stateLock.
platform::CgEvent* EventTapCallback(void*, std::uint32_t type, platform::CgEvent* event, void*) {
  auto& s = state();
  // The system switches off a tap whose callback takes too long and announces it here. Without the
  // enable call, input would no longer be blocked for the rest of the session. An id of 0 means
  // that StopEventTap has already run.
  if (type == platform::cg::kTapDisabledByTimeout) {
    platform::system_log("EventTap was disabled by timeout, re-enabling");
    if (auto tap = s.eventTap.load()) platform::event_taps().enable_tap(tap, true);
    return event;
  }
  if (type == platform::cg::kTapDisabledByUserInput) {
    platform::system_log("EventTap was disabled by user input, re-enabling");
    if (auto tap = s.eventTap.load()) platform::event_taps().enable_tap(tap, true);
    return event;
  }
  if (!event) return event;
  // This test comes before the source test, so an event marked with 100 passes even if it carries
  // the hardware state id.
  if (event->integer_field(platform::cg::kFieldSourceUserData) == 100) return event;
  // Events from the hardware source state are dropped; those posted with another source state go
  // through.
  if (event->integer_field(platform::cg::kFieldSourceStateId) == platform::cg::kSourceStateHidSystem)
    return nullptr;
  return event;
}

// Copies everything under one lock, so the fields belong to the same moment and later changes do
// not reach the copy. Must not be called with stateLock held.
PrivacyNativeSnapshot privacy_native_snapshot() {
  auto& s = state();
  std::lock_guard lock(s.stateLock);
  PrivacyNativeSnapshot out;
  out.privacy_active = s.privacyActive;
  out.shutdown_requested = s.shutdownRequested;
  out.monitor_running = s.monitorRunning;
  out.has_event_tap = s.eventTap.load() != 0;
  out.monitor_start_ms = s.monitorStartMs;
  out.saved_gamma = s.savedGamma;
  return out;
}

}  // namespace service
