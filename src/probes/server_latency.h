// Rendezvous-server latency test: one connect per configured server, the fastest becomes
// the stored rendezvous server.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <string>
#include <vector>

namespace service {

// Starts one test on a detached thread of its own and returns at once; `done`, when
// given, runs on that thread after the test.
void test_rendezvous_servers(std::function<void()> done = {});
// The test itself; runs every server's connect at once on the caller's runtime.
boost::asio::awaitable<void> run_latency_test();
// The same over a given list (the test takes it from the store).
boost::asio::awaitable<void> run_latency_test_on(std::vector<std::string> servers);
// One measurement: whole microseconds, or -1 when the connect failed.
boost::asio::awaitable<void> test_server_latency(std::string server);

}  // namespace service
