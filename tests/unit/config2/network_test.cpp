// Rendezvous server choice, latencies, NAT type, serial and the proxy in force.
#include <gtest/gtest.h>

#include "qzx_common/config/second_record.h"
#include "store_fixture.h"

using namespace qzx::config;

namespace {

// The tests tell a save from a skipped save by the inode of file2(): a save is expected to put a
// new file in place, so an unchanged inode means nothing was written.
class NetworkTest : public config2_test::StoreTest {};

// Call this before setting a custom server or a server list, because it returns whatever applies
// at that moment.
std::vector<std::string> builtin() {
  // With no custom server and no usable list the built-in entry applies.
  return get_rendezvous_servers();
}

}  // namespace

TEST_F(NetworkTest, RendezvousServerChoice) {
  auto fallback = builtin();
  ASSERT_EQ(fallback.size(), 1u);
  ASSERT_FALSE(fallback[0].empty());

  set_option("custom-rendezvous-server", "10.0.0.1");
  // The port is added only to an address without a colon. The list function returns the same entry
  // without a port, and "::1" below stays as it is because it already has colons.
  EXPECT_EQ(get_rendezvous_server(), "10.0.0.1:21116");
  EXPECT_EQ(get_rendezvous_servers(), std::vector<std::string>{"10.0.0.1"});
  set_option("custom-rendezvous-server", "::1");
  EXPECT_EQ(get_rendezvous_server(), "::1");
  // The custom server comes before all other sources, so it has to be emptied before the next ones
  // can show.
  set_option("custom-rendezvous-server", "");

  // The stored server comes next, then the first of the list.
  modify_config2([](Config2& c) { c.rendezvous_server = "stored.example"; return true; });
  EXPECT_EQ(get_rendezvous_server(), "stored.example:21116");
  modify_config2([](Config2& c) { c.rendezvous_server.clear(); return true; });
  std::string first = fallback[0];
  // The built-in entry may or may not carry a port, so the expected value follows the same colon
  // rule.
  EXPECT_EQ(get_rendezvous_server(), first.find(':') == std::string::npos ? first + ":21116" : first);
}

TEST_F(NetworkTest, ServerListNeedsASerialAboveThree) {
  auto fallback = builtin();
  struct Case {
    int32_t serial;
    std::string list;
    std::vector<std::string> expected;  // empty = the built-in list
  };
  std::vector<Case> cases = {
      {3, "10.0.0.1,10.0.0.2", {}},
      {4, "10.0.0.1,10.0.0.2", {"10.0.0.1", "10.0.0.2"}},
      {4, "localhost, 10.0.0.3", {" 10.0.0.3"}},
      {4, "localhost", {}},
      {4, "", {}},
      {4, "a.b,,c.d,", {"a.b", "c.d"}},
      {-5, "10.0.0.1", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list + " serial " + std::to_string(c.serial));
    set_serial(c.serial);
    set_option("rendezvous-servers", c.list);
    EXPECT_EQ(get_rendezvous_servers(), c.expected.empty() ? fallback : c.expected);
  }
}

TEST_F(NetworkTest, SerialAndNatType) {
  // Reading never reports less than 3, yet the record keeps the number as it was set: -5 is
  // reported as 3 and stored as -5.
  for (auto [stored, reported] : std::vector<std::pair<int32_t, int32_t>>{{-5, 3}, {0, 3}, {3, 3}, {4, 4}, {7, 7}}) {
    set_serial(stored);
    EXPECT_EQ(get_serial(), reported) << stored;
    EXPECT_EQ(get_config2().serial, stored);
  }
  set_nat_type(1);
  ino_t before = inode(file2());
  set_nat_type(1);
  // The loop above ended with serial 7, so this repeats the stored value and must not write.
  set_serial(7);
  EXPECT_EQ(inode(file2()), before);
  set_nat_type(2);
  EXPECT_NE(inode(file2()), before);
  EXPECT_EQ(get_nat_type(), 2);
  EXPECT_EQ(load_config2().nat_type, 2);
}

TEST_F(NetworkTest, FastestServerMovesIntoTheRecord) {
  struct Step {
    std::string server;
    int64_t latency;
    std::string in_use;  // "" = unchanged from before, no file written
  };
  // A server takes over only with a positive latency below the best so far: b at 500 is the first
  // usable one, a at 300 beats it, and b at 200 beats a. Repeating b changes nothing, and neither
  // -1 nor 0 makes a server the fastest.
  std::vector<Step> steps = {
      {"a", -1, ""}, {"b", 500, "b"}, {"a", 300, "a"}, {"b", 200, "b"}, {"b", 200, ""}, {"c", 0, ""},
  };
  std::string current;
  for (const auto& s : steps) {
    SCOPED_TRACE(s.server + " " + std::to_string(s.latency));
    ino_t before = inode(file2());
    // Empties the log, so the message looked for below can only come from this step.
    log.take();
    update_latency(s.server, s.latency);
    if (s.in_use.empty()) {
      EXPECT_EQ(inode(file2()), before);
    } else {
      EXPECT_NE(inode(file2()), before);
      current = s.in_use;
      EXPECT_TRUE(log.contains("Update rendezvous_server in config to " + current));
    }
    EXPECT_EQ(get_config2().rendezvous_server, current);
  }
  // The servers with -1 and 0 are recorded too, although they were not chosen.
  EXPECT_EQ(get_latencies().size(), 3u);
  reset_latencies();
  EXPECT_TRUE(get_latencies().empty());
  EXPECT_EQ(load_config2().rendezvous_server, "b");  // survives a restart
}

TEST_F(NetworkTest, SocksFromOptions) {
  // The presence of the proxy-url key decides, not its value: without it there is no record, while
  // an empty one still gives a record with the user name and password.
  EXPECT_FALSE(socks_from_options({{"proxy-username", "u"}, {"proxy-password", "p"}}));
  EXPECT_EQ(socks_from_options({{"proxy-url", "h:1"}}), (Socks5Server{"h:1", "", ""}));
  EXPECT_EQ(socks_from_options({{"proxy-url", ""}, {"proxy-username", "u"}, {"proxy-password", "p"}}),
            (Socks5Server{"", "u", "p"}));
}

TEST_F(NetworkTest, OverrideProxyWinsAndCannotBeChanged) {
  set_option_map_value(OptionMap::Override, "proxy-url", "socks5://127.0.0.1:1");
  set_option_map_value(OptionMap::Default, "proxy-url", "http://127.0.0.1:2");
  set_socks(Socks5Server{"127.0.0.1:3", "u", "p"});
  // An overridden proxy-url makes set_socks store nothing. The result below takes its user name
  // and password from the override layer too, so they are empty and not "u" and "p".
  EXPECT_FALSE(std::filesystem::exists(file2()));
  EXPECT_EQ(get_socks(), (Socks5Server{"socks5://127.0.0.1:1", "", ""}));
}

TEST_F(NetworkTest, StoredProxyThenDefaults) {
  EXPECT_FALSE(get_socks());
  set_option_map_value(OptionMap::Default, "proxy-url", "127.0.0.1:9");
  EXPECT_EQ(get_socks(), (Socks5Server{"127.0.0.1:9", "", ""}));
  // The defaults lack the user-name and password keys, so this record is stored.
  set_socks(Socks5Server{"127.0.0.1:9", "", ""});
  ASSERT_TRUE(load_config2().socks.has_value());
  set_socks(Socks5Server{"127.0.0.1:8", "u", "p"});
  EXPECT_EQ(get_socks(), (Socks5Server{"127.0.0.1:8", "u", "p"}));
  EXPECT_EQ(load_config2().socks, (Socks5Server{"127.0.0.1:8", "u", "p"}));
  set_socks(std::nullopt);
  EXPECT_FALSE(load_config2().socks.has_value());
  // Clearing the stored record uncovers the default again; it does not turn the proxy off.
  EXPECT_EQ(get_socks(), (Socks5Server{"127.0.0.1:9", "", ""}));
  ino_t before = inode(file2());
  set_socks(std::nullopt);
  EXPECT_EQ(inode(file2()), before);
}

TEST_F(NetworkTest, SettingsThatTheDefaultsGiveAreNotStored) {
  set_option_map_value(OptionMap::Default, "proxy-url", "127.0.0.1:9");
  set_option_map_value(OptionMap::Default, "proxy-username", "u");
  set_option_map_value(OptionMap::Default, "proxy-password", "p");
  set_socks(Socks5Server{"127.0.0.1:9", "u", "p"});
  EXPECT_FALSE(std::filesystem::exists(file2()));
  EXPECT_FALSE(get_config2().socks.has_value());
  // One differing field is enough for the whole record to be stored, including the parts that
  // match the defaults.
  set_socks(Socks5Server{"127.0.0.1:9", "u", "other"});
  EXPECT_EQ(load_config2().socks, (Socks5Server{"127.0.0.1:9", "u", "other"}));
}
