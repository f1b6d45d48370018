/*
 * Checks the layer that ties privacy mode to one connection, and the shared holder that keeps the
 * chosen implementation. An implementation records which connection turned the mode on, refuses
 * others, and passes the work to the native unit, whose state is read through snapshots and the
 * simulated displays. Connection id 0 means that nobody holds the mode, and passed to a turn-off
 * it matches any holder. The shared holder's mode is used only under its mutex, and replacing it
 * drops the old object, which turns the native unit off.
 */
#include "privacy_fixture.h"
#include "privacy_mode/privacy_mode.h"

namespace {

using service::PrivacyModeImpl;
using service::privacy_native_snapshot;

// The impl member is destroyed before the PrivacyTest base, so the turn-off caused by its drop
// still finds the simulated platform of the fixture.
class Impl : public PrivacyTest {
 protected:
  Impl() { display(1, "U1"); }
  PrivacyModeImpl impl{service::kPrivacyModeImplMacos};
};

TEST_F(Impl, HolderTransitions) {
  EXPECT_FALSE(impl.is_async());
  EXPECT_TRUE(impl.init().ok());
  EXPECT_EQ(impl.impl_key(), "privacy_mode_impl_macos");

  auto on = impl.turn_on(5);
  ASSERT_TRUE(on.ok());
  EXPECT_TRUE(on.value());
  EXPECT_EQ(impl.conn_id(), 5);
  EXPECT_TRUE(sim.is_blacked_out(1));

  // Emptied so that the second turn-on by the same connection can be shown to make no traced call.
  platform::trace_clear();
  EXPECT_TRUE(impl.turn_on(5).ok());  // same holder: displays untouched
  EXPECT_TRUE(platform::trace_lines().empty());

  auto other = impl.turn_on(7);
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error(), "Privacy occupied by another one.");

  auto not_owner = impl.turn_off(7, service::PrivacyModeState::OffByPeer);
  ASSERT_FALSE(not_owner.ok());
  EXPECT_EQ(not_owner.error(), "Failed to turn off privacy mode that belongs to someone else.");
  // A refused turn-off must leave both the native unit and the recorded holder as they were.
  EXPECT_TRUE(privacy_native_snapshot().privacy_active);
  EXPECT_EQ(impl.conn_id(), 5);

  EXPECT_TRUE(impl.turn_off(0, std::nullopt).ok());  // 0 stands for anybody
  EXPECT_EQ(impl.conn_id(), 0);
  EXPECT_FALSE(privacy_native_snapshot().privacy_active);
  EXPECT_FALSE(sim.is_blacked_out(1));

  // From the free state turn-off still reaches the native unit, which is off.
  EXPECT_TRUE(impl.turn_off(9, std::nullopt).ok());
}

TEST_F(Impl, Checks) {
  auto free_on = impl.check_on(3);
  ASSERT_TRUE(free_on.ok());
  // False means allowed but not yet on; true, further down, means that the asker already holds the
  // mode. A foreign holder gives an error instead.
  EXPECT_FALSE(free_on.value());
  EXPECT_TRUE(impl.check_off(3).ok());
  ASSERT_TRUE(impl.turn_on(5).ok());
  EXPECT_TRUE(impl.check_on(5).value());
  EXPECT_EQ(impl.check_on(3).error(), "Privacy occupied by another one.");
  EXPECT_EQ(impl.check_off(3).error(), "Failed to turn off privacy mode that belongs to someone else.");
  EXPECT_TRUE(impl.check_off(5).ok());
  // 0 passes the check although connection 5 holds the mode.
  EXPECT_TRUE(impl.check_off(0).ok());
}

TEST_F(Impl, NativeFailuresKeepTheHolder) {
  sim.fail_tap_creation(true);
  auto on = impl.turn_on(5);
  ASSERT_FALSE(on.ok());
  EXPECT_EQ(on.error(), "Failed to turn on privacy mode");
  // No holder is recorded when the native unit fails, so the same connection can try again below.
  EXPECT_EQ(impl.conn_id(), 0);

  sim.fail_tap_creation(false);
  ASSERT_TRUE(impl.turn_on(5).ok());
  sim.display(1)->set_error = 1001;  // the saved tables cannot be put back
  auto off = impl.turn_off(5, std::nullopt);
  ASSERT_FALSE(off.ok());
  EXPECT_EQ(off.error(), "Failed to turn off privacy mode");
  // The holder stays after a failed turn-off, so connection 5 still owns the mode and may repeat
  // the request.
  EXPECT_EQ(impl.conn_id(), 5);
}

TEST_F(Impl, ClearAndDropTurnTheUnitOff) {
  ASSERT_TRUE(impl.turn_on(5).ok());
  impl.clear();
  EXPECT_EQ(impl.conn_id(), 0);
  EXPECT_FALSE(privacy_native_snapshot().privacy_active);
  {
    // Leaving the block destroys the object while connection 8 still holds the mode, which must
    // turn the native unit off.
    auto dropped = service::create_privacy_mode_impl(service::kPrivacyModeImplMacos);
    ASSERT_TRUE(dropped->turn_on(8).ok());
    EXPECT_TRUE(privacy_native_snapshot().privacy_active);
  }
  EXPECT_FALSE(privacy_native_snapshot().privacy_active);
  EXPECT_FALSE(sim.is_blacked_out(1));
}

class Current : public PrivacyTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(Current, AnyCachedKeySelectsTheMacosImplementation) {
  // The null parameter leaves the option unset; the other rows store a key, including unknown ones
  // and one in the wrong case.
  if (GetParam()) service::set_cached_option("privacy-mode-impl-key", GetParam());
  auto holder = service::current_privacy_mode();
  std::lock_guard lock(holder->mutex);
  ASSERT_TRUE(holder->mode);
  EXPECT_EQ(holder->mode->impl_key(), "privacy_mode_impl_macos");
  EXPECT_EQ(holder->mode->conn_id(), 0);
}

INSTANTIATE_TEST_SUITE_P(Keys, Current,
                         ::testing::Values(nullptr, "", "privacy_mode_impl_macos",
                                           "privacy_mode_impl_virtual_display", "PRIVACY_MODE_IMPL_MACOS"));

// A stand-in implementation that tells when it is dropped.
class Fake : public PrivacyModeImpl {
 public:
  Fake(const std::string& key, int* drops) : PrivacyModeImpl(key), drops_(drops) {}
  // Counts destructions through a pointer, so the counter has to outlive the object.
  ~Fake() override { ++*drops_; }

 private:
  int* drops_;
};

TEST_F(PrivacyTest, SwitchReplacesOnlyForAnotherKnownKey) {
  display(1, "U1");
  int drops = 0;
  {
    // The lock is confined to this block, so the test does not hold it during the calls that
    // follow.
    auto& registry = service::privacy_mode_creators();
    std::lock_guard lock(registry.mutex);
    EXPECT_EQ(registry.creators.size(), 1u);
    registry.creators["test_impl"] = [&drops](const std::string& key) {
      return std::make_unique<Fake>(key, &drops);
    };
  }
  auto holder = service::current_privacy_mode();
  service::PrivacyMode* first = nullptr;
  {
    std::lock_guard lock(holder->mutex);
    // Kept only to compare addresses: the same address after the switches shows that the object
    // was not rebuilt.
    first = holder->mode.get();
    ASSERT_TRUE(holder->mode->turn_on(4).ok());
  }
  // Neither the key already in use nor an unknown one may replace the object, since dropping it
  // would end connection 4's privacy mode.
  service::switch_privacy_mode_impl("privacy_mode_impl_macos");
  service::switch_privacy_mode_impl("no_such_impl");
  {
    std::lock_guard lock(holder->mutex);
    EXPECT_EQ(holder->mode.get(), first);
  }
  EXPECT_TRUE(privacy_native_snapshot().privacy_active);

  service::switch_privacy_mode_impl("test_impl");  // the old object's drop turns it off
  EXPECT_FALSE(privacy_native_snapshot().privacy_active);
  {
    std::lock_guard lock(holder->mutex);
    EXPECT_EQ(holder->mode->impl_key(), "test_impl");
    EXPECT_EQ(holder->mode->conn_id(), 0);  // not initialised or turned on
  }
  // Switching back replaces the fake by a new macOS object, so the fake is dropped exactly once.
  service::switch_privacy_mode_impl("privacy_mode_impl_macos");
  EXPECT_EQ(drops, 1);
}

TEST_F(PrivacyTest, CloseStepTurnsPrivacyModeOffForAnybody) {
  display(1, "U1");
  auto holder = service::current_privacy_mode();
  {
    std::lock_guard lock(holder->mutex);
    ASSERT_TRUE(holder->mode->turn_on(12).ok());
  }
  service::turn_off_privacy_mode_on_close();
  EXPECT_FALSE(privacy_native_snapshot().privacy_active);
  EXPECT_FALSE(sim.is_blacked_out(1));
  // Taken only after the close step, so the test does not hold the mutex while that step turns the
  // mode off.
  std::lock_guard lock(holder->mutex);
  EXPECT_EQ(holder->mode->conn_id(), 0);
}

TEST(SharedFlag, StartsFalse) {
  EXPECT_FALSE(service::privacy_shared_flag());
  service::set_privacy_shared_flag(true);
  EXPECT_TRUE(service::privacy_shared_flag());
}

}  // namespace
