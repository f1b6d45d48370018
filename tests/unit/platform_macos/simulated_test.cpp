/*
 * Checks the simulated macOS layer and the trace that other tests rely on. The first test follows
 * an event tap from creation through enabling and joining the run loop to being disabled, with
 * deliver() telling whether an event survives. The second reads and writes gamma tables and
 * scripts a failure. The last writes a trace file and parses its lines back as JSON.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/macos/simulated.h"
#include "platform/macos/system_log.h"
#include "platform/macos/trace.h"
#include "test_support.h"

namespace {

// The user pointer carries the caller's counter. Returning null swallows the event, and returning
// e lets it go on.
platform::CgEvent* swallow_keys(void*, std::uint32_t type, platform::CgEvent* e, void* user) {
  ++*static_cast<int*>(user);
  return type == platform::cg::kKeyDown ? nullptr : e;
}

TEST(SimulatedPlatform, TapSeesOnlyMaskedEventsOnceItsSourceIsInTheRunLoop) {
  auto& sim = platform::install_simulated_platform();
  int calls = 0;
  // One bit per event type, at the position of the type's number.
  std::uint64_t mask = (1u << platform::cg::kKeyDown) | (1u << platform::cg::kKeyUp);
  auto tap = sim.create_tap(0, 0, 0, mask, swallow_keys, &calls);
  ASSERT_NE(tap, 0u);
  platform::CgEvent down;
  down.type = platform::cg::kKeyDown;
  sim.enable_tap(tap, true);
  // Enabled is not enough: without its source on the run loop the tap is not called, and the
  // counter stays at 0.
  EXPECT_TRUE(sim.deliver(down).has_value());  // not yet on the run loop
  auto source = sim.create_run_loop_source(tap, 0);
  sim.add_source_to_main_run_loop(source);
  EXPECT_FALSE(sim.deliver(down).has_value());
  platform::CgEvent flags;
  flags.type = platform::cg::kFlagsChanged;
  EXPECT_TRUE(sim.deliver(flags).has_value());
  // Only the second key-down reached the callback; the modifier change is outside the mask and
  // passed without a call.
  EXPECT_EQ(calls, 1);
  // The notice of being disabled reaches the callback although its type is not in the mask, which
  // makes the second call.
  sim.disable_taps(platform::cg::kTapDisabledByTimeout);
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(sim.deliver(down).has_value());  // disabled taps filter nothing
}

TEST(SimulatedPlatform, GammaTablesRoundTripAndFailuresAreScripted) {
  auto& sim = platform::install_simulated_platform();
  sim.add_display(7, "U7", 4);
  float r[4], g[4], b[4];
  std::uint32_t n = 0;
  ASSERT_EQ(sim.get_transfer_by_table(7, 4, r, g, b, &n), 0);
  EXPECT_EQ(n, 4u);
  EXPECT_FLOAT_EQ(r[3], 1.0f);
  float zero[4] = {};
  ASSERT_EQ(sim.set_transfer_by_table(7, 4, zero, zero, zero), 0);
  EXPECT_TRUE(sim.is_blacked_out(7));
  // A scripted error makes the write fail without touching the table, so the display stays black
  // until the ColorSync restore, which works despite the error.
  sim.display(7)->set_error = 1001;
  EXPECT_EQ(sim.set_transfer_by_table(7, 4, r, g, b), 1001);
  EXPECT_TRUE(sim.is_blacked_out(7));
  sim.restore_color_sync_settings();
  EXPECT_FALSE(sim.is_blacked_out(7));
  EXPECT_NE(sim.set_transfer_by_table(8, 4, r, g, b), 0);  // unknown display
}

TEST(Trace, LinesAreJsonAndGoToTheConfiguredFile) {
  testing_support::TempDir dir;
  auto path = dir.path() / "trace.jsonl";
  platform::trace_set_file(path.string());
  platform::trace_clear();
  // The quote and the line break inside the value must be escaped, or the entry would no longer be
  // a single line of valid JSON.
  platform::trace_record(platform::TraceEntry("launch").str("program", "o\"pen\n")
                             .strs("args", {"-n", "x"}).num("n", -3).flag("ok", true));
  platform::system_log("Display %u removed during privacy mode", 5u);
  platform::trace_set_file("");
  auto text = testing_support::read_file(path);
  auto nl = text.find('\n');
  ASSERT_NE(nl, std::string::npos);
  auto first = nlohmann::json::parse(text.substr(0, nl));
  EXPECT_EQ(first["program"], "o\"pen\n");
  EXPECT_EQ(first["args"], nlohmann::json({"-n", "x"}));
  EXPECT_EQ(first["n"], -3);
  // The second line starts at nl + 1, and its length is the distance to the next line break,
  // without either break.
  auto second = nlohmann::json::parse(text.substr(nl + 1, text.find('\n', nl + 1) - nl - 1));
  EXPECT_EQ(second["call"], "system_log");
  EXPECT_EQ(second["text"], "Display 5 removed during privacy mode");
  // The entries are also kept in memory: one launch and one log line since the clear.
  EXPECT_EQ(platform::trace_lines().size(), 2u);
  // The log list was not cleared here, so only its last line is compared.
  auto logged = platform::system_log_lines();
  ASSERT_FALSE(logged.empty());
  EXPECT_EQ(logged.back(), "Display 5 removed during privacy mode");
}

}  // namespace
