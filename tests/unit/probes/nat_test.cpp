#include "probes/nat_probe.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "probes/ipv6_probe.h"
#include "probe_support.h"
#include "qzx_common/config/config.h"
#include "qzx_common/config/process_state.h"
#include "rendezvous_responder.h"

namespace {
using namespace std::chrono_literals;
using probe_test::LogCapture;
using probe_test::RendezvousPair;
using qzx::log::Level;
namespace cfg = qzx::config;
namespace rv = qzx::rendezvous;
constexpr const char* kTarget = "libkestrune::common";

class NatTest : public ::testing::Test {
 protected:
  // Every case starts from the store a fresh process finds in its own home: rows that run one
  // after another in one process would otherwise see the NAT type and options of the last.
  void SetUp() override {
    // The process id keeps test processes that run side by side out of each other's store and of
    // the directory removed in TearDown.
    cfg::set_app_name("NatTest" + std::to_string(getpid()));
    cfg::forget_process_state();
    // A server that accepts but stays silent costs 300 ms per attempt.
    service::set_nat_test_settings({.connect_ms = 2000, .reply_ms = 300, .sleep = nullptr});
  }
  void TearDown() override {
    cfg::forget_process_state();
    std::filesystem::remove_all("/tmp/" + cfg::app_name());
  }
  // Runs one attempt without the main program, the retries or the running flag. The option carries
  // one address, yet the attempt can ask both servers of the pair.
  service::NatAttempt attempt(const RendezvousPair& servers) {
    cfg::set_option("custom-rendezvous-server", servers.address());
    return probe_test::run(service::test_nat_type_async());
  }
  // Compares the start of the message because the line ends with a measured duration.
  bool logged_prefix(Level level, const std::string& prefix) {
    for (const auto& r : log.records()) {
      if (r.level == level && r.target == kTarget && r.message.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }
  testing_support::ScopedHome home;
  LogCapture log;
};

TEST_F(NatTest, SamePortSeenMeansAsymmetric) {
  RendezvousPair servers(probe_test::report_peer_port(), probe_test::report_peer_port());
  auto r = attempt(servers);
  EXPECT_TRUE(r.determined);
  EXPECT_FALSE(r.error);
  EXPECT_EQ(cfg::get_nat_type(), 1);
  // The attempt also stores its local address, which is loopback here because the servers are.
  EXPECT_EQ(cfg::get_option("local-ip-addr"), "127.0.0.1");

  auto a = servers.first->seen(), b = servers.second->seen();
  ASSERT_EQ(a.size(), 1u);
  ASSERT_EQ(b.size(), 1u);
  // The comparison means something only if both servers look at the same local port; from two
  // local ports, differing answers would say nothing about the NAT.
  EXPECT_EQ(a[0].peer_port, b[0].peer_port) << "both connections leave from one local port";
  EXPECT_EQ(a[0].serial, cfg::get_serial());
  EXPECT_EQ(b[0].serial, cfg::get_serial());

  EXPECT_TRUE(log.has(Level::Info, kTarget, "Testing nat ..."));
  EXPECT_TRUE(log.has(Level::Debug, kTarget,
                      "Got nat response from " + servers.address() + ": port=" + std::to_string(a[0].peer_port)));
  EXPECT_TRUE(log.has(Level::Debug, kTarget,
                      "Got nat response from 127.0.0.1:" + std::to_string(servers.second->port()) +
                          ": port=" + std::to_string(a[0].peer_port)));
  EXPECT_TRUE(logged_prefix(Level::Info, "Tested nat type: ASYMMETRIC in "));
}

TEST_F(NatTest, ReportedPortsDecide) {
  struct Case {
    const char* name;
    int32_t first, second;
    bool determined;
    int32_t nat;
    const char* line;
  };
  // The servers report these numbers whatever port they really see. Two positive ports decide by
  // being equal or not: 40000 and 40001 give type 2. Zero and negative ports count as no answer,
  // so -3 and -3 stay undecided although they are equal. None of this is an error.
  std::vector<Case> cases = {
      {"equal", 40000, 40000, true, 1, "Tested nat type: ASYMMETRIC in "},
      {"different", 40000, 40001, true, 2, "Tested nat type: SYMMETRIC in "},
      {"zero", 0, 0, false, 0, nullptr},
      {"first zero", 0, 40000, false, 0, nullptr},
      {"negative", -3, -3, false, 0, nullptr},
  };
  for (const auto& c : cases) {
    LogCapture cap;
    // The rows share one store, so without the reset the 2 from "different" would still be there
    // for "zero".
    cfg::set_nat_type(0);
    RendezvousPair servers(probe_test::report_port(c.first), probe_test::report_port(c.second));
    auto r = attempt(servers);
    EXPECT_EQ(r.determined, c.determined) << c.name;
    EXPECT_FALSE(r.error) << c.name;
    EXPECT_EQ(cfg::get_nat_type(), c.nat) << c.name;
    bool tested = false;
    for (const auto& rec : cap.records()) {
      if (rec.message.rfind("Tested nat type: ", 0) == 0) {
        tested = true;
        // In the undecided rows c.line is null, so a result line of either kind fails here.
        EXPECT_TRUE(c.line && rec.message.rfind(c.line, 0) == 0) << c.name << ": " << rec.message;
      }
    }
    EXPECT_EQ(tested, c.line != nullptr) << c.name;
  }
}

TEST_F(NatTest, ServerUpdateIsAdopted) {
  struct Case {
    std::vector<std::string> servers;
    std::string option;
  };
  // The second row sends an empty list, which must clear the old option and not be taken for a
  // missing update.
  for (const auto& c : {Case{{"a.example:21116", "b.example:21116"}, "a.example:21116,b.example:21116"},
                        Case{{}, ""}}) {
    cfg::set_option("rendezvous-servers", "old.example:1");
    // The update travels inside the ordinary answer, so the port counts and the attempt is still
    // decided.
    auto with_update = [&](const probe_test::SeenRequest& s) -> std::vector<std::vector<uint8_t>> {
      return {probe_test::nat_response(s.peer_port, rv::RendezvousServerUpdate{7, c.servers})};
    };
    RendezvousPair servers(with_update, probe_test::report_peer_port());
    EXPECT_TRUE(attempt(servers).determined);
    EXPECT_EQ(cfg::get_option("rendezvous-servers"), c.option);
    EXPECT_EQ(cfg::get_config2().serial, 7);
    // Both rows send serial 7, so going back to 0 makes the second row prove that it was adopted
    // again.
    cfg::set_serial(0);
  }
}

TEST_F(NatTest, UnansweredFirstServerEndsTheAttempt) {
  RendezvousPair servers(probe_test::silent_server(), probe_test::report_port(40000));
  auto start = std::chrono::steady_clock::now();
  auto r = attempt(servers);
  // 300 ms is the reply_ms from SetUp. The request did reach the server, so it is the wait for the
  // reply that ends the attempt; one server's port could not decide the type anyway, and silence
  // is reported as undecided and not as an error.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  EXPECT_FALSE(r.determined);
  EXPECT_FALSE(r.error);
  EXPECT_EQ(servers.first->seen().size(), 1u);
  EXPECT_TRUE(servers.second->seen().empty()) << "the second server is not asked";
  EXPECT_EQ(cfg::get_nat_type(), 0);
}

TEST_F(NatTest, OtherRepliesAreIgnored) {
  // Unlike silence, a reply of another kind lets the attempt go on to the second server, but it
  // supplies no port, so the type stays undecided.
  auto other = [](const probe_test::SeenRequest&) -> std::vector<std::vector<uint8_t>> {
    rv::RendezvousEnvelope env;
    env.set_member(16);  // some member the test has no use for
    return {probe_test::framed(env)};
  };
  // A member-25 envelope is passed over and the answer after it counts.
  auto after_25 = [](const probe_test::SeenRequest& s) -> std::vector<std::vector<uint8_t>> {
    rv::RendezvousEnvelope env;
    env.set_member(rv::kEnvelopeMember25Field);
    // Two frames answer one request. The first must not use up the wait for a reply, or the port
    // in the second would be lost.
    return {probe_test::framed(env), probe_test::nat_response(s.peer_port)};
  };
  {
    RendezvousPair servers(other, probe_test::report_port(40000));
    auto r = attempt(servers);
    EXPECT_FALSE(r.determined);
    EXPECT_EQ(servers.second->seen().size(), 1u) << "another kind of reply does not stop the asking";
  }
  {
    RendezvousPair servers(after_25, probe_test::report_peer_port());
    EXPECT_TRUE(attempt(servers).determined);
    EXPECT_EQ(cfg::get_nat_type(), 1);
  }
}

TEST_F(NatTest, ConnectFailureIsAnError) {
  unsigned short port;
  {
    // The pair is made just to obtain a port and is destroyed at the end of the block, so nothing
    // listens there when the attempt connects.
    RendezvousPair closed(probe_test::silent_server(), probe_test::silent_server());
    port = closed.first->port();
  }
  cfg::set_option("custom-rendezvous-server", "127.0.0.1:" + std::to_string(port));
  auto r = probe_test::run(service::test_nat_type_async());
  EXPECT_FALSE(r.determined);
  ASSERT_TRUE(r.error);
  EXPECT_EQ(*r.error, "Failed to connect to 127.0.0.1:" + std::to_string(port));
}

TEST(NatDelay, GrowsToFiveMinutes) {
  std::vector<int> got;
  int d = 0;
  // Each delay is twice the last plus one, held to 300: 127 gives 255, and 255 would give 511 but
  // becomes 300 and stays there.
  for (int i = 0; i < 11; ++i) got.push_back(d = service::next_nat_delay(d));
  EXPECT_EQ(got, (std::vector<int>{1, 3, 7, 15, 31, 63, 127, 255, 300, 300, 300}));
}

TEST(NatDelay, ReadableDurations) {
  // The unit is the largest one that leaves at least 1, and trailing zeros are dropped: 12034 us
  // becomes 12.034ms and 1500 ms becomes 1.5s.
  EXPECT_EQ(service::readable_duration(1500ms), "1.5s");
  EXPECT_EQ(service::readable_duration(2s), "2s");
  EXPECT_EQ(service::readable_duration(12034us), "12.034ms");
  // These two bytes are the UTF-8 micro sign. The hex escape ends before the s because s is not a
  // hex digit.
  EXPECT_EQ(service::readable_duration(850us), "850\xC2\xB5s");
  EXPECT_EQ(service::readable_duration(42ns), "42ns");
}

// The thread body, with the main program's stand-in where it matters.
TEST_F(NatTest, ProxyFromTheMainProgramMeansSymmetricWithoutConnecting) {
  RendezvousPair servers(probe_test::report_peer_port(), probe_test::report_peer_port());
  cfg::set_option("custom-rendezvous-server", servers.address());
  // The answer is a pair: the proxy first, the websocket option second. A proxy settles the type
  // as 2 by itself, so the servers set up above must see no connection at all.
  probe_test::MainProgramStandIn main_program(
      cfg::ipc_path(""), R"({"t":"SocksWs","c":[{"proxy":"127.0.0.1:1080","username":"u","password":"p"},"N"]})");
  service::test_nat_type();
  EXPECT_EQ(main_program.requests(), 1);
  EXPECT_EQ(main_program.last_request(), R"({"t":"SocksWs","c":null})");
  ASSERT_TRUE(cfg::get_socks());
  EXPECT_EQ(cfg::get_socks()->proxy, "127.0.0.1:1080");
  EXPECT_EQ(cfg::get_nat_type(), 2);
  EXPECT_TRUE(servers.first->seen().empty());
  EXPECT_FALSE(service::nat_test_running());
  // The line is logged by an attempt, so its absence shows that none was begun.
  for (const auto& m : log.messages(kTarget)) EXPECT_NE(m, "Testing nat ...");
}

TEST_F(NatTest, WebsocketFromTheMainProgramAndFromTheStore) {
  for (bool from_main : {true, false}) {
    cfg::set_nat_type(0);
    cfg::set_option("allow-websocket", from_main ? "" : "Y");
    std::optional<probe_test::MainProgramStandIn> main_program;
    if (from_main) main_program.emplace(cfg::ipc_path(""), R"({"t":"SocksWs","c":[null,"Y"]})");
    service::test_nat_type();
    EXPECT_EQ(cfg::get_option("allow-websocket"), "Y");
    EXPECT_EQ(cfg::get_nat_type(), 2) << from_main;
  }
}

TEST_F(NatTest, MainProgramWithoutUsefulAnswerLeavesTheStore) {
  RendezvousPair servers(probe_test::report_peer_port(), probe_test::report_peer_port());
  cfg::set_option("custom-rendezvous-server", servers.address());
  // Null content changes nothing in the store. With neither proxy nor websocket set, the test goes
  // on to the servers and stores 1.
  probe_test::MainProgramStandIn main_program(cfg::ipc_path(""), R"({"t":"SocksWs","c":null})");
  service::test_nat_type();
  EXPECT_EQ(main_program.requests(), 1);
  EXPECT_FALSE(cfg::get_socks());
  EXPECT_EQ(cfg::get_nat_type(), 1);
}

TEST_F(NatTest, FailingAttemptsBackOffUntilATypeIsStored) {
  unsigned short port;
  {
    RendezvousPair closed(probe_test::silent_server(), probe_test::silent_server());
    port = closed.first->port();
  }
  cfg::set_option("custom-rendezvous-server", "127.0.0.1:" + std::to_string(port));
  std::vector<int> sleeps;
  // The hook replaces the real pause, so the seconds are recorded and not waited for. It runs
  // inside test_nat_type, where the running flag must still be set.
  service::set_nat_test_settings({.connect_ms = 2000, .reply_ms = 300, .sleep = [&](std::chrono::seconds s) {
    sleeps.push_back(static_cast<int>(s.count()));
    EXPECT_TRUE(service::nat_test_running());
    if (sleeps.size() == 3) cfg::set_nat_type(2);  // stored by someone else meanwhile
  }});
  service::test_nat_type();
  EXPECT_EQ(sleeps, (std::vector<int>{1, 3, 7}));
  EXPECT_FALSE(service::nat_test_running());
  int testing = 0, errors = 0;
  for (const auto& r : log.records()) {
    if (r.message == "Testing nat ...") ++testing;
    if (r.level == Level::Error && r.message == "test nat: Failed to connect to 127.0.0.1:" + std::to_string(port))
      ++errors;
  }
  // Three pauses but four attempts: the type stored during the third pause is noticed after the
  // next attempt, which still runs and fails.
  EXPECT_EQ(testing, 4);
  EXPECT_EQ(errors, 4);
}

TEST_F(NatTest, UndecidedAttemptsAreRetriedSilently) {
  RendezvousPair servers(probe_test::report_port(0), probe_test::report_port(0));
  cfg::set_option("custom-rendezvous-server", servers.address());
  int sleeps = 0;
  // The type appears during the second pause and one more attempt follows, which makes the three
  // requests counted below. Being undecided leads to a retry but logs no error.
  service::set_nat_test_settings({.connect_ms = 2000, .reply_ms = 300, .sleep = [&](std::chrono::seconds) {
    if (++sleeps == 2) cfg::set_nat_type(1);
  }});
  service::test_nat_type();
  EXPECT_EQ(sleeps, 2);
  EXPECT_EQ(servers.first->seen().size(), 3u);
  for (const auto& r : log.records()) EXPECT_NE(r.level, Level::Error) << r.message;
}

TEST_F(NatTest, OnlyOneTestAtATime) {
  // The flag is set by hand as if another test were under way. The call must return before it asks
  // the main program, and must leave the flag set, since it belongs to the other test.
  service::nat_test_running() = true;
  probe_test::MainProgramStandIn main_program(cfg::ipc_path(""), R"({"t":"SocksWs","c":[null,"Y"]})");
  service::test_nat_type();
  EXPECT_EQ(main_program.requests(), 0);
  EXPECT_EQ(cfg::get_nat_type(), 0);
  EXPECT_TRUE(service::nat_test_running());
  // The flag is shared by the process, so leaving it set would turn away tests that run later.
  service::nat_test_running() = false;
}

// Starting both probes after a change of the direct-connection state.
class NetworkProbes : public NatTest {
 protected:
  void SetUp() override {
    // The base SetUp has to be called by hand, as this override replaces it.
    NatTest::SetUp();
    service::set_stun_timings({.resend = 50ms, .give_up = 200ms});
    quiet.emplace([](const std::vector<uint8_t>&, int) { return std::vector<std::vector<uint8_t>>{}; });
    service::set_stun_servers({quiet->address(), quiet->address(), quiet->address()});
    std::lock_guard lock(service::public_ipv6_cache().mu);
    // A start left over from an earlier probe would hold this one back for up to 60 s.
    service::public_ipv6_cache().last_start.reset();
  }
  // Lets the probe threads finish before the test's servers go away.
  void wait_for_probes() {
    // The STUN servers stay silent, so this error line is the sure end of the IPv6 probe. The flag
    // polled next is also false before the NAT thread begins, so call this once the NAT test has
    // shown a result.
    EXPECT_TRUE(log.wait_for_prefix("Failed to get public IPv6 address: ", 5s));
    auto until = std::chrono::steady_clock::now() + 10s;
    while (service::nat_test_running() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(service::nat_test_running());
  }
  bool ipv6_probe_started() {
    std::lock_guard lock(service::public_ipv6_cache().mu);
    return service::public_ipv6_cache().last_start.has_value();
  }
  std::optional<probe_test::UdpResponder> quiet;
};

TEST_F(NetworkProbes, NothingStartsWhileTheStateStays) {
  struct Case {
    bool was_direct;
    std::string allow_websocket;
    bool proxy;
  };
  // Direct means no proxy and a websocket option of exactly "Y". With "y" or "N" the state is
  // still direct, so the first three rows change nothing; the last two were not direct before and
  // are not direct now.
  for (const auto& c : {Case{true, "", false}, Case{true, "y", false}, Case{true, "N", false},
                        Case{false, "Y", false}, Case{false, "", true}}) {
    cfg::set_option("allow-websocket", c.allow_websocket);
    cfg::set_socks(c.proxy ? std::optional<cfg::Socks5Server>(cfg::Socks5Server{"127.0.0.1:1080", "", ""})
                           : std::nullopt);
    EXPECT_FALSE(service::start_network_probes(c.was_direct))
        << c.was_direct << " '" << c.allow_websocket << "' " << c.proxy;
  }
  // No thread was started, so these hold for good and not only for now.
  EXPECT_FALSE(ipv6_probe_started());
  EXPECT_EQ(cfg::get_nat_type(), 0);
  EXPECT_TRUE(quiet->requests().empty());
}

TEST_F(NetworkProbes, SwitchToWebsocketStartsBoth) {
  cfg::set_option("allow-websocket", "Y");
  ASSERT_TRUE(service::start_network_probes(true));
  auto until = std::chrono::steady_clock::now() + 10s;
  // The two probes run on threads of their own, so both signs are polled for, in either order, up
  // to 10 s.
  while (std::chrono::steady_clock::now() < until && (cfg::get_nat_type() != 2 || !ipv6_probe_started()))
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(cfg::get_nat_type(), 2);
  EXPECT_TRUE(ipv6_probe_started());
  wait_for_probes();
}

TEST_F(NetworkProbes, SwitchBackToDirectRunsTheTest) {
  // The argument 1 makes the second server's reported port differ from the first's, which gives
  // SYMMETRIC. A proxy or websocket would also store 2, so it is the result line that proves a
  // real test ran.
  RendezvousPair servers(probe_test::report_peer_port(), probe_test::report_peer_port(1));
  cfg::set_option("custom-rendezvous-server", servers.address());
  ASSERT_TRUE(service::start_network_probes(false));  // was behind a proxy, now direct
  // The type is read right after this line appears, so it has to be stored before the line is
  // logged.
  EXPECT_TRUE(log.wait_for_prefix("Tested nat type: SYMMETRIC in ", 10s));
  EXPECT_EQ(cfg::get_nat_type(), 2);
  wait_for_probes();
}

}  // namespace
