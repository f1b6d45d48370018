/*
 * Checks how an active privacy mode reacts to display changes. A change reapplies the blackout and
 * opens a monitoring window in which the unit looks at the gamma tables every 200 ms for 5
 * seconds; another change moves the end of the window but adds no second chain of timers. If a new
 * display cannot be blanked, a shutdown is requested and carried out later on the main queue. Time
 * and queue are driven by hand, so ticks happen only when a test advances the clock, and they are
 * counted through traced gamma reads.
 */
#include <thread>

#include "privacy_fixture.h"

namespace {

using platform::cg::kAddFlag;
using platform::cg::kBeginConfigurationFlag;
using platform::cg::kRemoveFlag;
using platform::cg::kSetModeFlag;
using service::MacSetPrivacyMode;
using service::privacy_native_snapshot;

class Monitor : public PrivacyTest {
 protected:
  // Both displays must exist before the mode is turned on, so that their tables are saved and
  // blanked. The log is cleared last, so tests count only lines of their own.
  void SetUp() override {
    display(1, "U1");
    display(2, "U2");
    ASSERT_TRUE(MacSetPrivacyMode(true));
    platform::system_log_clear();
  }
  // Ticks read display 1's tables once each.
  int ticks_since_clear() {
    int n = 0;
    // The comma after the 1 is part of the pattern, so a display number such as 10 does not match.
    for (auto& l : platform::trace_lines())
      if (l.find("\"call\":\"gamma_get\",\"display\":1,") != std::string::npos) ++n;
    return n;
  }
};

TEST_F(Monitor, ModeChangeTicksEvery200msUntilTheWindowEnds) {
  sim.fire_reconfiguration(1, kBeginConfigurationFlag | kSetModeFlag);  // begin: ignored
  EXPECT_FALSE(privacy_native_snapshot().monitor_running);
  const auto t = platform::monotonic_ms();
  sim.fire_reconfiguration(1, kSetModeFlag);
  EXPECT_EQ(log_count("Display 1 mode changed during privacy mode, reapplying blackout"), 1);
  EXPECT_EQ(log_count("Starting blackout monitor: after display mode change"), 1);
  EXPECT_EQ(privacy_native_snapshot().monitor_start_ms, t);
  // Clears the calls made by the callback itself, so that only ticks are counted from here.
  platform::trace_clear();
  queue.advance_ms(199);
  EXPECT_EQ(ticks_since_clear(), 0);
  queue.advance_ms(1);
  EXPECT_EQ(ticks_since_clear(), 1);
  // 200 + 4799 = 4999 ms. Ticks came at 200, 400 and so on up to 4800, which makes 24.
  queue.advance_ms(4799);  // t + 4999
  EXPECT_EQ(ticks_since_clear(), 24);
  EXPECT_TRUE(privacy_native_snapshot().monitor_running);
  EXPECT_EQ(log_count("Blackout monitoring period ended"), 0);
  queue.advance_ms(1);  // the tick at t + 5000 ends the window
  EXPECT_EQ(ticks_since_clear(), 25);
  EXPECT_EQ(log_count("Blackout monitoring period ended"), 1);
  EXPECT_FALSE(privacy_native_snapshot().monitor_running);
  // Nothing may be queued after the end: the count stays at 25 even after 10 more seconds.
  queue.advance_ms(10000);
  EXPECT_EQ(ticks_since_clear(), 25);
  EXPECT_EQ(queue.timer_count(), 0u);
}

TEST_F(Monitor, SecondChangeExtendsTheWindowWithoutASecondChain) {
  sim.fire_reconfiguration(1, kSetModeFlag);
  platform::trace_clear();
  queue.advance_ms(3000);
  sim.fire_reconfiguration(2, kRemoveFlag);
  EXPECT_EQ(log_count("Display 2 removed during privacy mode"), 1);
  EXPECT_EQ(log_count("Starting blackout monitor: after display removal"), 1);
  // The second change came at t + 3000 and moved the end to t + 8000, but the running chain serves
  // it, so one timer is queued and not two.
  EXPECT_EQ(queue.timer_count(), 1u);
  queue.advance_ms(4999);  // t + 7999
  EXPECT_EQ(log_count("Blackout monitoring period ended"), 0);
  EXPECT_LE(queue.timer_count(), 1u);
  queue.advance_ms(1);
  EXPECT_EQ(log_count("Blackout monitoring period ended"), 1);
  // 8000 / 200 = 40 ticks in one chain. A second chain from t + 3000 would have added 25 more.
  EXPECT_EQ(ticks_since_clear(), 40);
  // The removed display's saved tables stay.
  EXPECT_EQ(privacy_native_snapshot().saved_gamma.count("U2"), 1u);
}

TEST_F(Monitor, RestoredGammaAtATickBlanksEveryDisplayAgain) {
  sim.fire_reconfiguration(2, kSetModeFlag);
  queue.advance_ms(200);
  // The first tick finds both displays dark and must not report a restore.
  EXPECT_EQ(log_count("Gamma was restored by system, reapplying blackout"), 0);
  sim.reset_gamma(2);
  sim.display(1)->red[0] = 0.005f;  // at or below 0.01 still counts as dark
  EXPECT_FALSE(sim.is_blacked_out(2));
  queue.advance_ms(200);
  // One lit display is enough for a tick to reapply the blackout, and it is logged once, not per
  // display.
  EXPECT_EQ(log_count("Gamma was restored by system, reapplying blackout"), 1);
  EXPECT_TRUE(sim.is_blacked_out(1));
  EXPECT_TRUE(sim.is_blacked_out(2));
}

TEST_F(Monitor, TurnedOffDuringMonitoringTheChainEnds) {
  sim.fire_reconfiguration(1, kSetModeFlag);
  queue.advance_ms(400);
  ASSERT_TRUE(MacSetPrivacyMode(false));
  // Turning the mode off ends the monitoring at once; the queued tick finds nothing to do and
  // queues no successor.
  EXPECT_FALSE(privacy_native_snapshot().monitor_running);
  queue.advance_ms(10000);
  EXPECT_EQ(queue.timer_count(), 0u);
  // The end line belongs to a window that ran its full time, not to one cut short.
  EXPECT_EQ(log_count("Blackout monitoring period ended"), 0);
}

TEST_F(Monitor, QuickOffAndOnAgainKeepsOneTickChain) {
  sim.fire_reconfiguration(1, kSetModeFlag);  // a tick is now queued
  ASSERT_TRUE(MacSetPrivacyMode(false));
  ASSERT_TRUE(MacSetPrivacyMode(true));
  // The old tick is due at t + 200, but the new window opens at t + 100, so the old tick fires
  // while monitoring is on again. It must notice that it belongs to the earlier session.
  queue.advance_ms(100);
  sim.fire_reconfiguration(1, kSetModeFlag);  // new window, new chain
  platform::trace_clear();
  // The new window runs from t + 100 to t + 5100, with ticks from t + 300 on: 5000 / 200 = 25.
  queue.advance_ms(5000);
  // One chain: 25 ticks, one end line; the stale tick of the first session died quietly.
  EXPECT_EQ(ticks_since_clear(), 25);
  EXPECT_EQ(log_count("Blackout monitoring period ended"), 1);
  EXPECT_EQ(queue.timer_count(), 0u);
}

TEST_F(Monitor, AddedDisplayIsSavedBlankedAndMonitored) {
  auto& d3 = display(3, "U3", 4);
  // Read before the change is announced, because the callback blanks the display; the saved copy
  // must equal these values and not the black ones.
  auto own3 = tables(3);
  (void)d3;
  sim.fire_reconfiguration(3, kAddFlag | kSetModeFlag);  // added wins over mode change
  EXPECT_EQ(log_count("Display 3 added during privacy mode, applying blackout"), 1);
  EXPECT_EQ(log_count("Starting blackout monitor: after new display added"), 1);
  EXPECT_EQ(log_count("Display 3 mode changed during privacy mode, reapplying blackout"), 0);
  EXPECT_TRUE(sim.is_blacked_out(3));
  EXPECT_EQ(privacy_native_snapshot().saved_gamma["U3"], own3);
  EXPECT_TRUE(privacy_native_snapshot().monitor_running);
  platform::trace_clear();
  ASSERT_TRUE(MacSetPrivacyMode(false));
  // Turning off writes one table per display: the two from the start and the added one.
  EXPECT_EQ(trace_count("gamma_set"), 3);
}

// One way in which taking over a new display fails. The line is the log text of the failing step,
// and the reason is what follows the shutdown request. An error code of 0 means that the call
// succeeds.
struct AddFailure {
  const char* name;
  std::optional<std::string> uuid;
  std::uint32_t capacity;
  std::int32_t get_error, set_error;
  std::string line, reason;
  // GoogleTest finds this by argument lookup and prints the name instead of the raw bytes of the
  // parameter.
  friend void PrintTo(const AddFailure& c, std::ostream* os) { *os << c.name; }
};

// Inherits the fixture's two blanked displays, so the shutdown has something to restore.
class AddedDisplayFailure : public Monitor, public ::testing::WithParamInterface<AddFailure> {};

TEST_P(AddedDisplayFailure, RequestsOneDeferredShutdown) {
  const auto& c = GetParam();
  auto& d = sim.add_display(3, c.uuid, c.capacity);
  d.get_error = c.get_error;
  d.set_error = c.set_error;
  sim.fire_reconfiguration(3, kAddFlag);
  EXPECT_EQ(log_count(c.line), 1);
  EXPECT_EQ(log_count("Privacy mode shutdown requested: " + c.reason), 1);
  EXPECT_TRUE(privacy_native_snapshot().shutdown_requested);
  EXPECT_TRUE(privacy_native_snapshot().privacy_active);  // not before the main queue runs
  // A second failure before the shutdown runs asks nothing more.
  sim.add_display(4, std::nullopt);
  // The failure is still logged for display 4, but the pending request covers it, so the number of
  // requests stays at 1.
  sim.fire_reconfiguration(4, kAddFlag);
  EXPECT_EQ(log_count("Failed to get UUID for newly added display 4, exiting privacy mode"), 1);
  int requests = 0;
  for (auto& l : platform::system_log_lines())
    if (l.rfind("Privacy mode shutdown requested: ", 0) == 0) ++requests;
  EXPECT_EQ(requests, 1);

  // The shutdown runs here and not inside the display callback, which only queued it.
  queue.run_pending();
  EXPECT_EQ(log_count("Executing deferred privacy mode shutdown"), 1);
  // A finished shutdown leaves the unit as if it had never been on: no saved tables, tap or
  // display callback, and the request flag is down, so a later session can ask again.
  auto snap = privacy_native_snapshot();
  EXPECT_FALSE(snap.privacy_active);
  EXPECT_FALSE(snap.shutdown_requested);
  EXPECT_TRUE(snap.saved_gamma.empty());
  EXPECT_EQ(sim.live_tap_count(), 0u);
  EXPECT_EQ(sim.reconfiguration_callback_count(), 0u);
  EXPECT_FALSE(sim.is_blacked_out(1));
  EXPECT_GE(sim.color_sync_restores(), 1);
  // The unit is off; a later turn-off succeeds without calls.
  EXPECT_TRUE(MacSetPrivacyMode(false));
}

// Each row lets the steps before its own succeed: first the UUID, then the table capacity, the
// reading of the table and at last the blackout.
INSTANTIATE_TEST_SUITE_P(
    Table, AddedDisplayFailure,
    ::testing::Values(
        AddFailure{"NoUuid", std::nullopt, 8, 0, 0,
                   "Failed to get UUID for newly added display 3, exiting privacy mode",
                   "Failed to get UUID for newly added display"},
        AddFailure{"ZeroCapacity", "U3", 0, 0, 0,
                   "DisplayReconfigurationCallback: Display 3 (UUID: U3) has zero gamma table capacity, exiting privacy mode",
                   "Newly added display has zero gamma table capacity"},
        AddFailure{"ReadError", "U3", 8, 1000, 0,
                   "DisplayReconfigurationCallback: Failed to get gamma table for display 3 (UUID: U3), exiting privacy mode",
                   "Failed to get gamma table for newly added display"},
        AddFailure{"BlackoutError", "U3", 8, 0, 1001,
                   "DisplayReconfigurationCallback: Failed to blackout display 3 (UUID: U3), exiting privacy mode",
                   "Failed to blackout newly added display"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Monitor, ApplyBlackoutLogsItsFailures) {
  sim.add_display(5, "U5", 0);
  EXPECT_FALSE(service::ApplyBlackoutToDisplay(5));
  EXPECT_EQ(log_count("ApplyBlackoutToDisplay: Display 5 has zero gamma table capacity, blackout not supported"), 1);
  sim.display(2)->set_error = 1001;
  EXPECT_FALSE(service::ApplyBlackoutToDisplay(2));
  EXPECT_EQ(log_count("ApplyBlackoutToDisplay: Failed to set gamma for display 2 (error 1001)"), 1);
  // Display 1 has no scripted error, so the failures of the other two displays do not affect it.
  EXPECT_TRUE(service::ApplyBlackoutToDisplay(1));
}

// Uses the plain fixture, which does not turn the mode on. The callback is called directly and
// must neither log nor start a timer.
TEST_F(PrivacyTest, ReconfigurationWhileOffChangesNothing) {
  display(1, "U1");
  service::DisplayReconfigurationCallback(1, kSetModeFlag, nullptr);
  EXPECT_TRUE(platform::system_log_lines().empty());
  EXPECT_EQ(queue.timer_count(), 0u);
}

// The call from a thread other than the main thread moves to the main queue before it
// takes the unit's lock, so main-queue work of the unit that waits for that lock can run.
TEST_F(Monitor, OffFromAnotherThreadWhileATickIsDueDoesNotDeadlock) {
  // Queues a tick, so that the turn-off below competes with work of the same unit on the main
  // queue.
  sim.fire_reconfiguration(1, kSetModeFlag);
  std::atomic<bool> done{false};
  bool result = false;
  std::thread worker([&] {
    result = MacSetPrivacyMode(false);
    done = true;
  });
  // Waits until the worker has queued its hand-over; advancing earlier could run the tick alone
  // and leave the worker waiting forever in join().
  ASSERT_TRUE(queue.wait_for_task(std::chrono::seconds(10)));
  queue.advance_ms(200);  // the due tick, then the hand-over, both on this thread
  // result is a plain bool written by the worker, so it may be read only after the join.
  worker.join();
  EXPECT_TRUE(done.load());
  EXPECT_TRUE(result);
  EXPECT_FALSE(privacy_native_snapshot().privacy_active);
  EXPECT_EQ(sim.live_tap_count(), 0u);
}

}  // namespace
