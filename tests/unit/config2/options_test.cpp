// Option lookup across the layers, the save rule, and concurrent writers.
#include <gtest/gtest.h>

#include <thread>

#include "qzx_common/config/second_record.h"
#include "store_fixture.h"

using namespace qzx::config;

namespace {

// The helpers fill one layer each. Overrides and defaults are added key by key, while stored
// replaces the whole Config2 record, so earlier stored options are gone after it. It also goes
// around the save rule, which lets a test store values that set_option would refuse.
class OptionsTest : public config2_test::StoreTest {
 protected:
  void override_(const std::string& k, const std::string& v) { set_option_map_value(OptionMap::Override, k, v); }
  void default_(const std::string& k, const std::string& v) { set_option_map_value(OptionMap::Default, k, v); }
  void stored(const StringMap& m) {
    Config2 c;
    c.options = m;
    set_config2(c);
  }
};

}  // namespace

TEST_F(OptionsTest, LookupTableAcrossTheLayers) {
  override_("o", "ov");
  override_("o-empty", "");
  override_("both", "from-override");
  default_("d", "dv");
  default_("both", "from-default");
  default_("s-over-d", "dv");
  default_("blank-stored", "dv");
  LocalSettings ls;
  set_option_map_value(OptionMap::LocalOverride, "lo", "lov");
  set_option_map_value(OptionMap::LocalDefault, "ld", "ldv");
  set_option_map_value(OptionMap::LocalDefault, "ls", "ldv");
  modify_local_settings([](LocalSettings& s) {
    s.options = {{"ls", "lsv"}, {"lo", "stored"}};
    return true;
  });
  stored({{"o", "stored"}, {"o-empty", "Y"}, {"s", "sv"}, {"s-over-d", "sv"}, {"blank-stored", ""}});
  struct Case {
    const char* key;
    std::string option;
    std::string local;
  };
  // The keys are named after the layers that hold them, and each row gives the result of both
  // lookups. The blank column matters as well: it shows that a key of one family of layers can't
  // be seen through the other.
  std::vector<Case> cases = {
      {"o", "ov", ""},                 // override beats stored
      {"o-empty", "", ""},             // an empty override still hides the stored value
      {"both", "from-override", ""},   // override beats default
      {"s", "sv", ""},                 // stored alone
      {"s-over-d", "sv", ""},          // stored beats default
      {"blank-stored", "", ""},        // an empty stored value hides the default
      {"d", "dv", ""},                 // default alone
      {"missing", "", ""},
      {"lo", "", "lov"},               // local layers are separate maps
      {"ls", "", "lsv"},
      {"ld", "", "ldv"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(get_option(c.key), c.option);
    EXPECT_EQ(get_local_option(c.key), c.local);
  }
  // The merged map agrees with get_option key by key.
  StringMap all = get_options();
  // This checks only keys that are in the merged map, so the line after it makes sure that a key
  // known to no layer isn't added with an empty value.
  for (const auto& [k, v] : all) EXPECT_EQ(get_option(k), v) << k;
  EXPECT_EQ(all.count("missing"), 0u);
}

TEST_F(OptionsTest, GetOptionsMergesDefaultStoredOverride) {
  default_("a", "1");
  default_("b", "1");
  override_("c", "3");
  stored({{"b", "2"}, {"c", "2"}});
  // Each key ends at a different layer: a has only its default, b is stored over its default, and
  // c is overridden over its stored value.
  EXPECT_EQ(get_options(), (StringMap{{"a", "1"}, {"b", "2"}, {"c", "3"}}));
}

TEST_F(OptionsTest, SaveRule) {
  override_("o", "");
  default_("d", "Y");
  // An override blocks saving by being there at all, even with an empty value, and whatever the
  // new value is.
  EXPECT_FALSE(option_can_save(OptionMap::Override, "o", OptionMap::Default, "anything"));
  EXPECT_FALSE(option_can_save(OptionMap::Override, "d", OptionMap::Default, "Y"));
  // The comparison with the default is exact, so a change of case or a trailing space makes a
  // value worth storing.
  EXPECT_TRUE(option_can_save(OptionMap::Override, "d", OptionMap::Default, "y"));
  EXPECT_TRUE(option_can_save(OptionMap::Override, "d", OptionMap::Default, "Y "));
  EXPECT_TRUE(option_can_save(OptionMap::Override, "x", OptionMap::Default, ""));
  EXPECT_TRUE(option_equals_default("d", "Y"));
  EXPECT_FALSE(option_equals_default("d", "N"));
  // A key without a default isn't equal to an empty default, which is why x with an empty value
  // may be saved above.
  EXPECT_FALSE(option_equals_default("x", ""));
}

TEST_F(OptionsTest, SetOptionWritesOnlyWhatChanges) {
  override_("o", "");
  default_("d", "Y");
  stored({{"o", "Y"}, {"d", "N"}});
  struct Step {
    const char* what;
    std::string key, value;
    bool writes;
    std::string stored_after;  // "<absent>" when the key is not stored
  };
  // Each step starts from what the one before it left, so the order matters. For d, the stored N
  // is removed by setting the default Y, a second Y changes nothing, and N is then stored again,
  // which the check after the loop relies on.
  std::vector<Step> steps = {
      {"refused by the override removes the stored key", "o", "Y", true, "<absent>"},
      {"refused again: nothing stored, nothing written", "o", "N", false, "<absent>"},
      {"value equal to the default removes the stored key", "d", "Y", true, "<absent>"},
      {"equal to the default with nothing stored", "d", "Y", false, "<absent>"},
      {"value other than the default is stored", "d", "N", true, "N"},
      {"new key", "k", "v", true, "v"},
      {"same value again", "k", "v", false, "v"},
      {"empty value removes", "k", "", true, "<absent>"},
      {"empty value with nothing stored", "k", "", false, "<absent>"},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    ino_t before = inode(file2());
    set_option(s.key, s.value);
    // Compares both ways: a step that should write must replace the file, and one that changes
    // nothing must leave it alone.
    EXPECT_EQ(inode(file2()) != before, s.writes);
    auto opts = load_config2().options;
    auto it = opts.find(s.key);
    EXPECT_EQ(it == opts.end() ? "<absent>" : it->second, s.stored_after);
  }
  EXPECT_EQ(get_option("d"), "N");
  set_option("d", "Y");
  EXPECT_EQ(get_option("d"), "Y");  // from the default now
}

TEST_F(OptionsTest, SetOptionsKeepsEmptyValuesAndDropsRefusedPairs) {
  set_options({{"a", ""}, {"b", "N"}});
  // Unlike set_option, which treats an empty value as a removal, the bulk call keeps the pair with
  // its empty value.
  EXPECT_EQ(load_config2().options, (StringMap{{"a", ""}, {"b", "N"}}));
  EXPECT_EQ(get_option("a"), "");
  ino_t before = inode(file2());
  // The same pairs in another order make an equal map, so no save is due.
  set_options({{"b", "N"}, {"a", ""}});
  EXPECT_EQ(inode(file2()), before);

  // An empty stored value hides a default that appears later in the lookup.
  default_("a", "1");
  EXPECT_EQ(get_option("a"), "");

  override_("o", "x");
  default_("d", "Y");
  // The call replaces the whole stored map: a and b are dropped for not being listed, o is refused
  // by the override and d equals its default, so nothing remains.
  set_options({{"o", "1"}, {"d", "Y"}});
  EXPECT_TRUE(load_config2().options.empty());
  before = inode(file2());
  // The only pair is refused, which leaves an empty map equal to the stored one, so the file stays
  // untouched.
  set_options({{"o", "2"}});
  EXPECT_EQ(inode(file2()), before);
}

TEST_F(OptionsTest, LocalOptionsAndTheLanguageRule) {
  set_local_option("lang", "default");
  // For lang the word default is stored as an empty string, while a really empty value, as set
  // further down, removes the key.
  EXPECT_EQ(load_local_settings().options, (StringMap{{"lang", ""}}));
  ino_t before = inode(local_file());
  set_local_option("lang", "default");
  EXPECT_NE(inode(local_file()), before);  // written every time
  set_local_option("lang", "");
  EXPECT_TRUE(load_local_settings().options.empty());
  set_local_option("k", "v");
  before = inode(local_file());
  set_local_option("k", "v");
  EXPECT_EQ(inode(local_file()), before);
  EXPECT_EQ(get_local_option("k"), "v");

  set_option_map_value(OptionMap::LocalDefault, "lang", "default");
  set_local_option("lang", "fr");
  // With a LocalDefault of the same value, the word default is no longer turned into an empty
  // string: the stored fr is removed and the lookup falls through to the default layer.
  set_local_option("lang", "default");
  EXPECT_EQ(load_local_settings().options.count("lang"), 0u);
  EXPECT_EQ(get_local_option("lang"), "default");
  // The stored options of Config2 are a different layer.
  EXPECT_EQ(get_option("k"), "");
}

TEST_F(OptionsTest, HideConnectionManager) {
  struct Case {
    std::string approve, method, hide;
    bool expected;
  };
  // All three options must match exactly. An empty method doesn't count as the permanent password,
  // and a lower-case y doesn't count as Y. Every row sets all three, so no value is carried over
  // from the row before.
  std::vector<Case> cases = {
      {"password", "use-permanent-password", "Y", true},
      {"password", "use-temporary-password", "Y", false},
      {"password", "", "Y", false},
      {"password", "use-permanent-password", "y", false},
      {"click", "use-permanent-password", "Y", false},
  };
  for (const auto& c : cases) {
    set_option("approve-mode", c.approve);
    set_option("verification-method", c.method);
    set_option("allow-hide-cm", c.hide);
    EXPECT_EQ(hide_cm(), c.expected) << c.approve << " " << c.method << " " << c.hide;
  }
}

TEST_F(OptionsTest, ConcurrentSetOptionLeavesOneCompleteFileWithEveryChange) {
  constexpr int kThreads = 8;
  constexpr int kKeys = 40;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int k = 0; k < kKeys; ++k) {
        // No two threads share a key, so all 8 * 40 = 320 entries must survive. If two writers
        // started from the same old record, the later save would lose the other's key. The read
        // next to it mixes lookups in with the writes.
        set_option("t" + std::to_string(t) + "-k" + std::to_string(k), std::to_string(k));
        (void)get_option("t0-k0");
      }
    });
  }
  for (auto& th : threads) th.join();
  StringMap expected;
  for (int t = 0; t < kThreads; ++t)
    for (int k = 0; k < kKeys; ++k) expected["t" + std::to_string(t) + "-k" + std::to_string(k)] = std::to_string(k);
  // The record in memory and the one read back from disk are checked separately, since a lost
  // update could hit just one of them.
  EXPECT_EQ(get_config2().options, expected);
  EXPECT_EQ(load_config2().options, expected);
  EXPECT_TRUE(log.take().empty());
  // No temporary file is left behind.
  size_t entries = 0;
  for (auto& e : std::filesystem::directory_iterator(dir())) {
    (void)e;
    ++entries;
  }
  // The single entry is the settings file itself, so a lock file or other helper file kept in this
  // folder would also fail the test.
  EXPECT_EQ(entries, 1u);
}
