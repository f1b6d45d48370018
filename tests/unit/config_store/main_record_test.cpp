// The main record: first start, reading rules, whole-record set, identity and key pair.
#include <sys/stat.h>

#include <regex>
#include <thread>

#include "fixture.h"
#include "qzx_common/config/main_record.h"
#include "qzx_common/password_security.h"

using namespace qzx::config;
using qzx::password_security::decrypt_str_or_original;
using qzx::password_security::encrypt_str_or_original;

namespace {
// Checks the main record from both sides: what the configuration calls return, and what they leave
// in the file. Most tests seed a file, trigger a load or a setter, then parse the file again and
// open its protected values. The machine identifier and link address are fixed, so protected text
// can be rebuilt and a generated id is known in advance. Several tests delete the file and use its
// absence as proof that a setter wrote nothing. Stored values are built here with a limit of 128.
std::string protect(const std::string& s) { return encrypt_str_or_original(s, 128); }

// The text under the key, or a note naming the missing key (no stored text looks like it).
std::string text_at(const toml::table& t, const std::string& key) {
  // A value that is not a string also yields the note, while a stored empty string comes back as
  // "", so checks for an empty enc_id cannot pass on an absent key.
  auto v = t[key].value<std::string>();
  return v ? *v : "<no text under " + key + ">";
}

// Used with regex_match, so the whole file must fit, including key order. The table comes last
// because TOML would take any key after its header as part of it.
const std::regex kFirstFile(
    "enc_id = '00[A-Za-z0-9+/=]+'\n"
    "password = ''\n"
    "salt = ''\n"
    "key_pair = \\[\n    \\[\\],\n    \\[\\],\n\\]\n"
    "key_confirmed = false\n"
    "\n\\[keys_confirmed\\]\n");
}  // namespace

using MainRecord = StoreTest;

TEST_F(MainRecord, FirstStartWritesANewIdentity) {
  auto c = get_config();
  EXPECT_EQ(c.id, "36914261");
  EXPECT_EQ(count("ID is invalid, generating new one"), 1u);
  EXPECT_EQ(count("Generated id 36914261"), 1u);
  EXPECT_EQ(count_prefix("Failed to load config"), 0u);
  struct stat st;
  // This must be an ASSERT, since st holds no usable values if stat fails.
  ASSERT_EQ(stat(file().c_str(), &st), 0);
  // The mask drops the file-type bits but keeps the special permission bits, so exactly owner read
  // and write is accepted.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  auto text = content();
  EXPECT_TRUE(std::regex_match(text, kFirstFile)) << text;
  EXPECT_EQ(decrypt_str_or_original(text_at(toml::parse(text), "enc_id")).text, "36914261");
  EXPECT_EQ(c.enc_id, "") << "enc_id keeps the value read from the file";
}

TEST_F(MainRecord, SecondStartReadsTheSameIdWithoutWriting) {
  put("enc_id = '" + protect("123456") + "'\npassword = ''\nsalt = 's'\n");
  // The exact bytes are kept, so even a rewrite that changed only the layout would fail the
  // comparison below.
  auto before = content();
  auto c = get_config();
  EXPECT_EQ(c.id, "123456");
  EXPECT_EQ(c.salt, "s");
  EXPECT_EQ(content(), before);
  EXPECT_EQ(count("ID is invalid, generating new one"), 0u);
}

TEST_F(MainRecord, PlainIdIsKeptAndProtectedAtOnce) {
  put("id = '777'\n");
  EXPECT_EQ(get_config().id, "777");
  auto t = toml::parse(content());
  // The plain key has to vanish as well; leaving it beside enc_id would keep the id readable in
  // the file.
  EXPECT_FALSE(t.contains("id"));
  EXPECT_EQ(decrypt_str_or_original(text_at(t, "enc_id")).text, "777");
  EXPECT_EQ(count("ID is invalid, generating new one"), 0u);
}

TEST_F(MainRecord, PlainPasswordIsProtectedAtOnce) {
  put("enc_id = '" + protect("42") + "'\npassword = 'pw'\n");
  auto c = get_config();
  EXPECT_EQ(c.password, "pw");
  auto stored = text_at(toml::parse(content()), "password");
  EXPECT_EQ(stored.substr(0, 2), "00");
  auto o = decrypt_str_or_original(stored);
  // The call hands back its input when it cannot open it, so this flag is what shows that real
  // decryption took place.
  EXPECT_TRUE(o.opened);
  EXPECT_EQ(o.text, "pw");
}

TEST_F(MainRecord, FileFromAnotherComputerGetsANewIdAndKeepsItsPassword) {
  // Boxes whose authenticator does not match here, as boxes sealed elsewhere.
  auto foreign = [](const std::string& t) {
    auto p = protect(t);
    // Index 5 is the fourth character after the "00" prefix. Choosing between A and B guarantees a
    // change whatever was there, and the text keeps its length and alphabet.
    p[5] = p[5] == 'A' ? 'B' : 'A';  // the authenticator no longer matches
    return p;
  };
  put("enc_id = '" + foreign("555") + "'\npassword = '" + foreign("pw") + "'\n");
  // Only messages from the load itself should count below.
  lines.clear();
  auto c = get_config();
  EXPECT_EQ(c.id, "36914261");
  // Calling foreign again gives the same text only because protecting equal input on one machine
  // identifier is repeatable.
  EXPECT_EQ(c.password, foreign("pw")) << "a password that does not open stays as it is";
  EXPECT_EQ(count("Duplicate encryption!"), 1u);
  auto t = toml::parse(content());
  EXPECT_EQ(text_at(t, "password"), foreign("pw"));
  EXPECT_EQ(decrypt_str_or_original(text_at(t, "enc_id")).text, "36914261");
}

// Two outcomes are separated here. A value of the wrong type falls back to its default and the
// other fields survive, whereas a file that cannot be decoded or parsed yields a wholly default
// record and one logged error.
TEST_F(MainRecord, ReadingRules) {
  struct Case {
    const char* what;
    std::string content;
    std::string error;
    std::function<void(const Config&)> check;
  };
  // Most cases start with a valid id, so a check that still sees "9" or the salt shows that the
  // bad value did not spoil its neighbours.
  auto enc = "enc_id = '" + protect("9") + "'\n";
  std::vector<Case> cases = {
      {"key_confirmed as text", enc + "salt = 'x'\nkey_confirmed = 'yes'\n", "",
       [](const Config& c) { EXPECT_FALSE(c.key_confirmed); EXPECT_EQ(c.salt, "x"); EXPECT_EQ(c.id, "9"); }},
      {"key_pair of three", enc + "key_pair = [[1], [2], [3]]\nsalt = 'x'\n", "",
       [](const Config& c) { EXPECT_TRUE(c.key_pair.first.empty()); EXPECT_TRUE(c.key_pair.second.empty()); EXPECT_EQ(c.salt, "x"); }},
      {"key_pair with a bad byte", enc + "key_pair = [[1, 300], [2]]\n", "",
       [](const Config& c) { EXPECT_TRUE(c.key_pair.second.empty()); }},
      {"keys_confirmed with a number", enc + "[keys_confirmed]\na = true\nb = 1\n", "",
       [](const Config& c) { EXPECT_TRUE(c.keys_confirmed.empty()); }},
      {"keys_confirmed", enc + "[keys_confirmed]\na = true\nb = false\n", "",
       [](const Config& c) { EXPECT_EQ(c.keys_confirmed.size(), 2u); }},
      {"salt as number", enc + "salt = 5\n", "", [](const Config& c) { EXPECT_EQ(c.salt, ""); }},
      {"byte-order mark", "\xEF\xBB\xBF" + enc + "salt = 'x'\n", "",
       [](const Config& c) { EXPECT_EQ(c.salt, "x"); EXPECT_EQ(c.id, "9"); }},
      {"key twice", enc + "salt = 'a'\nsalt = 'b'\n", "Bad TOML data",
       [](const Config& c) { EXPECT_EQ(c, Config{}); }},
      {"not TOML", "this is not toml\n", "Bad TOML data",
       [](const Config& c) { EXPECT_EQ(c, Config{}); }},
      {"not UTF-8", enc + "salt = '\xC0\xAF'\n", "Failed to read configuration file",
       [](const Config& c) { EXPECT_EQ(c, Config{}); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    put(c.content);
    lines.clear();
    Config got = load_config();
    // load_config leaves the id protected in enc_id, so it is opened here for the checks. After a
    // failed load enc_id is empty, and the record stays equal to Config{}.
    if (got.id.empty() && !got.enc_id.empty()) got.id = decrypt_str_or_original(got.enc_id).text;
    if (!c.error.empty()) {
      EXPECT_EQ(count("Failed to load config '" + file().string() + "': " + c.error), 1u);
    } else {
      EXPECT_EQ(count_prefix("Failed to load config"), 0u);
    }
    c.check(got);
  }
}

TEST_F(MainRecord, UnreadableFileGivesDefaultsAndANewFile) {
  // The repeated salt makes the whole document invalid, so the readable password is lost with it
  // and the file is replaced by a first-start record.
  put("salt = 'a'\nsalt = 'b'\npassword = 'pw'\n");
  auto c = get_config();
  EXPECT_EQ(count("Failed to load config '" + file().string() + "': Bad TOML data"), 1u);
  EXPECT_EQ(c.id, "36914261");
  EXPECT_EQ(c.password, "");
  EXPECT_TRUE(std::regex_match(content(), kFirstFile));
}

TEST_F(MainRecord, UnknownKeysAreGoneAfterTheNextStore) {
  put("enc_id = '" + protect("9") + "'\nfuture = 'x'\n[other]\nk = 1\n");
  EXPECT_EQ(get_config().id, "9");
  // Changing the flag forces a store, which writes just the fields the record knows.
  set_key_confirmed(true);
  auto t = toml::parse(content());
  EXPECT_FALSE(t.contains("future"));
  EXPECT_FALSE(t.contains("other"));
  EXPECT_EQ(t["key_confirmed"].value<bool>(), std::optional<bool>(true));
}

TEST_F(MainRecord, OverlongIdIsStoredEmpty) {
  // One character above the limit of 128: memory keeps the full id, but the file gets an empty
  // enc_id, not a shortened one.
  put("id = '" + std::string(129, '1') + "'\n");
  EXPECT_EQ(get_config().id, std::string(129, '1'));
  EXPECT_EQ(text_at(toml::parse(content()), "enc_id"), "");
}

TEST_F(MainRecord, NoLinkAddressTriesThreeTimes) {
  // The wrapped nullopt means "this machine has no link address". A bare nullopt, as in TearDown,
  // removes the override instead.
  platform::override_link_address(std::optional<std::array<uint8_t, 6>>{std::nullopt});
  put("password = ''\n");
  auto before = content();
  auto c = get_config();
  EXPECT_EQ(c.id, "");
  EXPECT_EQ(count("ID is invalid, generating new one"), 1u);
  // One load makes three attempts but announces the invalid id once. The count is taken before
  // get_id, which may try to generate again.
  EXPECT_EQ(count("Failed to generate new id"), 3u);
  EXPECT_EQ(content(), before) << "nothing to store";
  EXPECT_EQ(get_id(), "");
}

TEST_F(MainRecord, ProtectedTextUnderThePlainIdKeyIsNotAnId) {
  // Only a plain id is taken over; a protected one under "id" means the record is damaged.
  put("id = '" + protect("9") + "'\n");
  auto c = get_config();
  EXPECT_EQ(c.id, "36914261");
  EXPECT_EQ(count("ID is invalid, generating new one"), 1u);
  EXPECT_EQ(decrypt_str_or_original(text_at(toml::parse(content()), "enc_id")).text, "36914261");
}

// Protecting the password is reason enough to store, even though no id could be generated and
// enc_id is written empty.
TEST_F(MainRecord, NoIdStillProtectsAPlainPassword) {
  platform::override_link_address(std::optional<std::array<uint8_t, 6>>{std::nullopt});
  put("password = 'pw'\n");
  auto c = get_config();
  EXPECT_EQ(c.id, "");
  EXPECT_EQ(c.password, "pw");
  EXPECT_EQ(count("Failed to generate new id"), 3u);
  auto t = toml::parse(content());
  EXPECT_EQ(text_at(t, "enc_id"), "");
  auto o = decrypt_str_or_original(text_at(t, "password"));
  EXPECT_TRUE(o.opened);
  EXPECT_EQ(o.text, "pw");
}

TEST_F(MainRecord, SetConfigBranches) {
  auto base = get_config();
  auto pair = get_key_pair();
  // The new pair is stored in the background. Without this wait, base could lack the pair, or a
  // late write could bring back the file removed below.
  wait_for_key_pair_stores();
  base = get_config();
  ASSERT_EQ(base.key_pair, pair);

  std::filesystem::remove(file());
  EXPECT_FALSE(set_config(base));
  EXPECT_FALSE(std::filesystem::exists(file())) << "an equal record writes nothing";

  auto confirmed = base;
  // A change outside the key pair is written but must leave the cached pair alone.
  confirmed.key_confirmed = true;
  lines.clear();
  EXPECT_TRUE(set_config(confirmed));
  EXPECT_TRUE(std::filesystem::exists(file()));
  EXPECT_EQ(count("key pair cache invalidated"), 0u);
  EXPECT_EQ(get_key_pair(), pair);

  auto other = confirmed;
  // Lengths of 3 and 2 are not those of a generated pair, which shows that the store does not
  // check sizes.
  other.key_pair = {{1, 2, 3}, {4, 5}};
  EXPECT_TRUE(set_config(other));
  EXPECT_EQ(count("key pair cache invalidated"), 1u);
  // The cache reads the file again and takes its pair as it is.
  EXPECT_EQ(get_key_pair(), other.key_pair);
  EXPECT_EQ(get_config(), other);
}

TEST_F(MainRecord, MapsCompareByContent) {
  auto a = get_config();
  a.keys_confirmed = {{"x", true}, {"y", false}};
  EXPECT_TRUE(set_config(a));
  auto b = a;
  // The same entries listed in another order are an equal record, so set_config returns false;
  // flipping one value below makes it differ.
  b.keys_confirmed = {{"y", false}, {"x", true}};
  EXPECT_FALSE(set_config(b));
  b.keys_confirmed["y"] = true;
  EXPECT_TRUE(set_config(b));
}

TEST_F(MainRecord, KeyPairIsGeneratedOnceAndStoredInTheBackground) {
  get_config();
  lines.clear();
  std::pair<Bytes, Bytes> a, b;
  // Both threads ask before any pair exists. Equal results and a single log line show that the
  // loser of the race gets the winner's pair.
  std::thread ta([&] { a = get_key_pair(); });
  std::thread tb([&] { b = get_key_pair(); });
  ta.join();
  tb.join();
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.first.size(), 64u);
  EXPECT_EQ(a.second.size(), 32u);
  // Bytes 32 to 63 of the 64-byte first part repeat the 32-byte second part.
  EXPECT_TRUE(std::equal(a.second.begin(), a.second.end(), a.first.begin() + 32));
  EXPECT_EQ(count("Generated new keypair for id: "), 1u) << "the file's record holds no id";
  // The file may lack the pair until the background store has finished.
  wait_for_key_pair_stores();
  EXPECT_EQ(get_config().key_pair, a);
  auto stored = toml::parse(content());
  auto arr = stored["key_pair"].as_array();
  ASSERT_NE(arr, nullptr);
  EXPECT_EQ(arr->get(0)->as_array()->size(), 64u);
  EXPECT_EQ(arr->get(1)->as_array()->size(), 32u);
}

TEST_F(MainRecord, StoredPairIsReturnedUnchanged) {
  // Even an empty second half is accepted: a pair with some content is not replaced by a generated
  // one.
  put("enc_id = '" + protect("9") + "'\nkey_pair = [[1, 2, 3], []]\n");
  EXPECT_EQ(get_key_pair(), std::make_pair(Bytes{1, 2, 3}, Bytes{}));
  EXPECT_EQ(count_prefix("Generated new keypair"), 0u);
}

TEST_F(MainRecord, IdAndConfirmationSetters) {
  get_config();
  // With the file gone, its return would reveal a write. The same trick is used for the
  // confirmation flag below.
  std::filesystem::remove(file());
  set_id("36914261");
  EXPECT_FALSE(std::filesystem::exists(file())) << "same id: nothing written";
  set_id("100200");
  EXPECT_EQ(get_id(), "100200");
  EXPECT_EQ(decrypt_str_or_original(text_at(toml::parse(content()), "enc_id")).text, "100200");

  auto c = get_config();
  c.keys_confirmed = {{"k", true}};
  set_config(c);
  std::filesystem::remove(file());
  set_key_confirmed(false);
  EXPECT_FALSE(std::filesystem::exists(file()));
  EXPECT_EQ(get_config().keys_confirmed.size(), 1u) << "unchanged flag leaves the map";
  // Turning the flag on keeps the per-key map, but the change from true to false further down
  // clears it.
  set_key_confirmed(true);
  EXPECT_TRUE(get_key_confirmed());
  EXPECT_EQ(get_config().keys_confirmed.size(), 1u);
  set_key_confirmed(false);
  EXPECT_FALSE(get_key_confirmed());
  EXPECT_TRUE(get_config().keys_confirmed.empty());
}

TEST_F(MainRecord, GetIdGeneratesWhenEmpty) {
  auto c = get_config();
  // Starts from a complete record so that only the id is missing. get_id must then generate one
  // and also put it in the held record, not merely return it.
  c.id = "";
  set_config(c);
  EXPECT_EQ(get_id(), "36914261");
  EXPECT_EQ(get_config().id, "36914261");
}

TEST(AutoId, FromTheLinkAddress) {
  struct Case {
    std::array<uint8_t, 6> mac;
    std::string id;
  };
  // The id is the last four bytes, high byte first, cut to 29 bits and printed in decimal. For E5
  // 00 00 01 that is 0xE5000001 & 0x1FFFFFFF = 0x05000001, or 83886081. The first two bytes play
  // no part, so 02 42 followed by zeros gives "0".
  std::vector<Case> cases = {
      {{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}, "36914261"},
      {{0x02, 0x42, 0x00, 0x00, 0x00, 0x00}, "0"},
      {{0x00, 0x00, 0xE5, 0x00, 0x00, 0x01}, "83886081"},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "536870911"},
  };
  for (const auto& c : cases) {
    platform::override_link_address(std::optional<std::array<uint8_t, 6>>{c.mac});
    EXPECT_EQ(auto_id(), c.id);
  }
  platform::override_link_address(std::optional<std::array<uint8_t, 6>>{std::nullopt});
  EXPECT_EQ(auto_id(), std::nullopt);
  // This test does not use the fixture, so no TearDown removes the override for it.
  platform::override_link_address(std::nullopt);
}

TEST_F(MainRecord, HostNameAsIdOnlyWhenTheSwitchIsExactlyY) {
  platform::override_host_name(platform::Result<std::string>{"my  host", {}});
  struct Case {
    const char* value;
    std::string id;
  };
  // Each space becomes its own dash, so two spaces give two dashes. "Y" must stay last: it leaves
  // the switch on for the failing host name below.
  std::vector<Case> cases = {{"y", "36914261"}, {"yes", "36914261"}, {"Y ", "36914261"}, {"Y", "my--host"}};
  for (const auto& c : cases) {
    set_option_map_value(OptionMap::Builtin, "allow-hostname-as-id", c.value);
    EXPECT_EQ(generate_id(), c.id) << c.value;
  }
  platform::override_host_name(platform::Result<std::string>{std::nullopt, "no name"});
  lines.clear();
  EXPECT_EQ(generate_id(), "36914261");
  EXPECT_EQ(count("Failed to get hostname, \"no name\", fallback to auto id"), 1u);
  // TearDown does not reset the host name, so it is done here.
  platform::override_host_name(std::nullopt);
}

TEST_F(MainRecord, ConcurrentSettersLeaveOneCompleteRecord) {
  auto base = get_config();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([base, t] {
      for (int i = 0; i < 20; ++i) {
        // Every change starts from the same base, so the 80 calls compete and any of them may be
        // last; the checks compare file with memory and expect no particular winner.
        auto c = base;
        c.salt = "s" + std::to_string(t) + "_" + std::to_string(i);
        c.keys_confirmed = {{"k" + std::to_string(t), true}};
        set_config(c);
      }
    });
  for (auto& th : threads) th.join();
  // The file holds exactly the record held in memory at the end.
  auto held = get_config();
  // Read from disk, not from the held record, which is the other side of the comparison.
  auto stored = load_config();
  EXPECT_EQ(stored.salt, held.salt);
  EXPECT_EQ(stored.keys_confirmed, held.keys_confirmed);
  EXPECT_EQ(decrypt_str_or_original(stored.enc_id).text, held.id);
  size_t entries = 0;
  // Anything besides the record itself, such as a temporary file left by a store, is counted.
  for (auto& e : std::filesystem::directory_iterator(dir())) entries += e.path() != file();
  EXPECT_EQ(entries, 0u);
}

TEST_F(MainRecord, TraceLineLeavesSecretsOut) {
  setenv("KESTRUNE_LOG", "qzx_common::config=trace", 1);
  put("enc_id = '" + protect("9") + "'\npassword = 'hunter2'\nsalt = 'pepper'\nkey_pair = [[201, 202], [203]]\n");
  load_config();
  // Unset before the assertions, because a failing ASSERT returns early and would leave tracing on
  // for later tests.
  unsetenv("KESTRUNE_LOG");
  // The iterator below points into this copy, so later log calls cannot invalidate it.
  auto seen = snapshot();
  auto it = std::find_if(seen.begin(), seen.end(), [](const LogLine& l) { return l.level == qzx::log::Level::Trace; });
  ASSERT_NE(it, seen.end());
  EXPECT_NE(it->message.find("salt: \"pepper\""), std::string::npos) << it->message;
  EXPECT_NE(it->message.find("password: .."), std::string::npos);
  EXPECT_EQ(it->message.find("hunter2"), std::string::npos);
  // 201 is the first byte of the seeded key pair, so finding it would mean that key bytes reached
  // the log.
  EXPECT_EQ(it->message.find("201"), std::string::npos);
}
