/*
 * Covers how keys recorded as pressed are let go: a release pass takes them from the record and
 * queues jobs, and the key-ups are posted when the main queue runs. Code keys go through an
 * InputSimulator and carry its marker, while raw keys go through the event simulator and need a
 * tap location. Characters are looked up in a map built from the current keyboard layout, with a
 * fixed table behind it. The closing tests check simulator creation, event marking and debug names
 * on their own.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/macos/main_queue.h"
#include "platform/macos/simulated.h"
#include "qzx_common/log.h"
#include "close/key_release.h"
#include "vollan/macos/event_simulator.h"
#include "vollan/macos/macos_impl.h"

namespace {

using platform::cg::kFieldSourceUserData;
using service::PressedKey;

// Collects log messages for as long as it lives; level and the other text argument are dropped.
// The observer holds a pointer to this object, which stays valid because the mutex member makes
// the type impossible to copy or move.
struct LogCapture {
  std::mutex mutex;
  std::vector<std::string> lines;
  LogCapture() {
    qzx::log::set_observer([this](qzx::log::Level, std::string_view, std::string_view m) {
      std::lock_guard lock(mutex);
      lines.emplace_back(m);
    });
  }
  // Without this the logger would keep calling into a destroyed object.
  ~LogCapture() { qzx::log::set_observer(nullptr); }
  int count(const std::string& text) {
    std::lock_guard lock(mutex);
    return static_cast<int>(std::count(lines.begin(), lines.end(), text));
  }
};

std::shared_ptr<platform::KeyLayoutData> layout_of(
    std::initializer_list<std::pair<std::uint16_t, std::u16string>> keys) {
  auto l = std::make_shared<platform::KeyLayoutData>();
  // If a code is listed twice, the later text replaces the earlier one.
  for (auto& [code, text] : keys) l->keys[code] = text;
  return l;
}

class KeyRelease : public ::testing::Test {
 protected:
  platform::ManualMainQueue& queue = platform::install_manual_main_queue();
  platform::SimulatedPlatform& sim = platform::install_simulated_platform();
  LogCapture log;

  void use_layout(std::shared_ptr<platform::KeyLayoutData> layout, std::string id = "test.layout") {
    sim.set_keyboard_input_source(platform::InputSource{id, std::move(layout)});
  }
  // Releases one recorded key and gives the codes of the key-ups posted.
  std::vector<std::uint16_t> release(PressedKey key) {
    // Recording and then releasing with force skips the holding time, so no clock needs to be
    // advanced.
    service::record_pressed_key(key, true);
    service::release_pressed_keys(true);
    // The release only queues its work; before this call there would be no events to read.
    queue.run_pending();
    std::vector<std::uint16_t> codes;
    // Gathers everything posted so far, not just the result of this call. A test that releases
    // twice sees both codes unless it calls clear_posted in between.
    for (auto& e : sim.posted_events()) codes.push_back(e.keycode);
    return codes;
  }
};

TEST_F(KeyRelease, CodeKeysReleaseTheirKeyThroughTheInputSimulator) {
  // Built to tell the two lookups apart: '-' sits on 0x50 here but on 0x1B in the fixed table, and
  // 'q' appears on two codes.
  use_layout(layout_of({{0x00, u"A"}, {0x50, u"-"}, {0x0C, u"q"}, {0x20, u"q"}}));
  struct Case {
    std::uint64_t value;
    std::vector<std::uint16_t> codes;
  };
  // Values from 9999 up stand for a character, the offset being its code point: 10064 - 9999 = 65,
  // which is 'A'. Smaller values select a named key, or nothing if there is no row for them.
  const Case cases[] = {
      {45, {0x3A}},            // Alt by its second number
      {1, {0x3A}},             // Alt
      {29, {0x38}},            // Shift
      {64, {0x36}},            // RWin
      {43, {0xFFFF}},          // Cancel has no code and is posted all the same
      {0, {}},                 // no row
      {76, {}},                // no row
      {10064, {0x00}},         // 'A' through the layout
      {9999 + '-', {0x1B}},    // '-' always from the fixed table
      {9999 + 'q', {0x20}},    // two codes type 'q': the higher wins
      {9999 + 'z', {0x06}},    // not in the layout: fixed table
      {9999 + 'Z', {0xFFFF}},  // upper case has no fixed code
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    sim.clear_posted();
    EXPECT_EQ(release(PressedKey::of_code(c.value)), c.codes);
    for (auto& e : sim.posted_events()) {
      EXPECT_EQ(e.type, platform::cg::kKeyUp);
      EXPECT_EQ(e.integer_field(kFieldSourceUserData), vollan::kSyntheticInputMarker);
    }
    for (auto tap : sim.posted_taps()) EXPECT_EQ(tap, platform::cg::kHidEventTap);
    // Holds for the values without a row as well: they post nothing but still leave the record.
    EXPECT_TRUE(service::pressed_keys_snapshot().empty());
  }
}

TEST_F(KeyRelease, CharacterWithoutAnyLayoutDataFallsBackToTheFixedTable) {
  // None of the three current sources carries layout data.
  sim.set_keyboard_input_source(platform::InputSource{"a", nullptr});
  EXPECT_EQ(release(PressedKey::of_code(10064)), (std::vector<std::uint16_t>{0xFFFF}));
  // With no layout data there is nothing to translate, so the lookup goes straight to the fixed
  // table, which has 'a' but not 'A'.
  EXPECT_EQ(sim.translate_calls(), 0);
  EXPECT_EQ(release(PressedKey::of_code(9999 + 'a')), (std::vector<std::uint16_t>{0xFFFF, 0x00}));
}

TEST_F(KeyRelease, LayoutIsTheFirstSourceWithLayoutDataAndItsMapIsBuiltOnce) {
  sim.set_keyboard_input_source(platform::InputSource{"input.method", nullptr});
  sim.set_keyboard_layout_input_source(platform::InputSource{"fr", layout_of({{0x0C, u"a"}})});
  // 0x0C can only come from the second source, since the fixed table has 'a' on 0x00.
  EXPECT_EQ(release(PressedKey::of_code(9999 + 'a')), (std::vector<std::uint16_t>{0x0C}));
  // Building one map costs 128 translate calls, so the count shows how many maps were built.
  EXPECT_EQ(sim.translate_calls(), 128);
  EXPECT_EQ(log.count("Create keyboard map for fr"), 1);
  // 'b' is missing from this layout, and even a miss does not cause the map to be built again.
  release(PressedKey::of_code(9999 + 'b'));
  EXPECT_EQ(sim.translate_calls(), 128);  // cached under the identifier
}

TEST_F(KeyRelease, InvalidUtf16AndOverlongIdentifiersAreSkipped) {
  // The first text is half of a surrogate pair and cannot be decoded, so its key is left out. The
  // second is a full pair and counts as one character.
  use_layout(layout_of({{0x05, std::u16string(1, char16_t(0xD800))}, {0x06, u"\U0001F600"}}));
  EXPECT_EQ(release(PressedKey::of_code(9999 + 0x1F600)), (std::vector<std::uint16_t>{0x06}));
  sim.clear_posted();
  use_layout(layout_of({{0x07, u"z"}}), std::string(255, 'x'));
  // The layout with the 255-character identifier is not used: it would give 0x07, while 0x06 is
  // the fixed code for 'z'.
  EXPECT_EQ(release(PressedKey::of_code(9999 + 'z')), (std::vector<std::uint16_t>{0x06}));
}

TEST_F(KeyRelease, SurrogateOrOutOfRangeValuesStandForNul) {
  // 0xD800 is a surrogate and 0x110000 is one past the last code point, so neither is a character.
  // Both still give a layout key, with NUL in it, whereas 9998 lies below the character range and
  // gives no key.
  EXPECT_EQ(service::key_of_code(9999 + 0xD800), vollan::InputKey::layout(U'\0'));
  EXPECT_EQ(service::key_of_code(9999 + 0x110000), vollan::InputKey::layout(U'\0'));
  EXPECT_EQ(service::key_of_code(9999 + 0x10FFFF), vollan::InputKey::layout(U'\U0010FFFF'));
  EXPECT_EQ(service::key_of_code(9998), std::nullopt);
}

TEST_F(KeyRelease, FixAtExitRunsOnceAndPostsOnlyFromTheMainQueue) {
  use_layout(platform::SimulatedPlatform::us_layout());
  service::record_pressed_key(PressedKey::of_code(1), true);
  service::record_pressed_key(PressedKey::of_code(10064), true);
  service::fix_key_down_timeout_at_exit();
  EXPECT_EQ(log.count("fix_key_down_timeout_at_exit"), 1);
  EXPECT_TRUE(sim.posted_events().empty());  // queued, not posted yet
  // One job is queued for each recorded key.
  EXPECT_EQ(queue.ready_count(), 2u);
  queue.run_pending();
  EXPECT_EQ(sim.posted_events().size(), 2u);
  EXPECT_EQ(log.count("Fixed Alt timeout"), 1);
  EXPECT_EQ(log.count("Fixed Layout('A') timeout"), 1);

  service::record_pressed_key(PressedKey::of_code(1), true);
  // The second call returns without logging, queueing or touching the record, so the key pressed
  // since then stays in it.
  service::fix_key_down_timeout_at_exit();
  EXPECT_EQ(log.count("fix_key_down_timeout_at_exit"), 1);
  EXPECT_EQ(queue.ready_count(), 0u);
  EXPECT_EQ(service::pressed_keys_snapshot().size(), 1u);
}

TEST_F(KeyRelease, WithoutForceOnlyKeysHeldSixMinutesAreReleased) {
  service::record_pressed_key(PressedKey::of_code(1), true);
  // Places the two presses almost a full timeout apart. The first key is now 1 ms short of the
  // limit, so the next pass must leave it alone.
  queue.advance_ms(service::kStuckKeyTimeoutMs - 1);
  service::record_pressed_key(PressedKey::of_code(4), true);
  service::release_pressed_keys(false);
  EXPECT_EQ(queue.ready_count(), 0u);
  // The first key reaches the limit exactly, which is enough for release; the second has been held
  // for just 1 ms and stays recorded.
  queue.advance_ms(1);
  service::release_pressed_keys(false);
  queue.run_pending();
  ASSERT_EQ(sim.posted_events().size(), 1u);
  EXPECT_EQ(sim.posted_events()[0].keycode, 0x3A);
  EXPECT_EQ(service::pressed_keys_snapshot(), (std::vector<PressedKey>{PressedKey::of_code(4)}));
}

TEST_F(KeyRelease, RawKeysGoThroughTheEventSimulatorOnlyWithATapLocation) {
  // No tap location is set, so the key-up is dropped without an error.
  EXPECT_TRUE(release(PressedKey::raw(4, 0x35)).empty());
  vollan::set_simulate_tap_location(platform::cg::kSessionEventTap);
  EXPECT_EQ(release(PressedKey::raw(4, 0x35)), (std::vector<std::uint16_t>{0x35}));
  EXPECT_EQ(sim.posted_taps(), (std::vector<std::uint32_t>{platform::cg::kSessionEventTap}));
  // Unlike code keys, raw keys are posted without the synthetic input marker.
  EXPECT_EQ(sim.posted_events()[0].integer_field(kFieldSourceUserData), 0);
  // The one event counted here is left over from the release above; code space 3 adds none.
  EXPECT_EQ(release(PressedKey::raw(3, 0x35)).size(), 1u);  // other code spaces fail silently
  // The tap location is set outside the fixture, so it is cleared by hand to keep it from reaching
  // later tests.
  vollan::set_simulate_tap_location(std::nullopt);
}

TEST_F(KeyRelease, NoEventSourceMeansNothingIsPostedForCodeKeys) {
  sim.fail_source_creation(platform::cg::kSourceStateCombinedSession, true);
  EXPECT_TRUE(release(PressedKey::of_code(1)).empty());
  // The line is logged even though no event could be made, so it does not prove that a key-up was
  // posted.
  EXPECT_EQ(log.count("Fixed Alt timeout"), 1);
}

TEST(InputSimulatorCreation, DoubleClickIntervalFromTheRuntime) {
  struct Case {
    bool has_class;
    double seconds;
    std::optional<std::string> exception;
    std::uint32_t expected_ms;
    std::string log_line;
  };
  // An interval of 0, a missing class and a thrown exception all end in the default of 500 ms.
  // Only a usable value is converted: 0.25 s gives 250 ms.
  const Case cases[] = {
      {true, 0.25, std::nullopt, 250, "double click interval: 250ms"},
      {true, 0.0, std::nullopt, 500, ""},
      {false, 0.25, std::nullopt, 500, ""},
      {true, 0.25, "NSInternalInconsistencyException", 500,
       "Uncaught exception NSInternalInconsistencyException"},
  };
  for (const auto& c : cases) {
    auto& sim = platform::install_simulated_platform();
    LogCapture log;
    sim.set_ns_event_class(c.has_class);
    sim.set_double_click_interval(c.seconds);
    sim.throw_on_double_click_interval(c.exception);
    // Reads the runtime settings, so the log capture and all three settings have to be in place by
    // now.
    auto created = vollan::InputSimulator::create();
    EXPECT_EQ(created.double_click_interval_ms, c.expected_ms);
    EXPECT_EQ(created.click_count, 1);
    EXPECT_EQ(created.modifier_flags, 0u);
    ASSERT_TRUE(created.event_source);
    EXPECT_EQ(created.event_source->state_id, platform::cg::kSourceStateCombinedSession);
    // An empty log_line means that the row makes no claim about the log, not that the log must be
    // empty.
    if (!c.log_line.empty()) {
      EXPECT_EQ(log.count(c.log_line), 1) << c.log_line;
    }
  }
}

TEST(PostMarkedEvent, FlagsRuleAndMarker) {
  struct Case {
    std::uint64_t flags;
    bool ignored;
    std::uint16_t code;
    std::uint64_t expected;
  };
  const Case cases[] = {
      {0, false, 103, 0x100},        // F11 keeps its own flags when none are given
      {0x20000, false, 103, 0x20000},
      {0, false, 0x3A, 0},           // every other key takes the flags, even 0
      {0x40000, true, 0x3A, 0x100},  // ignored flags leave the event alone
  };
  for (const auto& c : cases) {
    auto& sim = platform::install_simulated_platform();
    auto e = std::make_unique<platform::CgEvent>();
    // A starting value other than 0 makes it visible whether the flags were overwritten, even with
    // 0, or left as they were.
    e->flags = 0x100;
    vollan::post_marked_event(c.flags, c.ignored, std::move(e), c.code);
    ASSERT_EQ(sim.posted_events().size(), 1u);
    EXPECT_EQ(sim.posted_events()[0].flags, c.expected);
    // The marker is set in every row, including the one where the flags are ignored.
    EXPECT_EQ(sim.posted_events()[0].integer_field(kFieldSourceUserData), 100);
  }
}

TEST(DebugForm, NamesAndPayloads) {
  EXPECT_EQ(vollan::debug_string(vollan::InputKey::of(vollan::Key::RightAlt)), "RightAlt");
  EXPECT_EQ(vollan::debug_string(vollan::InputKey::raw_code(53)), "Raw(53)");
  // Quotes and NUL are written as escapes, while a printable letter such as é is kept as it is.
  EXPECT_EQ(vollan::debug_string(vollan::InputKey::layout(U'\'')), "Layout('\\'')");
  EXPECT_EQ(vollan::debug_string(vollan::InputKey::layout(U'\0')), "Layout('\\0')");
  EXPECT_EQ(vollan::debug_string(vollan::InputKey::layout(U'é')), "Layout('é')");
  EXPECT_EQ(vollan::key_from_name("NumpadEnter"), vollan::Key::NumpadEnter);
  // Layout is a kind of key that carries a character, not a named key, so the name lookup does not
  // find it.
  EXPECT_EQ(vollan::key_from_name("Layout"), std::nullopt);
}

}  // namespace
