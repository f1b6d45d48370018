// One forwarded port: listens on 127.0.0.1 at a local port and relays every accepted
// connection, byte for byte in both directions, to a loopback host and port. Plain POSIX,
// no engine: the port-forward calls and the benchmarks use it alike.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace standin {

class PortRelay {
 public:
  // Listening starts at once; nothing and *error set when the remote host is not a loopback
  // name or address, or the local port cannot be bound (busy, out of range).
  static std::unique_ptr<PortRelay> open(int local_port, const std::string& remote_host, int remote_port,
                                         std::string* error);
  // Stops listening and cuts every relayed connection; returns once all threads ended.
  ~PortRelay();
  PortRelay(const PortRelay&) = delete;
  PortRelay& operator=(const PortRelay&) = delete;

  int local_port() const { return local_port_; }
  // Connections relayed so far.
  uint64_t accepted() const;

  // True for "localhost", "::1" and IPv4 addresses in 127.0.0.0/8.
  static bool is_loopback(const std::string& host);

 private:
  PortRelay(int listen_fd, int local_port, std::string host, int remote_port);
  void accept_loop();
  void relay(int client);

  int listen_fd_;
  int stop_fd_;  // eventfd: readable once stopping
  int local_port_;
  std::string remote_host_;
  int remote_port_;
  mutable std::mutex mu_;
  bool stopping_ = false;
  uint64_t accepted_ = 0;
  std::vector<int> open_fds_;  // both ends of every live connection
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace standin
