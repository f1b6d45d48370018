// The NAT-type test: the rendezvous server and its neighbour port are asked, from one local
// port, which source port they see. Started with the public-IPv6 probe after a change that
// switched between direct and proxied or websocket connections.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

namespace service {

constexpr int32_t kUnknownNat = 0;
constexpr int32_t kAsymmetric = 1;
constexpr int32_t kSymmetric = 2;
const char* nat_type_name(int32_t nat_type);

// True while a NAT-type test thread is at work.
std::atomic<bool>& nat_test_running();

// One attempt: determined (a NAT type was stored), undetermined (the answers did not allow
// a decision), or an error of the connection or the send.
struct NatAttempt {
  bool determined = false;
  std::optional<std::string> error;
};
boost::asio::awaitable<NatAttempt> test_nat_type_async();

// The thread body: attempts with growing pauses until a NAT type is known.
void test_nat_type();
// The pause after `delay` seconds: 1, 3, 7, ... up to 300.
int next_nat_delay(int delay);

// Starts the public-IPv6 probe and the NAT-type test on detached threads.
void spawn_probe_threads();
// Starts both when the direct-connection state now differs from `was_direct`; true when
// it did. Nothing else starts the probe threads, so false means none will run.
bool start_network_probes(bool was_direct);

// Tests shorten the waits; by default the reply wait is the stream's own 18000 ms.
struct NatTestSettings {
  uint64_t connect_ms = 18000;
  std::optional<uint64_t> reply_ms;
  std::function<void(std::chrono::seconds)> sleep;  // none: sleep the thread
};
void set_nat_test_settings(NatTestSettings settings);

// Readable duration with its unit, as "1.5s", "12.03ms", "850µs".
std::string readable_duration(std::chrono::nanoseconds d);

}  // namespace service
