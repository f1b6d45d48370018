/*
 * Drives an InputSimulator through the key, mouse and typing functions and reads back what reached
 * the simulated platform. The simulator object carries state from call to call, such as held
 * modifiers, the click count and the double-click interval, so the order of calls decides the
 * flags and counts of later events. Time comes from a manual queue that moves only when a test
 * advances it. One test also sends the posted events through the privacy tap to check that their
 * marker lets them pass.
 */
#include <gtest/gtest.h>

#include "platform/macos/main_queue.h"
#include "platform/macos/simulated.h"
#include "privacy_mode/macos/privacy_mode_native.h"
#include "vollan/macos/macos_impl.h"

namespace {

using namespace platform::cg;
using vollan::InputKey;
using vollan::Key;
using vollan::MouseButton;

class Simulator : public ::testing::Test {
 protected:
  platform::ManualMainQueue& queue = platform::install_manual_main_queue();
  platform::SimulatedPlatform& sim = platform::install_simulated_platform();
  // Default-constructed at first; SetUp replaces it once the layout and pointer location are in
  // place.
  vollan::InputSimulator input;

  void SetUp() override {
    sim.set_keyboard_input_source(platform::InputSource{"us", platform::SimulatedPlatform::us_layout()});
    sim.set_pointer_location({40, 30});
    input = vollan::InputSimulator::create();
  }
};

TEST_F(Simulator, EveryEventIsMarkedAndPostedAtTheHidTap) {
  vollan::key_click(input, InputKey::of(Key::Escape));
  vollan::mouse_move_to(input, 5, 6);
  vollan::mouse_button(input, MouseButton::Left, true);
  vollan::mouse_button(input, MouseButton::Left, false);
  vollan::mouse_button(input, MouseButton::Middle, true);
  vollan::mouse_scroll(input, 2, -3);
  auto posted = sim.posted_events();
  const std::uint32_t types[] = {kKeyDown, kKeyUp, kMouseMoved, kLeftMouseDown, kLeftMouseUp,
                                 kOtherMouseDown, kScrollWheel};
  // Six calls give seven events, since a key click posts a down and an up. The size is asserted
  // first because the checks below index into the list.
  ASSERT_EQ(posted.size(), std::size(types));
  for (std::size_t i = 0; i < posted.size(); ++i) {
    EXPECT_EQ(posted[i].type, types[i]) << i;
    EXPECT_EQ(posted[i].integer_field(kFieldSourceUserData), 100) << i;
  }
  for (auto tap : sim.posted_taps()) EXPECT_EQ(tap, kHidEventTap);
  EXPECT_EQ(posted[0].keycode, 0x35);
  EXPECT_EQ(posted[2].location.x, 5);
  // The move to (5, 6) was posted but did not shift the simulated pointer, which is still at (40,
  // 30).
  EXPECT_EQ(posted[3].location.x, 40);  // clicks happen where the pointer is
  // The event type says only "other button", so the number field has to identify the middle one.
  EXPECT_EQ(posted[5].integer_field(kFieldMouseButtonNumber), 2);
  EXPECT_EQ(posted[6].wheel[0], -3);
  EXPECT_EQ(posted[6].wheel[1], 2);
}

TEST_F(Simulator, ClickCountFollowsTheDoubleClickInterval) {
  sim.set_double_click_interval(0.3);
  // The interval is read at creation, so the simulator made in SetUp would not know about the 0.3
  // seconds.
  input = vollan::InputSimulator::create();
  ASSERT_EQ(input.double_click_interval_ms, 300u);
  std::vector<std::int64_t> counts;
  auto press = [&] {
    vollan::mouse_button(input, MouseButton::Left, true);
    vollan::mouse_button(input, MouseButton::Left, false);
    // The last event is the button-up, so this also checks that a release carries the same count
    // as its press.
    counts.push_back(sim.posted_events().back().integer_field(kFieldMouseClickState));
  };
  press();
  queue.advance_ms(299);
  press();  // double
  queue.advance_ms(100);
  press();  // triple: measured from the previous press
  // The limit is exclusive: a gap of 299 ms still continues the series, one of exactly 300 ms
  // starts again at 1.
  queue.advance_ms(300);
  press();  // too late: a new single click
  EXPECT_EQ(counts, (std::vector<std::int64_t>{1, 2, 3, 1}));
}

TEST_F(Simulator, HeldModifiersApplyToLaterEvents) {
  vollan::key_toggle(input, InputKey::of(Key::Shift), true);
  vollan::key_toggle(input, InputKey::of(Key::Command), true);
  vollan::key_click(input, InputKey::layout(U'a'));
  vollan::key_toggle(input, InputKey::of(Key::Shift), false);
  vollan::mouse_move_to(input, 1, 1);
  vollan::key_click(input, InputKey::of(Key::CapsLock));
  vollan::key_click(input, InputKey::of(Key::Space));
  auto posted = sim.posted_events();
  // Toggles post one event and clicks two: Shift and Command down are 0 and 1, 'a' is 2 and 3,
  // Shift up is 4, the move 5, CapsLock 6 and 7, Space 8 and 9.
  ASSERT_EQ(posted.size(), 10u);
  EXPECT_EQ(posted[2].flags, kFlagShift | kFlagCommand);  // 'a' down
  EXPECT_EQ(posted[2].keycode, 0x00);
  EXPECT_EQ(posted[5].flags, kFlagCommand);  // the move after Shift went up
  EXPECT_EQ(posted[8].flags, kFlagCommand | kFlagAlphaShift);  // caps lock stays on
  // Command is still held, yet with this switch on its flag no longer reaches the event.
  input.flags_ignored = true;
  vollan::mouse_move_to(input, 2, 2);
  EXPECT_EQ(sim.posted_events().back().flags, 0u);
}

TEST_F(Simulator, TypingGoesThroughTheLayoutAndSkipsUntypableCharacters) {
  // The result counts the characters typed, 4 of the 5 given; the skipped one does not stop those
  // after it.
  EXPECT_EQ(vollan::key_sequence(input, U"ab-Z1"), 4u);  // 'Z' has no unshifted key
  std::vector<std::uint16_t> downs;
  for (auto& e : sim.posted_events())
    if (e.type == kKeyDown) downs.push_back(e.keycode);
  EXPECT_EQ(downs, (std::vector<std::uint16_t>{0x00, 0x0B, 0x1B, 0x12}));
}

TEST_F(Simulator, ItsEventsPassThePrivacyTapWhereHardwareInputIsSwallowed) {
  ASSERT_TRUE(service::MacSetPrivacyMode(true));
  vollan::key_click(input, InputKey::of(Key::Return));
  vollan::mouse_button(input, MouseButton::Right, true);
  vollan::mouse_scroll(input, 0, 4);
  for (auto e : sim.posted_events()) {
    // Makes the copied event look like hardware input, so that the marker is the only thing left
    // to tell the two apart.
    e.set_integer_field(kFieldSourceStateId, kSourceStateHidSystem);
    EXPECT_TRUE(sim.deliver(e).has_value()) << e.type;
    // With the marker cleared, the same event is swallowed, which deliver reports as an empty
    // result.
    e.set_integer_field(kFieldSourceUserData, 0);
    EXPECT_FALSE(sim.deliver(e).has_value()) << e.type;
  }
  EXPECT_TRUE(service::MacSetPrivacyMode(false));
}

TEST_F(Simulator, WithoutAnEventSourceNothingIsPosted) {
  // Has to come before the new create call, because the simulator from SetUp already owns a
  // source.
  sim.fail_source_creation(kSourceStateCombinedSession, true);
  input = vollan::InputSimulator::create();
  ASSERT_FALSE(input.event_source);
  vollan::key_click(input, InputKey::of(Key::Shift));
  vollan::mouse_move_to(input, 1, 1);
  vollan::mouse_button(input, MouseButton::Left, true);
  vollan::mouse_scroll(input, 1, 1);
  EXPECT_TRUE(sim.posted_events().empty());
}

}  // namespace
