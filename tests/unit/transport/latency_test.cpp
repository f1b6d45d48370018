#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <thread>

#include "net_support.h"
#include "probes/server_latency.h"
#include "qzx_common/config/config.h"
#include "qzx_common/log.h"

namespace {

using namespace net_test;
using namespace std::chrono_literals;
namespace cfg = qzx::config;

class LatencyTest : public ::testing::Test {
 protected:
  // True when the store keeps the list as given.
  bool configure(const std::vector<std::string>& servers) {
    auto c2 = cfg::get_config2();
    c2.serial = 4;
    std::string joined;
    for (const auto& s : servers) joined += (joined.empty() ? "" : ",") + s;
    c2.options["rendezvous-servers"] = joined;
    cfg::set_config2(c2);
    return cfg::get_rendezvous_servers() == servers;
  }
  testing_support::ScopedHome home_;
};

TEST_F(LatencyTest, FastestReachableServerIsStoredAndTheMapEmptied) {
  ScriptedServer a([](int) {});
  ClosedPort refused;
  std::string dead = "127.0.0.1:" + std::to_string(refused.port());
  ASSERT_TRUE(configure({dead, a.address()}));
  run(service::run_latency_test());
  EXPECT_EQ(cfg::get_config2().rendezvous_server, a.address());
  EXPECT_TRUE(cfg::get_latencies().empty());
  EXPECT_EQ(a.accepted_soon(1), 1);
}

TEST_F(LatencyTest, EveryServerFailingLeavesTheStoredServer) {
  auto c2 = cfg::get_config2();
  c2.rendezvous_server = "kept.example:21116";
  cfg::set_config2(c2);
  ClosedPort p1, p2;
  ASSERT_TRUE(configure({"127.0.0.1:" + std::to_string(p1.port()),
                         "127.0.0.1:" + std::to_string(p2.port())}));
  run(service::run_latency_test());
  EXPECT_EQ(cfg::get_config2().rendezvous_server, "kept.example:21116");
}

TEST_F(LatencyTest, OneServerMeasuresNothing) {
  ScriptedServer a([](int) {});
  cfg::set_option("custom-rendezvous-server", a.address());
  ASSERT_EQ(cfg::get_rendezvous_servers().size(), 1u);
  run(service::run_latency_test());
  // Every measurement is recorded before the test returns: none means none was tried.
  EXPECT_TRUE(cfg::get_latencies().empty());
  EXPECT_EQ(a.accepted(), 0);
  EXPECT_NE(cfg::get_config2().rendezvous_server, a.address());
}

TEST_F(LatencyTest, RecordsWholeMicrosecondsUnderTheConfiguredText) {
  ScriptedServer a([](int) {});
  ClosedPort closed;
  run([&]() -> boost::asio::awaitable<int> {
    co_await service::test_server_latency(a.address());
    co_await service::test_server_latency("127.0.0.1:" + std::to_string(closed.port()));
    co_return 0;
  }());
  auto lat = cfg::get_latencies();
  ASSERT_EQ(lat.size(), 2u);
  EXPECT_GT(lat.at(a.address()), 0);
  EXPECT_LT(lat.at(a.address()), 2'000'000);
  for (const auto& [server, value] : lat)
    if (server != a.address()) {
      EXPECT_EQ(value, -1);
    }
}

TEST_F(LatencyTest, ServerWithoutAPortIsReachedOnTheRendezvousPort) {
  // An address of loopback's own that no other test listens on, at the default port.
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  int on = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(21116);
  ASSERT_EQ(inet_pton(AF_INET, "127.0.33.116", &at.sin_addr), 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0) << std::strerror(errno);
  ASSERT_EQ(::listen(listener, 4), 0);

  run(service::test_server_latency("127.0.33.116"));
  auto lat = cfg::get_latencies();
  ASSERT_EQ(lat.count("127.0.33.116"), 1u);
  EXPECT_GT(lat.at("127.0.33.116"), 0);
  pollfd p{listener, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 10000), 1) << "no connection reached port 21116";
  ::close(listener);
}

TEST_F(LatencyTest, ThroughTheConfiguredSocksProxy) {
  Microsocks socks("u", "p");
  ASSERT_NE(socks.port(), 0);
  ScriptedServer a([](int) {});
  ScriptedServer c([](int) {});
  ASSERT_TRUE(configure({a.address(), c.address()}));
  cfg::set_socks(cfg::Socks5Server{"127.0.0.1:" + std::to_string(socks.port()), "u", "p"});
  run(service::run_latency_test());
  EXPECT_EQ(a.accepted_soon(1), 1);
  EXPECT_EQ(c.accepted_soon(1), 1);
  std::string stored = cfg::get_config2().rendezvous_server;
  EXPECT_TRUE(stored == a.address() || stored == c.address()) << stored;

  // A wrong password: every server fails, nothing changes.
  cfg::set_socks(cfg::Socks5Server{"127.0.0.1:" + std::to_string(socks.port()), "u", "bad"});
  auto c2 = cfg::get_config2();
  c2.rendezvous_server = "kept.example:21116";
  cfg::set_config2(c2);
  run(service::run_latency_test());
  EXPECT_EQ(cfg::get_config2().rendezvous_server, "kept.example:21116");
  EXPECT_EQ(a.accepted(), 1);
}

TEST_F(LatencyTest, RequestStartsADetachedTest) {
  ScriptedServer a([](int) {});
  ClosedPort closed;
  ASSERT_TRUE(configure({"127.0.0.1:" + std::to_string(closed.port()), a.address()}));
  // The test's thread is held at its end until the request has returned: a request that
  // waited for it would never return.
  std::promise<void> release;
  auto may_finish = release.get_future().share();
  auto finished = std::make_shared<std::promise<void>>();
  auto ended = finished->get_future();
  auto requested = std::async(std::launch::async, [may_finish, finished] {
    service::test_rendezvous_servers([may_finish, finished] {
      may_finish.wait();
      finished->set_value();
    });
  });
  const bool returned = requested.wait_for(60s) == std::future_status::ready;
  release.set_value();
  ASSERT_TRUE(returned) << "the request waited for the test";
  ASSERT_EQ(ended.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(cfg::get_config2().rendezvous_server, a.address());
}

}  // namespace
