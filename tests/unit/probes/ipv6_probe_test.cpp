/*
 * Checks how the public IPv6 address is found: which addresses count as public, how server texts
 * are split, what one STUN query returns, and how a probe over several servers fills the shared
 * cache. Local UDP responders and a coturn server on loopback stand for the network, and the
 * timings are shortened so that silence ends quickly. The cache holds the last address and the
 * start of the last probe, both guarded by its mutex. It outlives a test, so the fixture empties
 * it before each one.
 */
#include "probes/ipv6_probe.h"

#include <gtest/gtest.h>

#include "probe_support.h"

namespace {
using namespace std::chrono_literals;
using boost::asio::ip::address_v6;
using boost::asio::ip::udp;
using probe_test::LogCapture;
using probe_test::make_stun_reply;
using probe_test::StunReply;
using probe_test::UdpResponder;
using qzx::log::Level;
constexpr const char* kTarget = "libkestrune::common";

// Requests whose index is below from_index get no reply, and later ones get the given reply. With
// from_index 3 the client has to resend before it hears anything, which delays the outcome by a
// few resend intervals. The reply is captured by value because the script outlives this call.
UdpResponder::Script answer(StunReply reply, int from_index = 0) {
  return [reply, from_index](const std::vector<uint8_t>& req, int index) -> std::vector<std::vector<uint8_t>> {
    if (index < from_index) return {};
    return {make_stun_reply(req, reply)};
  };
}
UdpResponder::Script silent() {
  return [](const std::vector<uint8_t>&, int) { return std::vector<std::vector<uint8_t>>{}; };
}
// A well-formed reply that still makes a query fail, since it carries an IPv4 address.
const StunReply kIpv4Answer = StunReply().with_xor("192.0.2.7", 4321);

TEST(Ipv6Address, PublicMeansGlobalUnicastBlock) {
  struct Case {
    const char* address;
    bool is_public;
  };
  // The block is 2000::/3, from 2000:: up to 3fff:ffff:..., so 1fff::1 and 4000::1 lie just
  // outside either end. Membership alone decides: the documentation address 2001:db8::1 counts as
  // public, and an IPv4-mapped address does not, whatever IPv4 address it holds.
  std::vector<Case> cases = {
      {"2001:db8::1", true},  {"2a00:1450::1", true}, {"3fff:ffff::1", true}, {"2000::", true},
      {"::", false},          {"::1", false},         {"fd00::1", false},     {"fe80::1", false},
      {"ff02::1", false},     {"4000::1", false},     {"1fff::1", false},     {"::ffff:8.8.8.8", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(service::is_public_ipv6(boost::asio::ip::make_address_v6(c.address)), c.is_public) << c.address;
  }
}

TEST(Ipv6Address, SplitsServerTexts) {
  using P = std::pair<std::string, std::string>;
  EXPECT_EQ(service::split_stun_server("stun.example.org:19302"), P("stun.example.org", "19302"));
  EXPECT_EQ(service::split_stun_server("[::1]:3478"), P("::1", "3478"));
  EXPECT_EQ(service::split_stun_server("127.0.0.1:9"), P("127.0.0.1", "9"));
  EXPECT_FALSE(service::split_stun_server("no-port"));
  // Cutting at the last colon alone would turn this into host "[:" and port "1]", so a bracketed
  // address needs its port after the closing bracket.
  EXPECT_FALSE(service::split_stun_server("[::1]"));
  EXPECT_FALSE(service::split_stun_server("host:"));
}

class Ipv6Probe : public ::testing::Test {
 protected:
  // The cache as a fresh process finds it: the last probe of a row before would hold this
  // row's back for a minute.
  void SetUp() override {
    // A silent server now fails after 400 ms, with resends every 100 ms before that.
    service::set_stun_timings({.resend = 100ms, .give_up = 400ms});
    std::lock_guard lock(service::public_ipv6_cache().mu);
    service::public_ipv6_cache().address.reset();
    service::public_ipv6_cache().last_start.reset();
  }
  // Copies the address under the lock, so callers can compare it without holding the mutex. They
  // must not hold it already when they call.
  std::optional<udp::endpoint> cached() {
    std::lock_guard lock(service::public_ipv6_cache().mu);
    return service::public_ipv6_cache().address;
  }
  LogCapture log;
};

TEST_F(Ipv6Probe, QueryAnswersTheServersView) {
  probe_test::Coturn coturn;
  auto r = probe_test::run(service::query_stun_server(coturn.address()));
  ASSERT_TRUE(r.answer) << r.error;
  EXPECT_EQ(r.answer->server, coturn.address());
  EXPECT_EQ(r.answer->address.address(), address_v6::loopback());
  // A single query keeps the port the server saw; the probe stores the address with port 0
  // instead.
  EXPECT_NE(r.answer->address.port(), 0);
}

TEST_F(Ipv6Probe, QueryFailures) {
  UdpResponder v4(answer(kIpv4Answer));
  struct Case {
    std::string server;
    std::string error;
  };
  // The first server answers, but with the wrong address family. The other two fail at resolving:
  // an IPv4 literal is no IPv6 server, and a text without a port gives the same message.
  std::vector<Case> cases = {
      {v4.address(), "STUN server returned non-IPv6 address: 192.0.2.7:4321"},
      {"127.0.0.1:3478", "Failed to resolve STUN ipv6 server address: 127.0.0.1:3478"},
      {"no-port-here", "Failed to resolve STUN ipv6 server address: no-port-here"},
  };
  for (const auto& c : cases) {
    auto r = probe_test::run(service::query_stun_server(c.server));
    EXPECT_FALSE(r.answer) << c.server;
    EXPECT_EQ(r.error, c.error) << c.server;
  }
}

TEST_F(Ipv6Probe, FirstAnswerWinsAndTheOthersAreAbandoned) {
  // The silent server gives up only after a minute: well past the wide bound below.
  service::set_stun_timings({.resend = 100ms, .give_up = 60s});
  probe_test::Coturn coturn;
  UdpResponder quiet(silent());
  UdpResponder v4(answer(kIpv4Answer, 3));  // would only fail after a few resends
  service::set_stun_servers({quiet.address(), coturn.address(), v4.address()});
  // The 30 s bound lies well between a loopback answer and the 60 s give-up, so a slow machine
  // passes while waiting for the silent server fails.
  auto start = std::chrono::steady_clock::now();
  probe_test::run(service::query_public_ipv6_stun());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);  // did not wait for the silent one

  ASSERT_TRUE(cached());
  EXPECT_EQ(*cached(), udp::endpoint(address_v6::loopback(), 0));
  EXPECT_TRUE(log.has(Level::Debug, kTarget,
                      "Found public IPv6 address via STUN server " + coturn.address() + ": [::1]:0"));
  // One line in all: the abandoned queries log neither an error nor a second address.
  EXPECT_TRUE(log.messages("libkestrune::common").size() == 1);
}

TEST_F(Ipv6Probe, AllFailedLogsTheLastError) {
  struct Case {
    const char* name;
    bool v4_is_last;  // else the silent server fails last
  };
  // The rows differ in which failure comes last. In the first, v4 ignores two requests and fails
  // after about 200 ms, with give_up at 5 s so that the silent server cannot interfere. In the
  // second, v4 fails on its first reply and the silent server runs out at 500 ms.
  for (Case c : {Case{"v4 last", true}, Case{"time-out last", false}}) {
    // A capture for each row, so the error of the first row cannot satisfy the second.
    LogCapture cap;
    service::set_stun_timings({.resend = 100ms, .give_up = c.v4_is_last ? 5s : 500ms});
    UdpResponder quiet(silent());
    UdpResponder v4(answer(kIpv4Answer, c.v4_is_last ? 2 : 0));
    service::set_stun_servers({v4.address(), "[::1]:" + std::to_string(probe_test::unused_udp_port()),
                               c.v4_is_last ? "127.0.0.1:3478" : quiet.address()});
    {
      // An address from an earlier probe is planted, to show that a failure does not erase it.
      std::lock_guard lock(service::public_ipv6_cache().mu);
      service::public_ipv6_cache().address = udp::endpoint(boost::asio::ip::make_address("2001:db8::77"), 0);
    }
    probe_test::run(service::query_public_ipv6_stun());
    std::string last = c.v4_is_last ? "STUN server returned non-IPv6 address: 192.0.2.7:4321"
                                    : "deadline has elapsed";
    EXPECT_TRUE(cap.has(Level::Error, kTarget, "Failed to get public IPv6 address: " + last)) << c.name;
    ASSERT_TRUE(cached());
    EXPECT_EQ(cached()->address().to_string(), "2001:db8::77") << "a failed probe keeps the old address";
  }
}

TEST_F(Ipv6Probe, LocalCheckFailureIsLoggedAndStunStillRuns) {
  probe_test::Coturn coturn;
  // The first server is the one the local check reports on, so it is made unresolvable. It fails
  // as a STUN server too, but the others in the list still answer.
  service::set_stun_servers({"127.0.0.1:3478", coturn.address(), coturn.address()});
  service::run_ipv6_probe();
  EXPECT_TRUE(log.has(Level::Warn, kTarget,
                      "Failed to bind IPv6 socket: Failed to resolve STUN ipv6 server address: 127.0.0.1:3478"));
  EXPECT_TRUE(log.has(Level::Debug, kTarget,
                      "Found public IPv6 address via STUN server " + coturn.address() + ": [::1]:0"));
}

TEST_F(Ipv6Probe, LoopbackSourceIsNotPublic) {
  probe_test::Coturn coturn;
  service::set_stun_servers({coturn.address(), coturn.address(), coturn.address()});
  // Towards a loopback server the local source address is ::1, which is outside the public block.
  // The local check then yields nothing, neither a found address nor a failure, and the cached
  // address checked at the end comes from STUN.
  service::run_ipv6_probe();
  for (const auto& m : log.messages(kTarget)) {
    EXPECT_EQ(m.find("locally"), std::string::npos) << m;
    EXPECT_EQ(m.find("Failed"), std::string::npos) << m;
  }
  EXPECT_TRUE(cached());
}

TEST_F(Ipv6Probe, RunsAtMostOnceInSixtySeconds) {
  UdpResponder quiet(silent());
  service::set_stun_servers({quiet.address(), quiet.address(), quiet.address()});
  auto now = std::chrono::steady_clock::now();
  struct Case {
    const char* name;
    std::chrono::steady_clock::duration last_start_ago;
    bool runs;
  };
  // Each age is measured from the one `now` taken above, so the 59.9 s row has 100 ms left before
  // it would be due. The refused rows therefore come first: a row that runs waits for the silent
  // server to give up. A start in the future gives a negative age and is refused like a recent
  // one.
  std::vector<Case> cases = {
      {"30 s ago", 30s, false},
      {"59.9 s ago", 59900ms, false},
      {"in the future", -10s, false},
      {"60 s ago", 60s, true},
      {"10 min ago", 600s, true},
  };
  for (const auto& c : cases) {
    auto last = now - c.last_start_ago;
    {
      std::lock_guard lock(service::public_ipv6_cache().mu);
      service::public_ipv6_cache().last_start = last;
    }
    size_t before = quiet.requests().size();
    bool started = probe_test::run([]() -> boost::asio::awaitable<bool> {
      auto handle = co_await service::probe_public_ipv6();  // handles live on their loop only
      // Waiting for the probe to end makes sure its requests have reached the responder before
      // they are counted.
      if (handle) co_await handle->wait();
      co_return handle.has_value();
    }());
    EXPECT_EQ(started, c.runs) << c.name;
    std::lock_guard lock(service::public_ipv6_cache().mu);
    if (c.runs) {
      EXPECT_GT(*service::public_ipv6_cache().last_start, now) << c.name;
      EXPECT_GT(quiet.requests().size(), before) << c.name;
    } else {
      // A refused call leaves last_start alone, so repeated calls cannot push the next probe
      // further away.
      EXPECT_EQ(*service::public_ipv6_cache().last_start, last) << c.name;
      EXPECT_EQ(quiet.requests().size(), before) << c.name;
    }
  }
}

TEST_F(Ipv6Probe, FirstProbeAlwaysRuns) {
  UdpResponder quiet(silent());
  service::set_stun_servers({quiet.address(), quiet.address(), quiet.address()});
  service::run_ipv6_probe();
  EXPECT_TRUE(log.has(Level::Error, kTarget, "Failed to get public IPv6 address: deadline has elapsed"));
  std::lock_guard lock(service::public_ipv6_cache().mu);
  // With last_start empty there is no age to compare, so the probe runs and records its start even
  // though it then fails.
  EXPECT_TRUE(service::public_ipv6_cache().last_start);
}

}  // namespace
