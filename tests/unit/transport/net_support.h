// Loopback servers for the transport tests: Debian proxies started in the foreground from
// a temporary folder, and small scripted TCP servers of our own.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "coro_run.h"
#include "daemons.h"
#include "test_support.h"

namespace net_test {

using testing_support::run;
using testing_support::ClosedPort;
using testing_support::Daemon;
using testing_support::Tinyproxy;

class Microsocks {
 public:
  explicit Microsocks(std::string user = "", std::string password = "");
  unsigned short port() const { return port_; }

 private:
  testing_support::TempDir dir_;
  Daemon daemon_;
  unsigned short port_ = 0;
};

class Dante {
 public:
  Dante();
  unsigned short port() const { return port_; }
  std::string log() const;

 private:
  testing_support::TempDir dir_;
  Daemon daemon_;
  unsigned short port_ = 0;
};

// A TCP server on 127.0.0.1 (or ::1) port 0 that runs a script per accepted connection on
// a thread of its own. The script gets the connected descriptor; it is closed afterwards.
class ScriptedServer {
 public:
  using Script = std::function<void(int fd)>;
  explicit ScriptedServer(Script script, bool ipv6 = false);
  ~ScriptedServer();
  unsigned short port() const { return port_; }
  std::string address() const;
  int accepted() const { return accepted_.load(); }
  // Waits a little for connections the kernel has queued but the accept loop not yet seen.
  int accepted_soon(int at_least) const;

 private:
  int listen_fd_ = -1;
  unsigned short port_ = 0;
  bool ipv6_;
  Script script_;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::thread thread_;
  std::vector<std::thread> workers_;
};

// Blocking helpers for scripts.
bool send_all(int fd, const void* p, size_t n);
bool send_all(int fd, const std::string& s);
bool send_all(int fd, const std::vector<uint8_t>& b);
// Reads until `delimiter` has been seen (or the peer closes); gives what was read.
std::string read_until(int fd, const std::string& delimiter);
bool read_exact(int fd, void* p, size_t n);
std::vector<uint8_t> frame(const std::vector<uint8_t>& payload);
// One frame of the length-prefix codec, read blocking.
std::optional<std::vector<uint8_t>> read_frame(int fd);

// An echo server for tunnels: every byte read is written back.
void echo_script(int fd);

}  // namespace net_test
