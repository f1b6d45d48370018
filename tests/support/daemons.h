// Loopback servers from Debian packages started for a test, and ports that stay ours:
// under `ctest -j` many tests pick ports at once, so a test must never take another
// test's server for its own, nor find its "closed" port answered by someone else.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "test_support.h"

namespace testing_support {

// A loopback TCP port that refuses every connection: bound but never listening, and held
// for the life of the object so that no other server can take it meanwhile.
class ClosedPort {
 public:
  explicit ClosedPort(bool ipv6 = false);
  ~ClosedPort();
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;
  unsigned short port() const { return port_; }

 private:
  int fd_ = -1;
  unsigned short port_ = 0;
};

// A port that was free a moment ago (for a daemon that binds it itself; see Daemon).
unsigned short free_tcp_port();
unsigned short free_udp6_port();

enum class Proto { Tcp, Udp };
// True when the process (or one of its children) holds the socket bound to that local
// port: a listening one for TCP, any for UDP.
bool holds_port(pid_t pid, unsigned short port, Proto proto);

// A daemon with its output in a log file, stopped (TERM, then KILL) when dropped.
class Daemon {
 public:
  Daemon() = default;
  ~Daemon();
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;
  // Starts it and waits until it holds the port itself; false when it ended first, took
  // too long, or another process was there (it is stopped then).
  bool start(const std::vector<std::string>& argv, unsigned short port, const std::string& log,
             Proto proto = Proto::Tcp);
  void stop();
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// Starts the daemon on a fresh free port until it holds one (another test may take the
// port picked before the daemon binds it); gives the port, or 0.
unsigned short start_on_free_port(Daemon& d, const std::string& log,
                                  const std::function<std::vector<std::string>(unsigned short)>& make_args,
                                  Proto proto = Proto::Tcp);

// tinyproxy on 127.0.0.1: with Basic authentication when a user is given, limited to the
// CONNECT ports given (every port when none is).
struct TinyproxyOptions {
  std::string user;
  std::string password;
  std::vector<int> connect_ports;
};

class Tinyproxy {
 public:
  explicit Tinyproxy(const TinyproxyOptions& options = {});
  unsigned short port() const { return port_; }
  std::string log() const;

 private:
  TempDir dir_;
  Daemon daemon_;
  unsigned short port_ = 0;
};

}  // namespace testing_support
