// One forwarded port: listens on 127.0.0.1 at a local port and relays every accepted
// connection, byte for byte in both directions, to a loopback host and port. Plain POSIX,
// no engine: the port-forward calls and the benchmarks use it alike.
//
// Any local user can connect, so a connection costs nothing once it ends: its threads and
// sockets go at once, a close from either side ends both directions (after a short drain),
// at most `max_connections` are relayed at a time (more are refused, with a log line), and a
// full descriptor table makes the listener wait instead of spinning.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace standin {

class PortRelay {
 public:
  static constexpr size_t kMaxConnections = 256;
  // How long the other direction may still deliver once one side closed.
  static constexpr std::chrono::milliseconds kDrain{2000};

  // Listening starts at once; nothing and *error set when the remote host is not a loopback
  // name or address, or the local port cannot be bound (busy, out of range).
  static std::unique_ptr<PortRelay> open(int local_port, const std::string& remote_host, int remote_port,
                                         std::string* error, size_t max_connections = kMaxConnections);
  // Stops listening and cuts every relayed connection; returns once all threads ended.
  ~PortRelay();
  PortRelay(const PortRelay&) = delete;
  PortRelay& operator=(const PortRelay&) = delete;

  int local_port() const { return local_port_; }
  // Connections relayed so far, and those refused because the bound was reached.
  uint64_t accepted() const;
  uint64_t refused() const;
  // Connections being relayed now.
  size_t live() const;

  // True for "localhost", "::1" and IPv4 addresses in 127.0.0.0/8.
  static bool is_loopback(const std::string& host);

 private:
  PortRelay(int listen_fd, int local_port, std::string host, int remote_port, size_t max_connections);
  void accept_loop();
  void relay(int client);
  void ended(int client, int remote);

  int listen_fd_;
  int stop_fd_;  // eventfd: readable once stopping
  int local_port_;
  std::string remote_host_;
  int remote_port_;
  size_t max_live_;
  mutable std::mutex mu_;
  std::condition_variable all_ended_;
  bool stopping_ = false;
  bool full_ = false;  // the bound was reached and logged
  uint64_t accepted_ = 0, refused_ = 0;
  size_t live_ = 0;            // connection threads running (each detached, counted here)
  std::vector<int> open_fds_;  // both ends of every live connection
  std::thread acceptor_;
};

}  // namespace standin
