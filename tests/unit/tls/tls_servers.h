// Loopback servers and certificates for the TLS, websocket and HTTPS-proxy tests.
#pragma once

#include "coro_run.h"
#include "daemons.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>

#include "test_support.h"

namespace tls_test {

namespace fs = std::filesystem;
namespace ssl = boost::asio::ssl;
using tcp = boost::asio::ip::tcp;

// Runs the coroutine on the test's loop until the loop is idle.
template <class T>
T run_co(boost::asio::io_context& io, boost::asio::awaitable<T> aw) {
  return testing_support::run(io, std::move(aw), testing_support::After::Drain);
}

// Runs a shell command, returns its exit status.
int run(const std::string& command);

// A key and certificate made by `openssl req` into dir: self-signed, valid for
// localhost and 127.0.0.1 (also a trust anchor when put in a bundle).
struct CertPair {
  fs::path cert;
  fs::path key;
};
CertPair make_cert(const fs::path& dir, const std::string& name,
                   const std::string& san = "DNS:localhost,IP:127.0.0.1");

// Points SSL_CERT_FILE at the given bundle for the life of the object, so "system
// trust" in a test is only what the test put there.
class ScopedTrust {
 public:
  explicit ScopedTrust(const fs::path& bundle);
  ~ScopedTrust();

 private:
  std::string old_;
  bool had_old_ = false;
};

// A TLS server on 127.0.0.1, port chosen by the system; every accepted connection runs
// the handler on its own thread after the handshake (a failed handshake just closes).
class TlsServer {
 public:
  using Handler = std::function<void(ssl::stream<tcp::socket>&)>;
  struct Options {
    std::string cipher_list;  // TLS 1.2 suites; empty: library default
    bool tls12_only = false;
  };
  TlsServer(const CertPair& cert, Handler handler, Options options);
  TlsServer(const CertPair& cert, Handler handler) : TlsServer(cert, std::move(handler), Options{}) {}
  ~TlsServer();
  unsigned short port() const { return port_; }
  int handshakes() const { return handshakes_.load(); }
  int accepted() const { return accepted_.load(); }

 private:
  boost::asio::io_context io_;
  ssl::context ctx_{ssl::context::tls_server};
  tcp::acceptor acceptor_{io_};
  unsigned short port_ = 0;
  Handler handler_;
  std::atomic<int> handshakes_{0};
  std::atomic<int> accepted_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<std::thread> sessions_;
};

// A plain TCP server on 127.0.0.1 whose handler gets each accepted socket on its own thread.
class TcpServer {
 public:
  using Handler = std::function<void(tcp::socket&)>;
  explicit TcpServer(Handler handler);
  ~TcpServer();
  unsigned short port() const { return port_; }
  int accepted() const { return accepted_.load(); }

 private:
  boost::asio::io_context io_;
  tcp::acceptor acceptor_{io_};
  unsigned short port_ = 0;
  Handler handler_;
  std::atomic<int> accepted_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<std::thread> sessions_;
};

// Collects log records that pass while it lives.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  std::vector<std::string> lines(const std::string& target) const;
  std::vector<std::string> all() const;
  bool contains(const std::string& text) const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace tls_test

namespace tls_test {

using testing_support::Tinyproxy;

// stunnel (server mode) on loopback in front of 127.0.0.1:backend; throws when it does
// not start.
class Stunnel {
 public:
  Stunnel(const fs::path& dir, const CertPair& cert, unsigned short backend,
          const std::string& ciphers = "", bool tls12_max = false);
  unsigned short port() const { return port_; }

 private:
  unsigned short port_ = 0;
  testing_support::Daemon daemon_;
};

}  // namespace tls_test
