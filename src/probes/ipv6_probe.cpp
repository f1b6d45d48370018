/*
 * Finds the machine's public IPv6 address and stores it in a process-wide cache. A probe first
 * runs a local check that asks the system which source address it would use, then starts a race of
 * STUN queries whose winner overwrites the local finding. The coroutines share plain flags and
 * counters without locks, which relies on a single thread running their event loop, as
 * run_ipv6_probe arranges. The cache and the settings have mutexes of their own. Waiters sleep on
 * timers set to the end of time and are woken by cancelling them.
 */
#include "probes/ipv6_probe.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "qzx_common/log.h"

#ifndef KESTRUNE_STUN_SERVERS
#define KESTRUNE_STUN_SERVERS ""
#endif

namespace service {
namespace asio = boost::asio;
using asio::ip::udp;

namespace {
constexpr const char* kTarget = "libkestrune::common";

struct Settings {
  std::mutex mu;
  std::vector<std::string> servers;
  stun::Timings timings;
  Settings() {
    std::string all = KESTRUNE_STUN_SERVERS;
    size_t start = 0;
    // The comparison lets the last piece through, which has no comma after it; start then becomes
    // size + 1 and ends the loop. Empty pieces are skipped, so "a:1,,b:2" gives two servers.
    while (start <= all.size()) {
      size_t comma = all.find(',', start);
      if (comma == std::string::npos) comma = all.size();
      if (comma > start) servers.push_back(all.substr(start, comma - start));
      start = comma + 1;
    }
  }
};
Settings& settings() {
  static auto* s = new Settings;
  return *s;
}

std::string bracketed(const asio::ip::address_v6& a, unsigned short port) {
  return "[" + a.to_string() + "]:" + std::to_string(port);
}

std::string endpoint_text(const udp::endpoint& e) {
  if (e.address().is_v6()) return bracketed(e.address().to_v6(), e.port());
  return e.address().to_string() + ":" + std::to_string(e.port());
}

std::string no_ipv6_error(const std::string& server) {
  return "Failed to resolve STUN ipv6 server address: " + server;
}

// The probe thread is the only user of a blocking look-up here; the STUN queries resolve
// on the resolver's own worker so that three of them can run at once.
std::optional<udp::endpoint> first_ipv6(const udp::resolver::results_type& results) {
  for (const auto& r : results) {
    if (r.endpoint().address().is_v6()) return r.endpoint();
  }
  return std::nullopt;
}

// Blocks its thread during the look-up. A failure reported here is only logged, so the STUN race
// still follows.
void local_check(const asio::any_io_executor& io) {
  auto fail = [](const std::string& why) { LOG_WARN(kTarget, "Failed to bind IPv6 socket: {}", why); };
  boost::system::error_code ec;
  udp::socket socket(io);
  socket.open(udp::v6(), ec);
  if (!ec) socket.bind(udp::endpoint(asio::ip::address_v6::any(), 0), ec);
  if (ec) return fail(ec.message());

  auto servers = stun_servers();
  if (servers.empty()) return fail(no_ipv6_error(""));
  auto parts = split_stun_server(servers.front());
  if (!parts) return fail(no_ipv6_error(servers.front()));
  udp::resolver resolver(io);
  auto results = resolver.resolve(parts->first, parts->second, ec);
  if (ec) return fail(ec.message());
  auto target = first_ipv6(results);
  if (!target) return fail(no_ipv6_error(servers.front()));

  socket.connect(*target, ec);  // sends nothing: only makes the system pick a source
  if (ec) return fail(ec.message());
  auto local = socket.local_endpoint(ec);
  if (ec) return fail(ec.message());
  // A link-local or unique local source address, such as fe80::1 or fd00::1, is passed over
  // without a log line and leaves the cache as it was.
  if (local.address().is_v6() && is_public_ipv6(local.address().to_v6())) {
    udp::endpoint found(local.address(), 0);
    {
      std::lock_guard lock(public_ipv6_cache().mu);
      public_ipv6_cache().address = found;
    }
    LOG_DEBUG(kTarget, "Found public IPv6 address locally: {}", endpoint_text(found));
  }
}

// Shared by the racing queries and their waiter. Each racer holds a shared_ptr, so one that ends
// late still finds the race alive. The count goes down on failures only, and the race finishes
// once, by the first answer or the last failure.
struct Race {
  explicit Race(asio::any_io_executor ex) : wake(ex, std::chrono::steady_clock::time_point::max()) {}
  asio::steady_timer wake;
  size_t remaining = 0;
  bool finished = false;
  std::optional<StunAnswer> winner;
  std::string last_error;
  std::vector<std::shared_ptr<StunQueryControl>> controls;
};

asio::awaitable<void> race_one(std::shared_ptr<Race> race, size_t index, std::string server) {
  auto result = co_await query_stun_server(server, race->controls[index]);
  // A loser resumes here after the race is decided; its result must not replace the winner.
  if (race->finished) co_return;
  if (result.answer) {
    race->finished = true;
    race->winner = std::move(result.answer);
    // Abandoning the others lets them end early, so the event loop is not kept busy until they
    // give up by themselves.
    for (size_t i = 0; i < race->controls.size(); ++i) {
      if (i != index) race->controls[i]->abandon();
    }
    race->wake.cancel();
    co_return;
  }
  race->last_error = result.error;
  // With three servers, the third failure brings the count to 0 and wakes the waiter, which then
  // logs that last error.
  if (--race->remaining == 0) {
    race->finished = true;
    race->wake.cancel();
  }
}

}  // namespace

PublicIpv6Cache& public_ipv6_cache() {
  static auto* c = new PublicIpv6Cache;
  return *c;
}

std::vector<std::string> stun_servers() {
  std::lock_guard lock(settings().mu);
  return settings().servers;
}

void set_stun_servers(std::vector<std::string> servers) {
  std::lock_guard lock(settings().mu);
  settings().servers = std::move(servers);
}

stun::Timings stun_timings() {
  std::lock_guard lock(settings().mu);
  return settings().timings;
}

void set_stun_timings(stun::Timings timings) {
  std::lock_guard lock(settings().mu);
  settings().timings = timings;
}

bool is_public_ipv6(const asio::ip::address_v6& address) {
  // The mask keeps the top three bits: 2001:: starts with 0x20 and gives 0x20, while fe80:: starts
  // with 0xFE and gives 0xE0.
  return (address.to_bytes()[0] & 0xE0) == 0x20;
}

std::optional<std::pair<std::string, std::string>> split_stun_server(const std::string& server) {
  if (!server.empty() && server.front() == '[') {
    auto close = server.find("]:");
    // In "[2001:db8::1]:3478" the closing bracket is at 12, so the host is the 11 characters from
    // 1 and the port text starts at 14. Text with no port after the bracket gives nullopt.
    if (close == std::string::npos || close + 2 >= server.size()) return std::nullopt;
    return std::make_pair(server.substr(1, close - 1), server.substr(close + 2));
  }
  // The last colon is taken as the port separator, so an IPv6 literal has to come in brackets. An
  // empty host or port gives nullopt.
  auto colon = server.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 >= server.size()) return std::nullopt;
  return std::make_pair(server.substr(0, colon), server.substr(colon + 1));
}

struct TaskHandle::State {
  explicit State(asio::any_io_executor ex) : timer(ex, std::chrono::steady_clock::time_point::max()) {}
  asio::steady_timer timer;
  bool done = false;
};

asio::awaitable<void> TaskHandle::wait() {
  // Cancelling a timer wakes only waits already pending, so the flag is tested first; a wait begun
  // after the task ended would otherwise not return. The error code absorbs the cancellation,
  // which would be thrown without it.
  while (!state_->done) {
    boost::system::error_code ec;
    co_await state_->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
}

bool TaskHandle::finished() const { return state_->done; }

void StunQueryControl::abandon() {
  // The flag stops a query that has not started yet or is between two steps, while the close and
  // the cancel end an operation that is pending. The pointers are borrowed from the query's own
  // frame and are null when it has nothing to close.
  abandoned = true;
  boost::system::error_code ec;
  if (socket) socket->close(ec);
  if (resolver) resolver->cancel();
}

asio::awaitable<StunQueryResult> query_stun_server(std::string server,
                                                   std::shared_ptr<StunQueryControl> control) {
  auto ex = co_await asio::this_coro::executor;
  if (!control) control = std::make_shared<StunQueryControl>();
  const auto abandoned = StunQueryResult{std::nullopt, "abandoned"};
  if (control->abandoned) co_return abandoned;

  boost::system::error_code ec;
  udp::socket socket(ex);
  socket.open(udp::v6(), ec);
  if (!ec) socket.bind(udp::endpoint(asio::ip::address_v6::any(), 0), ec);
  if (ec) co_return StunQueryResult{std::nullopt, ec.message()};
  control->socket = &socket;
  // Declared after the socket and so destroyed before it: each way out clears the borrowed
  // pointers while the socket still exists, and a later abandon() finds null.
  struct Release {
    StunQueryControl& c;
    ~Release() {
      c.socket = nullptr;
      c.resolver = nullptr;
    }
  } release{*control};

  auto parts = split_stun_server(server);
  if (!parts) co_return StunQueryResult{std::nullopt, no_ipv6_error(server)};
  udp::resolver resolver(ex);
  control->resolver = &resolver;
  auto results = co_await resolver.async_resolve(parts->first, parts->second,
                                                 asio::redirect_error(asio::use_awaitable, ec));
  control->resolver = nullptr;
  // Tested before the error code, because a cancelled look-up sets that too and would be reported
  // as an ordinary failure.
  if (control->abandoned) co_return abandoned;
  if (ec) co_return StunQueryResult{std::nullopt, ec.message()};
  auto target = first_ipv6(results);
  if (!target) co_return StunQueryResult{std::nullopt, no_ipv6_error(server)};

  // Connecting a UDP socket fixes its peer, so datagrams from other senders are not delivered to
  // the query.
  socket.connect(*target, ec);
  if (ec) co_return StunQueryResult{std::nullopt, ec.message()};
  auto outcome = co_await stun::binding(socket, stun_timings());
  if (control->abandoned) co_return abandoned;
  if (!outcome.mapped) co_return StunQueryResult{std::nullopt, outcome.error};
  if (!outcome.mapped->address().is_v6()) {
    co_return StunQueryResult{std::nullopt,
                              "STUN server returned non-IPv6 address: " + endpoint_text(*outcome.mapped)};
  }
  co_return StunQueryResult{StunAnswer{server, *outcome.mapped}, {}};
}

asio::awaitable<void> query_public_ipv6_stun() {
  auto ex = co_await asio::this_coro::executor;
  auto servers = stun_servers();
  auto race = std::make_shared<Race>(ex);
  race->remaining = servers.size();
  // The controls are all in place before the first racer starts, since a winner walks the whole
  // vector.
  for (size_t i = 0; i < servers.size(); ++i) race->controls.push_back(std::make_shared<StunQueryControl>());
  if (servers.empty()) {
    race->finished = true;
    race->last_error = "no STUN servers configured";
  }
  for (size_t i = 0; i < servers.size(); ++i) asio::co_spawn(ex, race_one(race, i, servers[i]), asio::detached);
  // An empty server list has already finished the race above; waiting then would hang, as no racer
  // exists to cancel the timer.
  while (!race->finished) {
    boost::system::error_code ec;
    co_await race->wake.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  if (!race->winner) {
    LOG_ERROR(kTarget, "Failed to get public IPv6 address: {}", race->last_error);
    co_return;
  }
  udp::endpoint found(race->winner->address.address(), 0);
  {
    std::lock_guard lock(public_ipv6_cache().mu);
    public_ipv6_cache().address = found;
  }
  LOG_DEBUG(kTarget, "Found public IPv6 address via STUN server {}: {}", race->winner->server,
            endpoint_text(found));
}

asio::awaitable<std::optional<TaskHandle>> probe_public_ipv6() {
  {
    auto& cache = public_ipv6_cache();
    std::lock_guard lock(cache.mu);
    auto now = std::chrono::steady_clock::now();
    // Whole seconds are compared: 59.9 s after the last start the count is 59 and the call is
    // refused, at 60 s it goes ahead. The start is recorded before any work, so a probe that fails
    // uses up its minute too.
    if (cache.last_start &&
        (now < *cache.last_start ||
         std::chrono::duration_cast<std::chrono::seconds>(now - *cache.last_start).count() < 60)) {
      co_return std::nullopt;
    }
    cache.last_start = now;
  }
  // The cache lock is released by now. The local check and the STUN race lock the same mutex,
  // which is not recursive, so holding it here would deadlock.
  auto ex = co_await asio::this_coro::executor;
  local_check(ex);

  auto state = std::make_shared<TaskHandle::State>(ex);
  // Also called when the query ends with an exception, so the handle's waiter is woken either way.
  asio::co_spawn(ex, query_public_ipv6_stun(), [state](std::exception_ptr) {
    state->done = true;
    state->timer.cancel();
  });
  co_return TaskHandle(state);
}

void run_ipv6_probe() {
  asio::io_context io(1);
  asio::co_spawn(
      io,
      []() -> asio::awaitable<void> {
        auto handle = co_await probe_public_ipv6();
        if (handle) co_await handle->wait();
      },
      asio::detached);
  // Returns when the loop has no work left, which includes abandoned queries still winding down
  // after the race is decided.
  io.run();
}

}  // namespace service
