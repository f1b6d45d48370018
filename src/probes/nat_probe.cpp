/*
 * Learns whether the NAT in front of this machine keeps one outside port for different
 * destinations. An attempt opens two TCP connections in turn, to neighbouring server ports, and
 * compares the source ports reported back. test_nat_type repeats attempts on its own thread, each
 * on a fresh event loop, with growing pauses; a proxied or websocket setup skips the attempts and
 * stores symmetric. Results, server updates and the local address go into the shared configuration
 * instead of back to a caller.
 */
#include "probes/nat_probe.h"

#include <mutex>
#include <system_error>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "probes/ipv6_probe.h"
#include "ipc/socks_ws.h"
#include "qzx_common/config/config.h"
#include "qzx_common/log.h"
#include "qzx_common/rendezvous.h"
#include "qzx_common/socket_client.h"
#include "qzx_common/stream.h"
#include "qzx_common/config/option_keys.h"

namespace service {
namespace asio = boost::asio;
namespace cfg = qzx::config;

namespace {
constexpr const char* kTarget = "libkestrune::common";

struct Settings {
  std::mutex mu;
  NatTestSettings value;
};
Settings& settings() {
  static auto* s = new Settings;
  return *s;
}
NatTestSettings current_settings() {
  // Hands out a copy, so the network waits and the sleep callback run without this lock.
  std::lock_guard lock(settings().mu);
  return settings().value;
}

bool connects_directly() {
  if (cfg::get_socks()) return false;
  return cfg::get_option(cfg::keys::kAllowWebsocket) != "Y";
}

// Runs one task to its end on a loop of its own; an escaped exception counts as an error.
template <class T>
std::optional<T> run_on_own_loop(asio::awaitable<T> task, std::string* failure) {
  asio::io_context io(1);
  std::optional<T> out;
  // Asio passes a default-built value along with an exception, so the value counts only when the
  // exception pointer is null. After an exception the result stays empty, which tells the caller
  // that the task failed.
  asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, T value) {
    if (!e) {
      out = std::move(value);
      return;
    }
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      if (failure) *failure = ex.what();
    } catch (...) {
      if (failure) *failure = "unknown failure";
    }
  });
  io.run();
  return out;
}

}  // namespace

const char* nat_type_name(int32_t nat_type) {
  switch (nat_type) {
    case kAsymmetric: return "ASYMMETRIC";
    case kSymmetric: return "SYMMETRIC";
    default: return "UNKNOWN_NAT";
  }
}

std::atomic<bool>& nat_test_running() {
  static auto* f = new std::atomic<bool>(false);
  return *f;
}

void set_nat_test_settings(NatTestSettings s) {
  std::lock_guard lock(settings().mu);
  settings().value = std::move(s);
}

int next_nat_delay(int delay) {
  // From 0 this gives 1, 3, 7, 15, 31, 63, 127, 255 and then 300, because 511 is over the cap.
  // Feeding back capped values also keeps the doubling far from overflow.
  int next = delay * 2 + 1;
  return next >= 300 ? 300 : next;
}

std::string readable_duration(std::chrono::nanoseconds d) {
  auto ns = static_cast<uint64_t>(d.count() < 0 ? 0 : d.count());
  auto part = [](uint64_t whole, uint64_t frac, int digits, const char* unit) {
    // The fraction is a remainder with at most the given number of digits, so the padding count
    // cannot go below zero. 12030000 ns gives 12 and 30000, padded to "030000" and trimmed to
    // "03", hence "12.03ms".
    std::string f = std::to_string(frac);
    f.insert(0, digits - f.size(), '0');
    while (!f.empty() && f.back() == '0') f.pop_back();
    return std::to_string(whole) + (f.empty() ? "" : "." + f) + unit;
  };
  if (ns >= 1000000000) return part(ns / 1000000000, ns % 1000000000, 9, "s");
  if (ns >= 1000000) return part(ns / 1000000, ns % 1000000, 6, "ms");
  if (ns >= 1000) return part(ns / 1000, ns % 1000, 3, "\xC2\xB5s");
  return std::to_string(ns) + "ns";
}

asio::awaitable<NatAttempt> test_nat_type_async() {
  const auto s = current_settings();
  LOG_INFO(kTarget, "Testing nat ...");
  const auto start = std::chrono::steady_clock::now();
  const std::string server1 = cfg::get_rendezvous_server();
  // The neighbour is one port lower. Both addresses are fixed before the loop, so a server list
  // received with the first reply is used from the next attempt on.
  const std::string server2 = qzx::increase_port(server1, -1);
  const auto request = qzx::rendezvous::make_nat_probe_request({cfg::get_serial()});

  int32_t port1 = 0, port2 = 0;
  std::optional<qzx::tcp::endpoint> local;
  for (int i = 0; i < 2; ++i) {
    const std::string& target = i == 0 ? server1 : server2;
    auto stream = co_await qzx::connect_tcp(target, local, s.connect_ms);
    if (!stream) co_return NatAttempt{false, stream.error().to_string()};
    if (i == 0) {
      // The second connection leaves from this same address and port.
      if (auto* tcp = stream->tcp()) local = tcp->local_addr();
      if (local) cfg::set_option("local-ip-addr", local->address().to_string());
    }
    auto sent = co_await qzx::stream_send(*stream, request);
    if (!sent) co_return NatAttempt{false, sent.error().to_string()};
    auto reply = co_await qzx::stream_next_timeout(*stream, s.reply_ms);
    if (!reply) break;  // a server not yet asked is not asked
    if (auto response = qzx::rendezvous::get_nat_probe_response(*reply)) {
      LOG_DEBUG(kTarget, "Got nat response from {}: port={}", target, response->port);
      (i == 0 ? port1 : port2) = response->port;
      if (response->server_update) {
        std::string joined;
        const auto& servers = response->server_update->servers;
        for (size_t k = 0; k < servers.size(); ++k) joined += (k ? "," : "") + servers[k];
        cfg::set_option(cfg::keys::kRendezvousServers, joined);
        cfg::set_serial(response->server_update->serial);
      }
    }
  }
  // A port is still 0 when a reply was missing or was of another kind. The attempt then counts as
  // undetermined and carries no error to log.
  if (port1 <= 0 || port2 <= 0) co_return NatAttempt{false, std::nullopt};
  // Seen ports 40001 and 40001 mean the mapping was reused for both destinations; 40001 and 40002
  // mean each destination got its own.
  const int32_t nat = port1 == port2 ? kAsymmetric : kSymmetric;
  cfg::set_nat_type(nat);
  LOG_INFO(kTarget, "Tested nat type: {} in {}", nat_type_name(nat),
           readable_duration(std::chrono::steady_clock::now() - start));
  co_return NatAttempt{true, std::nullopt};
}

void test_nat_type() {
  // The exchange returns the old value, so of two threads arriving together only one goes on. The
  // guard below is built after this test, so a call turned away here does not reset the flag of
  // the running one.
  if (nat_test_running().exchange(true)) return;
  struct Clear {
    ~Clear() { nat_test_running().store(false); }
  } clear;

  // Only for its effect: the main program's proxy and websocket choice land in the store.
  run_on_own_loop(fetch_socks_ws(), nullptr);
  if (!connects_directly()) {
    cfg::set_nat_type(kSymmetric);
    return;
  }

  const auto s = current_settings();
  int delay = 0;
  for (;;) {
    std::string failure;
    auto attempt = run_on_own_loop(test_nat_type_async(), &failure);
    if (!attempt) attempt = NatAttempt{false, failure};
    if (attempt->determined) break;
    if (attempt->error) LOG_ERROR(kTarget, "test nat: {}", *attempt->error);
    // A type already in the configuration ends the test even after a failed attempt; retries go on
    // only while nothing is known.
    if (cfg::get_nat_type() != kUnknownNat) break;
    delay = next_nat_delay(delay);
    if (s.sleep) s.sleep(std::chrono::seconds(delay));
    else std::this_thread::sleep_for(std::chrono::seconds(delay));
  }
}

void spawn_probe_threads() {
  // A thread that cannot be started gives up its probe; the other may still run.
  try {
    std::thread(run_ipv6_probe).detach();
  } catch (const std::system_error&) {
  }
  try {
    std::thread(test_nat_type).detach();
  } catch (const std::system_error&) {
  }
}

bool start_network_probes(bool was_direct) {
  if (connects_directly() == was_direct) return false;
  spawn_probe_threads();
  return true;
}

}  // namespace service
