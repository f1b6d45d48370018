/*
 * Checks, by tables of input and expected text, the rules that turn a host address into the one to
 * dial: adding a default port, shifting a port, splitting host from port, and rewriting to a
 * websocket URL. The websocket rules also read options, so those tests use a fixture with its own
 * home and set the options before calling.
 */
#include <gtest/gtest.h>

#include "qzx_common/config/config.h"
#include "qzx_common/socket_client.h"
#include "test_support.h"

namespace {

TEST(AddressRules, CheckPortAndIncreasePort) {
  struct Case {
    std::string in;
    std::string checked;
    std::string increased;  // with -1
  };
  // A bare IPv6 address gets brackets before the port is added, since its own colons would make
  // the result ambiguous. Shifting needs a port above zero: 21116 becomes 21115, while text with
  // no port, with 0 or with x comes back as it was.
  const std::vector<Case> cases = {
      {"192.0.2.1", "192.0.2.1:21116", "192.0.2.1"},
      {"192.0.2.1:21116", "192.0.2.1:21116", "192.0.2.1:21115"},
      {"2001:db8::1", "[2001:db8::1]:21116", "2001:db8::1"},
      {"[2001:db8::1]:21117", "[2001:db8::1]:21117", "[2001:db8::1]:21116"},
      {"[2001:db8::1]:21116", "[2001:db8::1]:21116", "[2001:db8::1]:21115"},
      {"::1", "::1", "::1"},  // the pattern refuses it: a text with ':' stays
      {"fe80::1", "[fe80::1]:21116", "fe80::1"},
      {"h:1:2", "h:1:2", "h:1:2"},
      {"rs.example", "rs.example:21116", "rs.example"},
      {"rs.example:0", "rs.example:0", "rs.example:0"},
      {"rs.example:x", "rs.example:x", "rs.example:x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(qzx::check_port(c.in, 21116), c.checked);
    EXPECT_EQ(qzx::increase_port(c.in, -1), c.increased);
  }
}

TEST(AddressRules, SplitHostPort) {
  using P = std::optional<std::pair<std::string, int32_t>>;
  EXPECT_EQ(qzx::split_host_port("a.b:5"), (P{{"a.b", 5}}));
  // The brackets stay part of the host.
  EXPECT_EQ(qzx::split_host_port("[2001:db8::1]:5"), (P{{"[2001:db8::1]", 5}}));
  EXPECT_EQ(qzx::split_host_port("2001:db8::1"), P{});
  EXPECT_EQ(qzx::split_host_port("a.b"), P{});
  EXPECT_EQ(qzx::split_host_port("a.b:0"), P{});
  EXPECT_EQ(qzx::split_host_port("a.b:-3"), P{});
  // 2147483648 is one more than int32_t can hold; it is refused, not wrapped to a negative number.
  EXPECT_EQ(qzx::split_host_port("a.b:2147483648"), P{});
  EXPECT_EQ(qzx::split_host_port("a:b:1"), P{});
}

class WebsocketAddress : public ::testing::Test {
 protected:
  testing_support::ScopedHome home_;
};

TEST_F(WebsocketAddress, Table) {
  qzx::config::set_option("custom-rendezvous-server", "192.0.2.1:21116");
  struct Case {
    std::string allow;
    std::string api;
    std::string in;
    std::string out;
  };
  // With 21116 configured, 21115 and 21116 both lead to 21118, and 21117 leads to 21119. A host
  // name drops its port for a path, and its scheme is wss when api-server starts with https. Text
  // without a port, or already a websocket URL, stays unchanged.
  const std::vector<Case> cases = {
      {"Y", "", "192.0.2.1:21116", "ws://192.0.2.1:21118"},
      {"Y", "", "192.0.2.1:21115", "ws://192.0.2.1:21118"},
      {"Y", "", "192.0.2.1:21117", "ws://192.0.2.1:21119"},
      {"Y", "", "[2001:db8::1]:21116", "ws://[2001:db8::1]:21118"},
      {"Y", "https://api.example", "rs.example:21116", "wss://rs.example/ws/id"},
      {"Y", "https://api.example", "rs.example:21117", "wss://rs.example/ws/relay"},
      {"Y", "https://api.example", "rs.example:21115", "wss://rs.example/ws/id"},
      {"Y", "", "rs.example:21116", "ws://rs.example/ws/id"},
      {"Y", "http://api.example", "rs.example:21116", "ws://rs.example/ws/id"},
      {"Y", "https", "rs.example:21116", "wss://rs.example/ws/id"},
      {"Y", "", "2001:db8::1", "2001:db8::1"},
      {"Y", "", "rs.example", "rs.example"},
      {"Y", "", "", ""},
      {"Y", "", "ws://x:1", "ws://x:1"},
      {"Y", "", "wss://x", "wss://x"},
      {"y", "", "192.0.2.1:21116", "192.0.2.1:21116"},
      {"N", "", "192.0.2.1:21116", "192.0.2.1:21116"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.allow + " " + c.api + " " + c.in);
    // The comparison is exact: lower-case "y" leaves the address alone, just as "N" does.
    qzx::config::set_option("allow-websocket", c.allow);
    qzx::config::set_option("api-server", c.api);
    EXPECT_EQ(qzx::websocket_address(c.in), c.out);
  }
}

TEST_F(WebsocketAddress, RendezvousPortComesFromTheConfiguredServer) {
  qzx::config::set_option("allow-websocket", "Y");
  qzx::config::set_option("custom-rendezvous-server", "192.0.2.1:30000");
  EXPECT_EQ(qzx::websocket_address("192.0.2.1:30000"), "ws://192.0.2.1:30002");
  // One below the configured port counts as that port: 29999 gives 30002, where adding 2 would
  // give 30001. Port 21116 has no special role here and gets its own 2 added.
  EXPECT_EQ(qzx::websocket_address("192.0.2.1:29999"), "ws://192.0.2.1:30002");
  EXPECT_EQ(qzx::websocket_address("192.0.2.1:21116"), "ws://192.0.2.1:21118");
}

}  // namespace
