/*
 * Turns abstract input events into simulated platform events and checks the result before anything
 * is posted, then checks posting itself. Conversion yields either an event or an error, and the
 * posting function sits on top of it, adding a configured tap location and event source and
 * swallowing the error. The pointer location, the forced failures and the list of posted events
 * live in the simulated platform, so a test sets them there before the call it examines. The
 * key-up flag masks are a plain lookup and need no platform.
 */
#include <gtest/gtest.h>

#include "platform/macos/simulated.h"
#include "vollan/macos/event_simulator.h"

namespace {

using vollan::InputEventType;
using vollan::MouseButton;
using vollan::PhysicalKey;

TEST(SimulateInputEvent, ConversionTable) {
  struct Case {
    const char* name;
    InputEventType event;
    bool ok;
    std::uint32_t type;
  };
  // 2^31 is one more than the largest signed 32-bit value, while -2^31 is the smallest one. The
  // wheel rows use this to hit both sides of the limit: -big is accepted, big and -big - 1 are
  // refused rather than cut down.
  const std::int64_t big = std::int64_t{1} << 31;
  const Case cases[] = {
      {"key down raw mac", InputEventType::key_down(PhysicalKey::raw(4, 0x35)), true, platform::cg::kKeyDown},
      {"key up raw other kind", InputEventType::key_up(PhysicalKey::raw(2, 0x35)), false, 0},
      {"key up other key", InputEventType::key_up(PhysicalKey::other_key(0x10031)), true, platform::cg::kKeyUp},
      {"named without code", InputEventType::key_down(PhysicalKey::named(PhysicalKey::Name::Unknown)), false, 0},
      {"left down", InputEventType::button_down(MouseButton::Left), true, platform::cg::kLeftMouseDown},
      {"right up", InputEventType::button_up(MouseButton::Right), true, platform::cg::kRightMouseUp},
      {"middle down", InputEventType::button_down(MouseButton::Middle), false, 0},
      {"move", InputEventType::mouse_move(10.5, -3), true, platform::cg::kMouseMoved},
      {"wheel", InputEventType::wheel(3, -4), true, platform::cg::kScrollWheel},
      {"wheel vertical 2^31", InputEventType::wheel(0, big), false, 0},
      {"wheel horizontal -2^31-1", InputEventType::wheel(-big - 1, 0), false, 0},
      {"wheel -2^31 fits", InputEventType::wheel(-big, 0), true, platform::cg::kScrollWheel},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Installed anew for each row, so that nothing set or posted for one row carries over to the
    // next.
    auto& sim = platform::install_simulated_platform();
    sim.set_pointer_location({7, 8});
    auto result = vollan::simulate_input_event(c.event, nullptr);
    auto* event = std::get_if<platform::CgEventRef>(&result);
    // Must be an ASSERT: a row that unexpectedly fails would otherwise reach the dereference of a
    // null pointer below.
    ASSERT_EQ(event != nullptr, c.ok);
    if (!c.ok) {
      EXPECT_EQ(std::get<vollan::SimulateError>(result).message(), "Could not simulate event");
      continue;
    }
    EXPECT_EQ((*event)->type, c.type);
    // Holds for the right button too: the event type alone tells left from right here, and the
    // button field stays 0.
    EXPECT_EQ((*event)->mouse_button, 0u);
  }
}

TEST(SimulateInputEvent, EventDetails) {
  auto& sim = platform::install_simulated_platform();
  sim.set_pointer_location({7, 8});
  // A button event carries no coordinates, so the location has to come from the pointer, set to
  // (7, 8) above.
  auto down = vollan::simulate_input_event(InputEventType::button_down(MouseButton::Left), nullptr);
  auto& d = std::get<platform::CgEventRef>(down);
  EXPECT_EQ(d->location.x, 7);
  EXPECT_EQ(d->location.y, 8);

  auto wheel = vollan::simulate_input_event(InputEventType::wheel(3, -4), nullptr);
  auto& w = std::get<platform::CgEventRef>(wheel);
  // The arguments are horizontal 3, vertical -4, and they change places in the event. The third
  // wheel stays 0 because only two are in use.
  EXPECT_EQ(w->wheel_count, 2u);
  EXPECT_EQ(w->wheel[0], -4);  // first wheel is vertical
  EXPECT_EQ(w->wheel[1], 3);
  EXPECT_EQ(w->wheel[2], 0);
  EXPECT_EQ(w->scroll_units, platform::cg::kScrollUnitPixel);

  auto other = vollan::simulate_input_event(InputEventType::key_up(PhysicalKey::other_key(0x10031)), nullptr);
  // The key number is wider than the 16-bit keycode; 0x10031 loses its 0x10000 part and leaves
  // 0x31.
  EXPECT_EQ(std::get<platform::CgEventRef>(other)->keycode, 0x31);

  // The pointer location needs a HID-system source; without one a click cannot be made.
  sim.fail_source_creation(platform::cg::kSourceStateHidSystem, true);
  auto failed = vollan::simulate_input_event(InputEventType::button_down(MouseButton::Left), nullptr);
  EXPECT_TRUE(std::holds_alternative<vollan::SimulateError>(failed));
  // Refused creation is an error too.
  sim.fail_event_creation(true);
  auto refused = vollan::simulate_input_event(InputEventType::mouse_move(1, 1), nullptr);
  EXPECT_TRUE(std::holds_alternative<vollan::SimulateError>(refused));
}

TEST(SimulateInputEvent, KeyUpFlagMasks) {
  struct Case {
    std::uint16_t code;
    // Empty means that the code has no mask at all, which is not the same as a mask of 0.
    std::optional<std::uint64_t> mask;
  };
  // The rows include gaps next to masked codes: 101 and 103 have a mask but 102 has none, so a
  // simple range check over the whole stretch would be wrong.
  const Case cases[] = {{64, 0x7F0100}, {71, 0x7F0100}, {96, 0x7F0100}, {101, 0x7F0100},
                        {102, std::nullopt}, {103, 0x7F0100}, {104, std::nullopt},
                        {114, 0x3F0100}, {122, 0x7F0100}, {123, 0x5F0100}, {126, 0x5F0100},
                        {127, std::nullopt}, {131, 0x7F0100}, {145, 0x7F0100},
                        {146, std::nullopt}, {0x35, std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(vollan::key_up_flags_mask(c.code), c.mask) << c.code;
}

TEST(PostSimulatedEvent, PostsAtTheConfiguredTapOnlyAndDropsErrors) {
  auto& sim = platform::install_simulated_platform();
  vollan::post_simulated_event(InputEventType::key_down(PhysicalKey::raw(4, 0x35)));
  // No tap location has been set yet, so a key that converts well is still dropped.
  EXPECT_TRUE(sim.posted_events().empty());
  vollan::set_simulate_tap_location(platform::cg::kAnnotatedSessionEventTap);
  vollan::set_simulate_event_source(sim.create_source(platform::cg::kSourceStatePrivate));
  // The tap is set by now, so it is the failed conversion of 2^31 that keeps the list empty, and
  // the caller gets no sign of it.
  vollan::post_simulated_event(InputEventType::wheel(0, std::int64_t{1} << 31));
  EXPECT_TRUE(sim.posted_events().empty());
  vollan::post_simulated_event(InputEventType::key_down(PhysicalKey::raw(4, 0x35)));
  ASSERT_EQ(sim.posted_events().size(), 1u);
  EXPECT_EQ(sim.posted_taps()[0], platform::cg::kAnnotatedSessionEventTap);
  // The source state recorded in the event shows that the configured source was used to make it.
  EXPECT_EQ(sim.posted_events()[0].integer_field(platform::cg::kFieldSourceStateId),
            platform::cg::kSourceStatePrivate);
}

}  // namespace
