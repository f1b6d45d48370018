// Unlock PIN and temporary password.
#include <gtest/gtest.h>

#include <set>

#include "qzx_common/config/second_record.h"
#include "store_fixture.h"

using namespace qzx::config;

namespace {
// Covers the unlock PIN, which is kept in the second record, and the temporary password, which is
// drawn at random by a rule taken from two options. The PIN cases compare the getter, the record
// and the file's inode. The temporary password cases draw many values, since one random value
// proves little, and show that a changed option takes effect only at the next update.
class SecretsTest : public config2_test::StoreTest {};

// True for an empty string as well, so callers check the length first.
bool only_from(const std::string& s, std::string_view alphabet) {
  return s.find_first_not_of(alphabet) == std::string::npos;
}
}  // namespace

TEST_F(SecretsTest, UnlockPinStoredAndComparedBeforeWriting) {
  set_unlock_pin("2468");
  EXPECT_EQ(get_unlock_pin(), "2468");
  EXPECT_EQ(load_config2().unlock_pin, "2468");
  ino_t before = inode(file2());
  set_unlock_pin("2468");
  EXPECT_EQ(inode(file2()), before);
}

TEST_F(SecretsTest, UnlockPinDisabledByBuiltinSwitch) {
  set_unlock_pin("2468");
  set_option_map_value(OptionMap::Builtin, "disable-unlock-pin", "Y");
  EXPECT_EQ(get_unlock_pin(), "");
  set_unlock_pin("1111");
  // The getter answers "" while the switch is on, so the record is read directly to show that
  // "1111" was ignored and "2468" kept.
  EXPECT_EQ(get_config2().unlock_pin, "2468");
  set_option_map_value(OptionMap::Builtin, "disable-unlock-pin", "y");  // only exactly "Y"
  EXPECT_EQ(get_unlock_pin(), "2468");
}

TEST_F(SecretsTest, TemporaryPasswordRule) {
  struct Case {
    std::string length, numeric;
    size_t expected_length;
    bool digits;
  };
  std::vector<Case> cases = {
      {"", "", 6, false},     {"6", "", 6, false},    {"8", "", 8, false},   {"10", "", 10, false},
      {"9", "", 6, false},    {" 10", "", 6, false},  {"08", "", 6, false},  {"8", "Y", 8, true},
      {"10", "y", 10, false}, {"", "Y", 6, true},
  };
  // Only the exact texts "6", "8" and "10" choose a length; " 10" and "08" fall back to 6.
  // Likewise only "Y" asks for digits.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length + "/" + c.numeric);
    set_option("temporary-password-length", c.length);
    set_option("allow-numeric-one-time-password", c.numeric);
    // A single password could consist of digits by chance or miss a stray character, so each rule
    // is tried fifty times.
    for (int i = 0; i < 50; ++i) {
      std::string p = temporary_password_rule();
      ASSERT_EQ(p.size(), c.expected_length);
      ASSERT_TRUE(only_from(p, c.digits ? kDigitAlphabet : kPasswordAlphabet)) << p;
    }
  }
}

TEST_F(SecretsTest, TemporaryPasswordChangesOnlyWhenUpdated) {
  std::string first = temporary_password();
  EXPECT_EQ(first.size(), 6u);
  EXPECT_EQ(temporary_password(), first);
  set_option("temporary-password-length", "10");
  EXPECT_EQ(temporary_password(), first);
  update_temporary_password();
  EXPECT_EQ(temporary_password().size(), 10u);
}

TEST(RandomString, CoversTheAlphabetAndNothingElse) {
  std::string s = random_string(20000, kDigitAlphabet);
  ASSERT_EQ(s.size(), 20000u);
  std::set<char> seen(s.begin(), s.end());
  EXPECT_EQ(seen, std::set<char>(kDigitAlphabet.begin(), kDigitAlphabet.end()));
  s = random_string(20000, kPasswordAlphabet);
  seen = std::set<char>(s.begin(), s.end());
  // With 20000 draws over 32 characters each one is expected about 625 times, so a missing
  // character means a fault in the choice and not bad luck.
  EXPECT_EQ(seen.size(), 32u);
  EXPECT_TRUE(only_from(s, kPasswordAlphabet));
}
