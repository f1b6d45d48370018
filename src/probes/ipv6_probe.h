// The public-IPv6 probe: the system's own choice of source address first, then three STUN
// servers asked at once. What it finds is kept in a process-wide cache.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address_v6.hpp>
#include <boost/asio/ip/udp.hpp>

#include "probes/stun.h"

namespace service {

struct PublicIpv6Cache {
  std::mutex mu;
  std::optional<boost::asio::ip::udp::endpoint> address;  // IPv6, port 0
  std::optional<std::chrono::steady_clock::time_point> last_start;
};
PublicIpv6Cache& public_ipv6_cache();

// The three STUN servers ("host:port"); the first also serves the local check. Built-in
// from the build settings; tests may replace them.
std::vector<std::string> stun_servers();
void set_stun_servers(std::vector<std::string> servers);

// Resend and give-up times of every STUN query; tests shorten them.
stun::Timings stun_timings();
void set_stun_timings(stun::Timings timings);

// 2000::/3; never ::, ::1 or multicast.
bool is_public_ipv6(const boost::asio::ip::address_v6& address);

// Splits "host:port" or "[v6]:port" into host (brackets removed) and port text.
std::optional<std::pair<std::string, std::string>> split_stun_server(const std::string& server);

// Finishes once the task it belongs to has finished.
class TaskHandle {
 public:
  struct State;
  explicit TaskHandle(std::shared_ptr<State> state) : state_(std::move(state)) {}
  boost::asio::awaitable<void> wait();
  bool finished() const;

 private:
  std::shared_ptr<State> state_;
};

struct StunAnswer {
  std::string server;
  boost::asio::ip::udp::endpoint address;
};
struct StunQueryResult {
  std::optional<StunAnswer> answer;
  std::string error;
};

// Lets whoever started a query abandon it: the query's socket and resolver are closed.
struct StunQueryControl {
  bool abandoned = false;
  boost::asio::ip::udp::socket* socket = nullptr;
  boost::asio::ip::udp::resolver* resolver = nullptr;
  void abandon();
};

// One STUN query from a fresh socket on [::]:0.
boost::asio::awaitable<StunQueryResult> query_stun_server(
    std::string server, std::shared_ptr<StunQueryControl> control = nullptr);

boost::asio::awaitable<void> query_public_ipv6_stun();
boost::asio::awaitable<std::optional<TaskHandle>> probe_public_ipv6();

// Body of the probe thread: runs the probe to its end on an event loop of its own.
void run_ipv6_probe();

}  // namespace service
