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

#include "test_support.h"

namespace net_test {

template <class T>
boost::asio::awaitable<void> store_result(boost::asio::awaitable<T> task, std::optional<T>* out) {
  out->emplace(co_await std::move(task));
}

// Runs one coroutine to its end on a fresh single-threaded loop.
template <class T>
T run(boost::asio::awaitable<T> task) {
  boost::asio::io_context io(1);
  std::optional<T> result;
  std::exception_ptr error;
  boost::asio::co_spawn(io, store_result(std::move(task), &result),
                        [&](std::exception_ptr e) { error = e; });
  io.run();
  if (error) std::rethrow_exception(error);
  return std::move(*result);
}

inline void run(boost::asio::awaitable<void> task) {
  boost::asio::io_context io(1);
  std::exception_ptr error;
  boost::asio::co_spawn(io, std::move(task), [&](std::exception_ptr e) { error = e; });
  io.run();
  if (error) std::rethrow_exception(error);
}

// A port on 127.0.0.1 that was free a moment ago.
unsigned short pick_free_port();
bool port_accepts(unsigned short port);

// A program started in the foreground, killed when dropped.
class Daemon {
 public:
  Daemon() = default;
  ~Daemon();
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;
  // Starts argv (argv[0] looked up on PATH), output into log; waits until the port accepts.
  bool start(const std::vector<std::string>& argv, unsigned short port, const std::string& log);
  void stop();

 private:
  int pid_ = -1;
};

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

class Tinyproxy {
 public:
  Tinyproxy(std::string user, std::string password);
  unsigned short port() const { return port_; }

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
