/*
 * Runs service::fetch_socks_ws() against a listener played by the test and checks which values
 * win, the answer's or those in our own store. The listener is a coroutine on the same io_context
 * as the fetch, so it makes progress only while `run` drives that context. It keeps the request it
 * received in `seen`, and the tests then compare the returned pair and the store.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "ipc/socks_ws.h"
#include "ipc_test_util.h"
#include "qzx_common/config/config.h"
#include "test_support.h"

using namespace ipc_test;
namespace cfg = qzx::config;
namespace d = ipc_wire::data;

namespace {

// A stand-in for the product's main program on the endpoint with the empty postfix.
class MainProgram : public ::testing::Test {
 protected:
  testing_support::ScopedHome home;
  boost::asio::io_context io{1};
  // TearDown deletes the /tmp folder of this name, so the pid keeps two test processes running at
  // once from removing each other's endpoint.
  std::string app = "ktsocksws-" + std::to_string(::getpid());
  std::optional<ipc_wire::LocalAcceptor> acceptor;
  std::string seen;

  void SetUp() override { cfg::set_app_name(app); }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all("/tmp/" + app, ec);
  }

  // Answers the first request with `reply` (raw JSON; empty: stay silent).
  void listen(std::string reply) {
    const std::string path = cfg::ipc_path("");
    ::unlink(path.c_str());
    // Binding to a path that still exists fails, hence the unlink first. A repeated call also
    // closes the previous acceptor here.
    acceptor.emplace(io, boost::asio::local::stream_protocol::endpoint(path));
    boost::asio::co_spawn(
        io,
        [this, reply]() -> boost::asio::awaitable<void> {
          auto s = co_await acceptor->async_accept(boost::asio::use_awaitable);
          ipc_wire::IpcConnection conn(std::move(s));
          auto frame = co_await conn.receive_frame();
          if (frame) seen.assign(frame->begin(), frame->end());
          if (reply.empty()) {
            // Holding `conn` open makes the caller meet silence, not a closed connection. Three
            // seconds is longer than the 2500 ms the fallback test allows, so a fetch without its
            // own time limit would fail there.
            boost::asio::steady_timer t(io, std::chrono::seconds(3));
            boost::system::error_code ec;
            co_await t.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
            co_return;
          }
          co_await conn.send_frame(reply);
        },
        boost::asio::detached);
  }
};

}  // namespace

TEST_F(MainProgram, ItsAnswerIsAdopted) {
  cfg::set_option("allow-websocket", "N");
  listen(R"({"t":"SocksWs","c":[null,"Y"]})");
  auto [socks, ws] = run(io, service::fetch_socks_ws());
  EXPECT_EQ(seen, R"({"t":"SocksWs","c":null})");
  EXPECT_FALSE(socks);
  EXPECT_EQ(ws, "Y");
  EXPECT_EQ(cfg::get_option("allow-websocket"), "Y");
}

TEST_F(MainProgram, ItsProxyIsStoredBeforeTheOption) {
  listen(R"({"t":"SocksWs","c":[{"proxy":"127.0.0.1:1080","username":"u","password":"p"},"N"]})");
  auto [socks, ws] = run(io, service::fetch_socks_ws());
  ASSERT_TRUE(socks);
  EXPECT_EQ(socks->proxy, "127.0.0.1:1080");
  EXPECT_EQ(cfg::get_socks(), socks);
  EXPECT_EQ(ws, "N");
}

TEST_F(MainProgram, UnusableAnswersFallBackToOurOwnValues) {
  const cfg::Socks5Server own{"socks5://127.0.0.1:9", "a", "b"};
  for (const std::string reply : {R"({"t":"SocksWs","c":null})", R"({"t":"NatType","c":1})",
                                  R"(not json)", ""}) {
    // Seeded again in each round, so values adopted from an earlier answer could not pass for our
    // own.
    cfg::set_socks(own);
    cfg::set_option("allow-websocket", "Y");
    listen(reply);
    auto t0 = std::chrono::steady_clock::now();
    auto [socks, ws] = run(io, service::fetch_socks_ws());
    EXPECT_EQ(socks, std::optional(own)) << reply;
    EXPECT_EQ(ws, "Y") << reply;
    if (reply.empty()) {
      // Only silence has a lower bound: the fetch must really wait for an answer before it gives
      // up.
      EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1000));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(2500)) << reply;
  }
}

TEST_F(MainProgram, NobodyListening) {
  cfg::set_option("allow-websocket", "Y");
  auto [socks, ws] = run(io, service::fetch_socks_ws());
  EXPECT_FALSE(socks);
  EXPECT_EQ(ws, "Y");
}
