/*
 * Turns privacy mode on and off through MacSetPrivacyMode on a simulated platform and checks what
 * is left behind. A test sets up displays and faults, makes the call, then compares the result,
 * the log lines, the gamma tables and the tap and callback counts, with privacy_native_snapshot
 * giving the unit's own view. A failed turn-on has to undo whatever it began, while a turn-off
 * clears its state even when a restore fails. The parameterised table checks failing turn-ons by
 * their end state, and separate tests add call counts, repeated calls and turn-off.
 */
#include <thread>

#include "privacy_fixture.h"

namespace {

using service::MacSetPrivacyMode;
using service::privacy_native_snapshot;

// With no display added there is nothing to black out, and that counts as success: the tap and the
// callback are still installed and nothing is logged.
TEST_F(PrivacyTest, NoDisplayInstallsTapAndCallbackAndSucceeds) {
  EXPECT_TRUE(MacSetPrivacyMode(true));
  EXPECT_EQ(sim.live_tap_count(), 1u);
  EXPECT_EQ(sim.reconfiguration_callback_count(), 1u);
  EXPECT_TRUE(privacy_native_snapshot().privacy_active);
  EXPECT_TRUE(platform::system_log_lines().empty());
}

struct FailureCase {
  const char* name;
  // A plain function pointer, so a setup lambda can capture nothing and has to reach the fixture
  // through its argument.
  void (*setup)(PrivacyTest&);
  std::vector<std::string> logs;  // lines that must appear
  std::vector<std::string> absent;
  friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }
};

// The setup lambdas are not members of the fixture, so the protected helpers they need are made
// public here. They receive a PrivacyTest& and cast it down, which is valid because every TEST_P
// body below runs on an object derived from TurnOnFailure.
class TurnOnFailure : public PrivacyTest, public ::testing::WithParamInterface<FailureCase> {
 public:
  using PrivacyTest::display;
  platform::SimulatedPlatform& simulation() { return sim; }
};

TEST_P(TurnOnFailure, FailsLogsAndLeavesEverythingAsBefore) {
  const auto& c = GetParam();
  c.setup(*this);
  // The tables are copied before the call, for the ids 1 to 3 that the cases use. The null check
  // matters because tables() dereferences the display without one. A case that adds a display with
  // a higher id must widen this loop, or its tables go unchecked.
  std::map<std::uint32_t, std::vector<float>> before;
  for (std::uint32_t id = 1; id <= 3; ++id)
    if (sim.display(id)) before[id] = tables(id);

  EXPECT_FALSE(MacSetPrivacyMode(true));
  // Exactly one match is required, so a message logged twice fails just as a missing one does.
  for (auto& line : c.logs) EXPECT_EQ(log_count(line), 1) << line;
  for (auto& line : c.absent) EXPECT_EQ(log_count(line), 0) << line;
  for (auto& [id, t] : before) EXPECT_EQ(tables(id), t) << "display " << id;
  EXPECT_EQ(sim.live_tap_count(), 0u);
  EXPECT_EQ(sim.reconfiguration_callback_count(), 0u);
  auto snap = privacy_native_snapshot();
  EXPECT_FALSE(snap.privacy_active);
  EXPECT_FALSE(snap.has_event_tap);
  EXPECT_TRUE(snap.saved_gamma.empty());
  // A later turn-off finds the unit off and touches nothing.
  platform::trace_clear();
  EXPECT_TRUE(MacSetPrivacyMode(false));
  EXPECT_TRUE(platform::trace_lines().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, TurnOnFailure,
    ::testing::Values(
        FailureCase{"SecondDisplayWithoutUuid",
                    [](PrivacyTest& t) {
                      // Display 1 is good and display 2 has no UUID, so the failure comes after a
                      // display that could be blacked out. The absent line shows that the clean-up
                      // managed without the ColorSync fallback.
                      static_cast<TurnOnFailure&>(t).display(1, "U1");
                      static_cast<TurnOnFailure&>(t).display(2, std::nullopt);
                    },
                    {"MacSetPrivacyMode: Failed to get UUID for display 2, privacy mode requires all displays"},
                    {"Some displays failed to restore gamma during cleanup, using CGDisplayRestoreColorSyncSettings as fallback"}},
        FailureCase{"UuidLongerThanTheTextBuffer",
                    [](PrivacyTest& t) { static_cast<TurnOnFailure&>(t).display(1, std::string(128, 'u')); },
                    {"MacSetPrivacyMode: Failed to get UUID for display 1, privacy mode requires all displays"},
                    {}},
        FailureCase{"OneBlackoutFailingOfThree",
                    [](PrivacyTest& t) {
                      // set_error stays in force, so display 2 refuses both the blackout and the
                      // later restore. Displays 1 and 3 go black, giving "2/3 succeeded"; the
                      // clean-up then fails on display 2 and logs the fallback. Its tables still
                      // match, as neither write took effect.
                      auto& f = static_cast<TurnOnFailure&>(t);
                      f.display(1, "U1");
                      f.display(2, "U2").set_error = 1001;
                      f.display(3, "U3");
                    },
                    {"MacSetPrivacyMode: Failed to blackout display (ID: 2, UUID: U2, error: 1001)",
                     "MacSetPrivacyMode: Failed to blackout all displays (2/3 succeeded)",
                     "Failed to restore gamma for display (ID: 2, UUID: U2, error: 1001)",
                     "Some displays failed to restore gamma during cleanup, using CGDisplayRestoreColorSyncSettings as fallback"},
                    {}},
        FailureCase{"TapRefused",
                    [](PrivacyTest& t) {
                      // The display itself works here, so the refused tap alone has to fail the
                      // turn-on, and table 1 must still read as before.
                      auto& f = static_cast<TurnOnFailure&>(t);
                      f.display(1, "U1");
                      f.simulation().fail_tap_creation(true);
                    },
                    {"MacSetPrivacyMode: Failed to create CGEventTap; input blocking not enabled."},
                    {}},
        FailureCase{"DisplayListRefused",
                    [](PrivacyTest& t) {
                      auto& f = static_cast<TurnOnFailure&>(t);
                      f.display(1, "U1");
                      f.simulation().set_display_list_error(1000);
                    },
                    {"MacSetPrivacyMode: Failed to get online display list (error: 1000)"},
                    {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Unchanged tables alone could also mean that display 1 was never touched. Counting the gamma_set
// calls shows that it was blacked out and then put back.
TEST_F(PrivacyTest, FirstDisplayRestoredWhenTheSecondHasNoUuid) {
  display(1, "U1");
  display(2, std::nullopt);
  auto own = tables(1);
  EXPECT_FALSE(MacSetPrivacyMode(true));
  EXPECT_EQ(trace_count("gamma_set"), 2);  // blackout of display 1, then its restore
  EXPECT_EQ(tables(1), own);
  EXPECT_EQ(sim.color_sync_restores(), 0);  // the restore worked: no fallback
}

TEST_F(PrivacyTest, DisplaysThatCannotBeSavedStayLitAndTurnOnSucceeds) {
  display(1, "U1");
  // Capacity 0 leaves display 2 with empty tables, and display 3 refuses to be read. Neither can
  // be saved for a later restore, so neither is blacked out; each is logged and the turn-on goes
  // on with display 1.
  display(2, "U2", 0);
  display(3, "U3").get_error = 1000;
  auto lit3 = tables(3);
  EXPECT_TRUE(MacSetPrivacyMode(true));
  EXPECT_EQ(log_count("MacSetPrivacyMode: Display 2 (UUID: U2) has zero gamma table capacity, not supported"), 1);
  EXPECT_EQ(log_count("MacSetPrivacyMode: Failed to get gamma table for display 3 (UUID: U3)"), 1);
  EXPECT_TRUE(sim.is_blacked_out(1));
  EXPECT_EQ(tables(3), lit3);
  EXPECT_EQ(privacy_native_snapshot().saved_gamma.size(), 1u);
}

TEST_F(PrivacyTest, OnTwiceMakesOneTapAndOffRestoresEveryTable) {
  display(1, "U1");
  // Another capacity and scale than display 1, so tables swapped between the two displays would
  // show up in the comparisons below.
  display(2, "U2", 16, 0.5f);
  auto own1 = tables(1), own2 = tables(2);
  ASSERT_TRUE(MacSetPrivacyMode(true));
  EXPECT_TRUE(sim.is_blacked_out(1));
  EXPECT_TRUE(sim.is_blacked_out(2));
  auto snap = privacy_native_snapshot();
  // The size is asserted first because operator[] on the map would quietly add an empty entry for
  // a missing key.
  ASSERT_EQ(snap.saved_gamma.size(), 2u);
  EXPECT_EQ(snap.saved_gamma["U1"], own1);  // red, green, blue one after the other

  // Clearing the trace leaves just the calls of the second turn-on to be seen. It must make none:
  // blacking out again could save black tables over the real ones.
  platform::trace_clear();
  EXPECT_TRUE(MacSetPrivacyMode(true));
  EXPECT_TRUE(platform::trace_lines().empty());
  EXPECT_EQ(sim.live_tap_count(), 1u);

  // Cleared again so that the two blackout writes of the first turn-on do not count towards the
  // two restores.
  platform::trace_clear();
  EXPECT_TRUE(MacSetPrivacyMode(false));
  EXPECT_EQ(trace_count("gamma_set"), 2);  // the saved tables are put back
  EXPECT_EQ(tables(1), own1);
  EXPECT_EQ(tables(2), own2);
  // The ColorSync restore runs at every turn-off.
  EXPECT_EQ(sim.color_sync_restores(), 1);
  EXPECT_EQ(sim.live_tap_count(), 0u);
  EXPECT_EQ(sim.reconfiguration_callback_count(), 0u);
  EXPECT_TRUE(privacy_native_snapshot().saved_gamma.empty());

  platform::trace_clear();
  EXPECT_TRUE(MacSetPrivacyMode(false));  // off when off calls nothing
  EXPECT_TRUE(platform::trace_lines().empty());
}

TEST_F(PrivacyTest, TurnOffReportsAFailedRestoreAndStillClearsEverything) {
  display(1, "U1");
  display(2, "U2");
  ASSERT_TRUE(MacSetPrivacyMode(true));
  // The faults are set after the turn-on, so both displays were blacked out and saved. Display 1
  // then refuses its restore, and U2 is saved but no longer has a display.
  sim.display(1)->set_error = 1001;
  sim.remove_display(2);
  EXPECT_FALSE(MacSetPrivacyMode(false));
  EXPECT_EQ(log_count("Failed to restore gamma for display (ID: 1, UUID: U1, error: 1001)"), 1);
  EXPECT_EQ(log_count("Display with UUID U2 no longer online, skipping gamma restore"), 1);
  EXPECT_EQ(sim.color_sync_restores(), 1);
  // The saved tables are dropped despite the failure, so a later turn-off has nothing left to
  // retry.
  auto snap = privacy_native_snapshot();
  EXPECT_FALSE(snap.privacy_active);
  EXPECT_TRUE(snap.saved_gamma.empty());
  EXPECT_EQ(sim.live_tap_count(), 0u);
}

}  // namespace
