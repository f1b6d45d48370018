// Config2 and LocalSettings on a real file system: exact file text, reading rules, and
// round trips through a fresh load (what the next start reads).
#include <gtest/gtest.h>

#include "qzx_common/config/second_record.h"
#include "qzx_common/password_security.h"
#include "store_fixture.h"

using namespace qzx::config;
using qzx::password_security::decrypt_str_or_original;
using qzx::password_security::encrypt_str_or_original;

namespace {

// Exercises the second record and the local settings through their files: a case either stores a
// record and compares the exact text, or plants text and checks what a load makes of it. The get_
// calls answer from the record held in memory, while load_config2() and load_local_settings() read
// the file again and so show what a restart would see. Comparing inodes tells whether a setter
// really stored. The log capture from the fixture shows whether a load or store complained.
class SecondRecordTest : public config2_test::StoreTest {};

// Every field differs from its default, so a field lost on the way shows up in a comparison. The
// options are given as b then a to show that the file sorts them, and "it's" holds a single quote
// so that its value has to be written in double quotes.
Config2 full_config2() {
  Config2 c;
  c.rendezvous_server = "rs.example:21116";
  c.nat_type = 2;
  c.serial = -7;
  c.unlock_pin = "1234";
  c.trusted_devices = "00already-protected";
  c.socks = Socks5Server{"socks5://127.0.0.1:1080", "user", "secret"};
  c.options = {{"b", "N"}, {"a", "it's"}};
  return c;
}

}  // namespace

TEST_F(SecondRecordTest, NoFileGivesDefaultsAndWritesNothing) {
  EXPECT_EQ(get_config2(), Config2{});
  EXPECT_EQ(get_local_settings(), LocalSettings{});
  // A missing file is the normal first start, so it must not log an error.
  EXPECT_TRUE(log.take().empty());
  EXPECT_FALSE(std::filesystem::exists(file2()));
  EXPECT_FALSE(std::filesystem::exists(local_file()));
}

TEST_F(SecondRecordTest, Config2FileTextKeyOrderAndProtectedFields) {
  ASSERT_TRUE(set_config2(full_config2()));
  // The expected text is built by protecting the same values again. This works only because equal
  // input gives equal protected text here; with a varying result the exact comparison below would
  // fail.
  std::string pin = encrypt_str_or_original("1234", 128);
  std::string pw = encrypt_str_or_original("secret", 128);
  EXPECT_EQ(read(file2()),
            "rendezvous_server = 'rs.example:21116'\n"
            "nat_type = 2\n"
            "serial = -7\n"
            "unlock_pin = '" + pin + "'\n"
            "trusted_devices = '00already-protected'\n"
            "\n[socks]\n"
            "proxy = 'socks5://127.0.0.1:1080'\n"
            "username = 'user'\n"
            "password = '" + pw + "'\n"
            "\n[options]\n"
            "a = \"it's\"\n"
            "b = 'N'\n");
  // Protected in the file, plain in memory.
  EXPECT_NE(pin, "1234");
  EXPECT_EQ(pin.substr(0, 2), "00");
  // The protected form has to open again to the plain PIN, which shows that it is more than a
  // marker put in front.
  EXPECT_EQ(decrypt_str_or_original(pin).text, "1234");
  EXPECT_EQ(get_config2().unlock_pin, "1234");
  EXPECT_EQ(get_config2().socks->password, "secret");
  struct stat st;
  ASSERT_EQ(::stat(file2().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SecondRecordTest, Config2WithoutProxyLeavesTheTableOut) {
  Config2 c;
  c.serial = 4;
  ASSERT_TRUE(set_config2(c));
  EXPECT_EQ(read(file2()),
            "rendezvous_server = ''\nnat_type = 0\nserial = 4\nunlock_pin = ''\n"
            "trusted_devices = ''\n\n[options]\n");
}

TEST_F(SecondRecordTest, Config2RoundTripThroughAFreshLoad) {
  Config2 c = full_config2();
  // A quote in the key and a line break and DEL in the value cannot be written bare or in single
  // quotes, so this entry depends on escaping in both places.
  c.options["quote\"key"] = "line\nbreak\x7f";
  ASSERT_TRUE(set_config2(c));
  EXPECT_EQ(load_config2(), c);
  EXPECT_TRUE(log.take().empty());
}

TEST_F(SecondRecordTest, SetConfig2ComparesBeforeWriting) {
  Config2 c = full_config2();
  ASSERT_TRUE(set_config2(c));
  // Taken after the first store, so the equal records that follow must leave this very file in
  // place.
  ino_t before = inode(file2());
  EXPECT_FALSE(set_config2(c));
  // Same pairs inserted in another order are the same map.
  Config2 reordered = c;
  reordered.options.clear();
  reordered.options.emplace("b", "N");
  reordered.options.emplace("a", "it's");
  EXPECT_FALSE(set_config2(reordered));
  EXPECT_EQ(inode(file2()), before);
  // A change deep inside the optional proxy must count as a difference too, not just a change of
  // the top-level fields.
  c.socks->password = "other";
  EXPECT_TRUE(set_config2(c));
  EXPECT_NE(inode(file2()), before);
  c.socks.reset();
  EXPECT_TRUE(set_config2(c));
  // Removing the proxy has to take the whole table out of the file. An empty [socks] table would
  // load as a present proxy with empty fields, as the reading rules below show.
  EXPECT_FALSE(load_config2().socks.has_value());
}

TEST_F(SecondRecordTest, Config2ReadingRules) {
  struct Case {
    const char* what;
    std::string content;
    bool unreadable;  // the whole file gives the defaults with an error line
    Config2 expected;
  };
  // This ends inside the [options] table, so a case puts its own top-level keys in front of it.
  // Placed after it, they would be read as options.
  const std::string rest = "rendezvous_server = 'r'\n[options]\nk = 'v'\n";
  Config2 base;
  base.rendezvous_server = "r";
  base.options = {{"k", "v"}};
  auto with = [&](auto f) {
    Config2 c = base;
    f(c);
    return c;
  };
  // Twenty good entries surround the rule that a map is taken whole or not at all: with "n = 5"
  // added, the load gives no options instead of twenty, while rendezvous_server is still kept.
  std::string twenty;
  for (int i = 0; i < 20; ++i) twenty += "k" + std::to_string(i) + " = 's'\n";
  std::vector<Case> cases = {
      {"nat_type as text", "nat_type = 'x'\nserial = 5\n" + rest, false,
       with([](Config2& c) { c.serial = 5; })},
      {"serial beyond 32 bits", "nat_type = 1\nserial = 2147483648\n" + rest, false,
       with([](Config2& c) { c.nat_type = 1; })},
      {"serial at the lower bound", "serial = -2147483648\n" + rest, false,
       with([](Config2& c) { c.serial = INT32_MIN; })},
      {"serial as a float", "serial = 4.0\n" + rest, false, base},
      {"one number among string options", "rendezvous_server = 'r'\n[options]\n" + twenty + "n = 5\n",
       false, with([](Config2& c) { c.options.clear(); })},
      {"socks keys missing or mistyped",
       "rendezvous_server = 'r'\n[socks]\nusername = 5\nproxy = 'p'\nextra = 'x'\n[options]\nk = 'v'\n", false,
       with([](Config2& c) { c.socks = Socks5Server{"p", "", ""}; })},
      {"empty socks table", "rendezvous_server = 'r'\n[socks]\n[options]\nk = 'v'\n", false,
       with([](Config2& c) { c.socks = Socks5Server{}; })},
      {"unknown key", "future = 1\n" + rest, false, base},
      {"socks as text", "socks = 'x'\n" + rest, true, {}},
      {"socks as number", "socks = 1\n" + rest, true, {}},
      {"socks as array", "socks = ['p', 'u', 'w']\n" + rest, true, {}},
      {"key twice inside socks", "[socks]\nproxy = 'a'\nproxy = 'b'\n", true, {}},
      {"serial twice", "serial = 4\nserial = 4\n" + rest, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    put(file2(), c.content);
    // Drops lines left by the previous case, so the count below belongs to this load alone.
    log.take();
    EXPECT_EQ(load_config2(), c.expected);
    auto lines = log.take();
    // A mistyped plain field falls back to its own default in silence. A repeated key or a socks
    // value that is not a table rejects the whole file, so even rendezvous_server = 'r' is lost
    // and one error line is logged.
    if (c.unreadable) {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0], "Failed to load config '" + file2().string() + "': Bad TOML data");
    } else {
      EXPECT_TRUE(lines.empty());
    }
  }
}

TEST_F(SecondRecordTest, UnknownKeyIsDroppedByTheNextStore) {
  put(file2(), "future = 'x'\nserial = 4\n");
  EXPECT_EQ(get_config2().serial, 4);
  // Changes nat_type from its default 0, which forces a store. The record in memory has no place
  // for "future", so the new file cannot carry it.
  set_nat_type(1);
  EXPECT_EQ(read(file2()).find("future"), std::string::npos);
}

TEST_F(SecondRecordTest, PlainSecretsInTheFileAreProtectedAtFirstUse) {
  put(file2(), "unlock_pin = '1234'\n[socks]\nproxy = 'p'\npassword = 'pw'\n");
  ino_t before = inode(file2());
  Config2 c = get_config2();
  EXPECT_EQ(c.unlock_pin, "1234");
  EXPECT_EQ(c.socks->password, "pw");
  // Reading alone replaced the file: the plain secrets were found at load and written back
  // protected.
  EXPECT_NE(inode(file2()), before);
  std::string text = read(file2());
  EXPECT_NE(text.find("unlock_pin = '" + encrypt_str_or_original("1234", 128) + "'"), std::string::npos);
  EXPECT_NE(text.find("password = '" + encrypt_str_or_original("pw", 128) + "'"), std::string::npos);
  // The next start reads both back unchanged and has nothing to rewrite.
  ino_t after = inode(file2());
  Config2 again = load_config2();
  EXPECT_EQ(again.unlock_pin, "1234");
  EXPECT_EQ(again.socks->password, "pw");
  EXPECT_EQ(inode(file2()), after);
}

TEST_F(SecondRecordTest, SecretsOverTheLimitAreWrittenEmpty) {
  Config2 c;
  // The two secrets sit on either side of the limit of 128: the PIN with exactly 128 characters
  // survives a reload, the proxy password with 129 is written as empty text.
  c.unlock_pin = std::string(128, '7');
  c.socks = Socks5Server{"p", "u", std::string(129, 'x')};
  ASSERT_TRUE(set_config2(c));
  // The record in memory still has the full password, so the loss shows only in the fresh load
  // below.
  EXPECT_EQ(get_config2().socks->password, std::string(129, 'x'));
  Config2 next = load_config2();
  EXPECT_EQ(next.unlock_pin, std::string(128, '7'));
  EXPECT_EQ(next.socks->password, "");
}

TEST_F(SecondRecordTest, LocalSettingsFileTextAndRoundTrip) {
  LocalSettings s;
  s.remote_id = "123456789";
  s.kb_layout_type = "ISO";
  // Holds a negative number and the largest 32-bit value, 2147483647, to cover the sign and the
  // upper bound.
  s.size = {1, -2, 3, 2147483647};
  s.fav = {"1", "2"};
  s.options = {{"lang", ""}};
  s.ui_options = {{"theme", "dark"}};
  ASSERT_TRUE(modify_local_settings([&](LocalSettings& l) { l = s; return true; }));
  // Lists with several entries take one line for each, with a closing comma. The two tables come
  // last, because in TOML a plain key written after [options] would belong to that table.
  EXPECT_EQ(read(local_file()),
            "remote_id = '123456789'\n"
            "kb_layout_type = 'ISO'\n"
            "size = [\n    1,\n    -2,\n    3,\n    2147483647,\n]\n"
            "fav = [\n    '1',\n    '2',\n]\n"
            "\n[options]\nlang = ''\n"
            "\n[ui_options]\ntheme = 'dark'\n");
  EXPECT_EQ(load_local_settings(), s);
}

TEST_F(SecondRecordTest, LocalSettingsReadingRules) {
  struct Case {
    const char* what;
    std::string content;
    std::array<int32_t, 4> size;
    size_t fav;
    size_t options;
  };
  std::vector<Case> cases = {
      {"four integers", "size = [1, 2, 3, 4]\nfav = ['a']\n[options]\na = 'b'\n", {1, 2, 3, 4}, 1, 1},
      {"three integers", "size = [1, 2, 3]\nfav = ['a']\n", {0, 0, 0, 0}, 1, 0},
      {"five integers", "size = [1, 2, 3, 4, 5]\n", {0, 0, 0, 0}, 0, 0},
      {"integer beyond 32 bits", "size = [1, 2, 3, 2147483648]\n", {0, 0, 0, 0}, 0, 0},
      {"fav holding a number", "fav = ['a', 1]\n[options]\na = 'b'\n", {0, 0, 0, 0}, 0, 1},
      {"options holding a flag", "[options]\na = 'b'\nc = true\n", {0, 0, 0, 0}, 0, 0},
  };
  // Each list or map stands or falls alone: three integers reset size to zeros but leave fav =
  // ['a'] loaded, and a number inside fav empties fav but leaves the options.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    put(local_file(), c.content);
    LocalSettings s = load_local_settings();
    EXPECT_EQ(s.size, c.size);
    EXPECT_EQ(s.fav.size(), c.fav);
    EXPECT_EQ(s.options.size(), c.options);
  }
  EXPECT_TRUE(log.take().empty());
}

TEST_F(SecondRecordTest, FailedStoreKeepsTheChangeInMemory) {
  // A folder in place of the file makes the rename fail.
  std::filesystem::create_directories(file2() / "blocker");
  set_nat_type(3);
  EXPECT_EQ(get_nat_type(), 3);
  // Looks for one line instead of counting them, because the first use also tries to read the
  // folder as a record, which may log a line of its own.
  EXPECT_TRUE(log.contains("Failed to store 2 config: Failed to write configuration file"));
}
