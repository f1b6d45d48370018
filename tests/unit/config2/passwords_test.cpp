// Salt and permanent password in Config; a password change empties the trusted devices.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "platform/system.h"
#include "qzx_common/config/main_record.h"
#include "qzx_common/config/second_record.h"
#include "store_fixture.h"

using namespace qzx::config;

namespace {

// Checks the salt and permanent password through three views: the getter, a fresh load_config()
// and the inode of the first record file. Each case starts from a store that has forgotten its
// process state, in a temporary home. The link address is fixed from constructor to destructor, so
// protected text does not depend on the machine's real address. An unchanged inode shows that a
// setter stored nothing, because a store renames a new file into place.
class PasswordsTest : public config2_test::StoreTest {
 protected:
  PasswordsTest() { platform::override_link_address(std::array<uint8_t, 6>{0, 0x11, 0x22, 0x33, 0x44, 0x55}); }
  ~PasswordsTest() override { platform::override_link_address(std::nullopt); }
  std::filesystem::path file1() const { return dir() / "Kestrune.toml"; }
  // The device is stamped with the current time, so expiry cannot be what empties the list later
  // in a case.
  void trust_one() { set_trusted_devices({TrustedDevice{{1}, platform::now_ms(), "1", "n", "p"}}); }
};

}  // namespace

TEST_F(PasswordsTest, SaltIsMadeOnceAndStored) {
  std::string salt = get_salt();
  EXPECT_EQ(salt.size(), 6u);
  EXPECT_EQ(salt.find_first_not_of(kPasswordAlphabet), std::string::npos);
  ino_t before = inode(file1());
  EXPECT_EQ(get_salt(), salt);
  EXPECT_EQ(inode(file1()), before);
  EXPECT_EQ(load_config().salt, salt);
  set_salt("abc");
  EXPECT_EQ(get_salt(), "abc");
  // The earlier inode went stale when "abc" replaced the salt, so it is read again before the same
  // value is set twice.
  before = inode(file1());
  set_salt("abc");
  EXPECT_EQ(inode(file1()), before);
}

TEST_F(PasswordsTest, ConcurrentFirstCallsAgreeOnOneSalt) {
  (void)get_config();  // the record exists before the race starts
  constexpr int kThreads = 8;
  // Sized before the threads start: each thread assigns its own element, and the vector itself
  // does not change while they run, so no lock is needed.
  std::vector<std::string> seen(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) threads.emplace_back([&seen, i] { seen[i] = get_salt(); });
  for (auto& t : threads) t.join();
  std::set<std::string> distinct(seen.begin(), seen.end());
  ASSERT_EQ(distinct.size(), 1u);
  EXPECT_EQ(load_config().salt, seen[0]);
}

TEST_F(PasswordsTest, PresetPasswordAppliesWhileNoneIsStored) {
  EXPECT_EQ(get_permanent_password(), "");
  set_option_map_value(OptionMap::Preset, "password", "preset-pw");
  EXPECT_EQ(get_permanent_password(), "preset-pw");

  // Setting the preset value while none is stored keeps everything as it is.
  trust_one();
  (void)get_config();
  ino_t before = inode(file1());
  set_permanent_password("preset-pw");
  EXPECT_EQ(inode(file1()), before);
  EXPECT_EQ(get_trusted_devices().size(), 1u);

  set_permanent_password("mine");
  EXPECT_EQ(get_permanent_password(), "mine");
  EXPECT_TRUE(get_trusted_devices().empty());
  EXPECT_EQ(load_config().password.substr(0, 2), "00");  // protected in the file

  // With another password stored, the preset value is stored and devices go again.
  trust_one();
  set_permanent_password("preset-pw");
  // Reads the record and not get_permanent_password(), which would return "preset-pw" from the
  // preset even if nothing had been stored.
  EXPECT_EQ(get_config().password, "preset-pw");
  EXPECT_TRUE(get_trusted_devices().empty());
  EXPECT_EQ(get_trusted_devices_json(), "[]");

  // Storing "" brings the preset back into force.
  set_permanent_password("");
  EXPECT_EQ(get_permanent_password(), "preset-pw");
}

TEST_F(PasswordsTest, SamePasswordStoresNothing) {
  set_permanent_password("pw");
  trust_one();
  ino_t before = inode(file1());
  // The device list lives in the second file, so that file is watched too: emptying the list would
  // rewrite it.
  ino_t before2 = inode(file2());
  set_permanent_password("pw");
  EXPECT_EQ(inode(file1()), before);
  EXPECT_EQ(inode(file2()), before2);
  EXPECT_EQ(get_trusted_devices().size(), 1u);
}

TEST_F(PasswordsTest, ChangeCanBeSwitchedOff) {
  set_permanent_password("pw");
  set_option_map_value(OptionMap::Builtin, "disable-change-permanent-password", "Y");
  set_permanent_password("other");
  EXPECT_EQ(get_permanent_password(), "pw");
  // Only "Y" blocks the change. With "yes" the same call that was ignored above goes through.
  set_option_map_value(OptionMap::Builtin, "disable-change-permanent-password", "yes");
  set_permanent_password("other");
  EXPECT_EQ(get_permanent_password(), "other");
}

TEST_F(PasswordsTest, OverlongPasswordDoesNotSurviveARestart) {
  set_option_map_value(OptionMap::Preset, "password", "preset-pw");
  std::string longpw(129, 'x');
  set_permanent_password(longpw);
  // The running process keeps all 129 characters; only the copy in the file is given up.
  EXPECT_EQ(get_permanent_password(), longpw);
  EXPECT_EQ(load_config().password, "");
}
