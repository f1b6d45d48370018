/*
 * Checks which input the privacy mode's event tap lets through and how the tap recovers when the
 * system disables it. Turning the mode on creates the tap in the simulated platform; events are
 * then delivered to it, and an empty result means swallowed. An event's fate depends on two
 * fields, the marker in its user data and the state it came from, so make() sets both.
 */
#include "platform/macos/cg_events.h"
#include "privacy_fixture.h"
#include "close/key_release.h"

namespace {

using namespace platform::cg;

platform::CgEvent make(std::uint32_t type, std::int64_t user_data, std::int64_t state) {
  platform::CgEvent e;
  e.type = type;
  e.set_integer_field(kFieldSourceUserData, user_data);
  e.set_integer_field(kFieldSourceStateId, state);
  return e;
}

TEST_F(PrivacyTest, TapLetsMarkedEventsPassAndSwallowsHardwareInput) {
  ASSERT_TRUE(service::MacSetPrivacyMode(true));
  auto tap = sim.tap(1);
  ASSERT_TRUE(tap.has_value());
  // Bits 1 to 7, 10, 11, 22 and 25 to 27 are set. Bit 12, the modifier change, is not, so such
  // events never reach the callback.
  EXPECT_EQ(tap->mask, 0x0E400CFEu);
  struct Case {
    const char* name;
    platform::CgEvent event;
    bool passes;
  };
  // An event is swallowed only when it comes from the HID state and lacks the marker 100. A wrong
  // marker such as 99 is no better than none, and events from other states pass unmarked.
  const Case cases[] = {
      {"marked key from the HID state", make(kKeyDown, 100, kSourceStateHidSystem), true},
      {"hardware key down", make(kKeyDown, 0, kSourceStateHidSystem), false},
      {"hardware key up", make(kKeyUp, 0, kSourceStateHidSystem), false},
      {"hardware mouse move", make(kMouseMoved, 0, kSourceStateHidSystem), false},
      {"hardware left drag", make(kLeftMouseDragged, 0, kSourceStateHidSystem), false},
      {"hardware scroll", make(kScrollWheel, 0, kSourceStateHidSystem), false},
      {"hardware other button", make(kOtherMouseDown, 0, kSourceStateHidSystem), false},
      {"hardware modifier change (not in the mask)", make(kFlagsChanged, 0, kSourceStateHidSystem), true},
      {"other marker value", make(kKeyDown, 99, kSourceStateHidSystem), false},
      {"software key from the session state", make(kKeyDown, 0, kSourceStateCombinedSession), true},
      {"private source", make(kLeftMouseDown, 0, kSourceStatePrivate), true},
  };
  for (const auto& c : cases) EXPECT_EQ(sim.deliver(c.event).has_value(), c.passes) << c.name;
}

TEST_F(PrivacyTest, ReleasedKeyOfTheInputSimulatorPassesTheTap) {
  ASSERT_TRUE(service::MacSetPrivacyMode(true));
  sim.set_keyboard_input_source(platform::InputSource{"us", platform::SimulatedPlatform::us_layout()});
  // A key recorded as pressed gives the exit step something to release; the release is posted once
  // the main queue runs.
  service::record_pressed_key(service::PressedKey::of_code(1), true);
  service::fix_key_down_timeout_at_exit();
  queue.run_pending();
  auto posted = sim.posted_events();
  ASSERT_EQ(posted.size(), 1u);
  auto as_hardware = posted[0];
  // Overwriting the source state makes the event look like hardware input, so only the marker put
  // on by the input simulator can get it through.
  as_hardware.set_integer_field(kFieldSourceStateId, kSourceStateHidSystem);
  EXPECT_TRUE(sim.deliver(as_hardware).has_value());
}

TEST_F(PrivacyTest, TapDisabledBySystemIsEnabledAgain) {
  ASSERT_TRUE(service::MacSetPrivacyMode(true));
  struct Case {
    std::uint32_t reason;
    const char* line;
  };
  for (auto c : {Case{kTapDisabledByTimeout, "EventTap was disabled by timeout, re-enabling"},
                 Case{kTapDisabledByUserInput, "EventTap was disabled by user input, re-enabling"}}) {
    // The tap is told why it was disabled and must log the matching line and enable itself again.
    // The key-down below proves that it also filters again.
    sim.disable_taps(c.reason);
    EXPECT_EQ(log_count(c.line), 1);
    EXPECT_TRUE(sim.tap(1)->enabled);
    EXPECT_FALSE(sim.deliver(make(kKeyDown, 0, kSourceStateHidSystem)).has_value());
  }
  // After turn-off the callback has no tap to enable and lets everything pass.
  ASSERT_TRUE(service::MacSetPrivacyMode(false));
  auto note = make(kTapDisabledByTimeout, 0, 0);
  // Called directly, because the mode is off and no tap is left to deliver the notice; the very
  // same event pointer must come back.
  EXPECT_EQ(service::EventTapCallback(nullptr, kTapDisabledByTimeout, &note, nullptr), &note);
  EXPECT_EQ(trace_count("event_tap_enable"), 4);  // on, two re-enables, off
}

}  // namespace
