/*
 * Measures how long connecting to each rendezvous server takes and hands the figures to the shared
 * configuration. A detached thread runs one event loop on which the servers are tried side by
 * side, and a join waits for the last of them before reset_latencies is called. With fewer than
 * two servers there is nothing to compare, so no connection is made.
 */
#include "probes/server_latency.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <memory>
#include <thread>

#include "qzx_common/config/config.h"
#include "qzx_common/socket_client.h"

namespace service {

namespace asio = boost::asio;

namespace {
constexpr uint64_t kLatencyTimeoutMs = 18000;
}

asio::awaitable<void> test_server_latency(std::string server) {
  auto start = std::chrono::steady_clock::now();
  std::string target = qzx::check_port(server, qzx::kDefaultRendezvousPort);
  // Stays -1 when the connection fails, so a failed server is reported as well.
  int64_t latency = -1;
  {
    auto stream = co_await qzx::connect_stream(target, kLatencyTimeoutMs);
    if (stream.ok()) {
      latency = std::chrono::duration_cast<std::chrono::microseconds>(
                    std::chrono::steady_clock::now() - start)
                    .count();
    }
  }  // the connection is closed here, at once
  qzx::config::update_latency(server, latency);
}

asio::awaitable<void> run_latency_test() {
  auto servers = qzx::config::get_rendezvous_servers();
  if (servers.size() < 2) co_return;
  co_await run_latency_test_on(std::move(servers));
}

asio::awaitable<void> run_latency_test_on(std::vector<std::string> servers) {
  auto ex = co_await asio::this_coro::executor;
  // Join: the last task to finish wakes the waiter.
  asio::steady_timer all_done(ex, asio::steady_timer::time_point::max());
  auto remaining = std::make_shared<size_t>(servers.size());
  for (const auto& server : servers) {
    // The timer may be captured by reference because this coroutine stays suspended until the
    // count is 0. The handler also runs after an exception, so a failing task cannot leave the
    // join waiting.
    asio::co_spawn(ex, test_server_latency(server), [&all_done, remaining](std::exception_ptr) {
      if (--*remaining == 0) all_done.cancel();
    });
  }
  while (*remaining > 0) {
    boost::system::error_code ec;
    co_await all_done.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  qzx::config::reset_latencies();
}

void test_rendezvous_servers(std::function<void()> done) {
  std::thread([done = std::move(done)] {
    asio::io_context io(1);
    asio::co_spawn(io, run_latency_test(), asio::detached);
    io.run();
    // Called on the worker thread, and also when the test was skipped.
    if (done) done();
  }).detach();
}

}  // namespace service
