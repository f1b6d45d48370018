// Servers and helpers for the probe tests: coturn as a real STUN server, a scriptable UDP
// responder, and a log capture. Everything listens on ::1 only.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "qzx_common/log.h"
#include "coro_run.h"
#include "test_support.h"

namespace probe_test {

using testing_support::run;

// coturn on [::1] with STUN only, started in a temporary folder, stopped when dropped.
class Coturn {
 public:
  Coturn();
  ~Coturn();
  unsigned short port() const { return port_; }
  std::string address() const { return "[::1]:" + std::to_string(port_); }

 private:
  bool start(unsigned short port);
  void stop();
  testing_support::TempDir dir_;
  int pid_ = -1;
  unsigned short port_ = 0;
};

// A UDP server on [::1]:0 that hands each datagram to a script, which gives the datagrams
// to send back (none for silence).
class UdpResponder {
 public:
  using Script = std::function<std::vector<std::vector<uint8_t>>(const std::vector<uint8_t>& request,
                                                                 int index)>;
  explicit UdpResponder(Script script);
  ~UdpResponder();
  unsigned short port() const { return port_; }
  std::string address() const { return "[::1]:" + std::to_string(port_); }
  std::vector<std::vector<uint8_t>> requests() const;

 private:
  void loop();
  Script script_;
  int fd_ = -1;
  unsigned short port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mu_;
  std::vector<std::vector<uint8_t>> requests_;
  std::thread thread_;
};

// A ::1 UDP port with nothing behind it (datagrams to it are refused).
unsigned short unused_udp_port();

// Builds STUN responses for a request's transaction id.
struct StunReply {
  uint16_t type = 0x0101;
  bool wrong_id = false;
  bool wrong_cookie = false;
  std::optional<std::pair<std::string, unsigned short>> xor_mapped;  // address text, port
  std::optional<std::pair<std::string, unsigned short>> mapped;
  std::optional<std::pair<int, std::string>> error_code;

  StunReply& with_type(uint16_t t) { type = t; return *this; }
  StunReply& forged_id() { wrong_id = true; return *this; }
  StunReply& forged_cookie() { wrong_cookie = true; return *this; }
  StunReply& with_xor(std::string a, unsigned short p) { xor_mapped = {{std::move(a), p}}; return *this; }
  StunReply& with_plain(std::string a, unsigned short p) { mapped = {{std::move(a), p}}; return *this; }
  StunReply& with_error(int code, std::string reason) { error_code = {{code, std::move(reason)}}; return *this; }
};
std::vector<uint8_t> make_stun_reply(const std::vector<uint8_t>& request, const StunReply& reply);

struct LogRecord {
  qzx::log::Level level;
  std::string target;
  std::string message;
};

// Captures every log record for the life of the object.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  std::vector<LogRecord> records() const;
  std::vector<std::string> messages(const std::string& target) const;
  bool has(qzx::log::Level level, const std::string& target, const std::string& message) const;
  // Waits until a record whose message starts with `prefix` arrives.
  bool wait_for_prefix(const std::string& prefix, std::chrono::milliseconds limit) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<LogRecord> records_;
};

}  // namespace probe_test
