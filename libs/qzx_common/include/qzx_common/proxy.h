// Proxy settings turned into endpoints, the error type of all proxy work, and the tunnels
// (HTTP CONNECT, SOCKS5; HTTPS through the TLS module) that carry a FramedStream.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "qzx_common/io_error.h"
#include "qzx_common/tcp.h"

namespace qzx::proxy {

struct ProxyAuth {
  std::string username;
  std::string password;
  bool operator==(const ProxyAuth&) const = default;
};

struct ProxyEndpoint {
  enum class Kind { Http, Https, Socks5 };
  Kind kind = Kind::Http;
  std::string host;       // Http, Https: serialised host, ":" port when the URL gave one
  tcp::endpoint address;  // Socks5: resolved when the endpoint is made
  std::optional<ProxyAuth> auth;
};

struct Proxy {
  ProxyEndpoint endpoint;
  uint64_t ms_timeout = 0;
};

class ProxyError {
 public:
  enum class Kind {
    IoError,
    TargetParseError,
    HttpParseError,
    MaximumResponseHeaderLengthExceeded,
    EndOfFile,
    UrlBadScheme,
    UrlParseScheme,
    NoHttpCode,
    HttpCode200,
    AddressResolutionFailed,
    NativeTlsError,
  };
  static ProxyError io(IoError e) {
    std::string text = e.message;
    return ProxyError(Kind::IoError, std::move(text), 0, std::move(e));
  }
  static ProxyError with_text(Kind k, std::string text) { return ProxyError(k, std::move(text)); }
  static ProxyError with_number(Kind k, uint64_t n) { return ProxyError(k, {}, n); }
  static ProxyError plain(Kind k) { return ProxyError(k); }

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  uint64_t number() const { return number_; }
  const std::optional<IoError>& io_error() const { return io_; }
  // What the error's text form reads, e.g. "The HTTP code is not equal 200: 407".
  std::string message() const;
  // Kind name and payload, e.g. HttpCode200(407).
  std::string debug() const;
  static const char* kind_name(Kind k);
  // As a general error: the message is this error's message; an I/O time-out stays one.
  IoError to_io_error() const;

 private:
  explicit ProxyError(Kind k, std::string text = {}, uint64_t n = 0,
                      std::optional<IoError> io = {})
      : kind_(k), text_(std::move(text)), number_(n), io_(std::move(io)) {}
  Kind kind_;
  std::string text_;
  uint64_t number_;
  std::optional<IoError> io_;
};

template <class T>
class ProxyResult {
 public:
  ProxyResult(T v) : v_(std::in_place_index<0>, std::move(v)) {}
  ProxyResult(ProxyError e) : v_(std::in_place_index<1>, std::move(e)) {}
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const ProxyError& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, ProxyError> v_;
};

// ---- endpoint and text operations

// Parses a proxy text; a bare "ip:port" or "[v6]:port" is taken as SOCKS5. Resolves a
// SOCKS5 proxy name on the calling thread.
ProxyResult<Proxy> proxy_from_url(const std::string& text, uint64_t ms_timeout);
void proxy_with_auth(Proxy& proxy, const std::string& username, const std::string& password);
// Host without port; a bracketed IPv6 host gives the address without brackets.
ProxyResult<std::string> proxy_host(const ProxyEndpoint& endpoint);
ProxyResult<std::string> proxy_host_and_port(const ProxyEndpoint& endpoint);
std::string host_with_default_port(const std::string& host, uint16_t port);

// Where a tunnel leads: a socket address, or a host name with a port.
struct TargetAddr {
  std::optional<tcp::endpoint> address;
  std::string host;
  uint16_t port = 0;
};
// Reads a target text; failure is TargetParseError "Target address is invalid: ...".
ProxyResult<TargetAddr> parse_target(const std::string& text);
std::pair<std::string, uint16_t> target_host_and_port(const TargetAddr& target);
std::string build_connect_request(const ProxyEndpoint& endpoint, const std::string& host,
                                  uint16_t port);
std::string url_domain(const std::string& url);

// ---- tunnels

ProxyResult<tcp::endpoint> resolve_proxy_address(const ProxyEndpoint& endpoint);
ProxyResult<tcp::endpoint> resolve_host_port(const std::string& host_text, uint16_t default_port);
// Connected stream or the socket's error / "deadline has elapsed".
asio::awaitable<IoResult<tcp::socket>> connect_socket_timeout(const tcp::endpoint& local,
                                                              const tcp::endpoint& remote,
                                                              uint64_t ms_timeout);

// HTTP CONNECT over an open connection to the proxy (plain TCP, or TLS for HTTPS). Bytes
// the proxy sent after its response head are the first bytes read from the result.
asio::awaitable<ProxyResult<std::unique_ptr<AsyncByteStream>>> http_proxy_connect(
    std::unique_ptr<AsyncByteStream> conn, const ProxyEndpoint& endpoint,
    const TargetAddr& target);
asio::awaitable<IoResult<std::unique_ptr<AsyncByteStream>>> socks5_proxy_connect(
    std::unique_ptr<AsyncByteStream> conn, const TargetAddr& target,
    const std::optional<ProxyAuth>& auth);

// The HTTPS branch: CONNECT inside TLS with the stack decided by the TLS caches. Provided
// by the TLS module; `conn` is the first connection to the proxy.
struct HttpsTunnelRequest {
  const Proxy* proxy;
  tcp::endpoint local;
  tcp::endpoint proxy_address;
  const TargetAddr* target;
};
asio::awaitable<IoResult<std::unique_ptr<AsyncByteStream>>> https_proxy_connect(
    tcp::socket conn, const HttpsTunnelRequest& request);

// The whole tunnel: resolve, connect, handshake within ms_timeout; the FramedStream's local
// address is that of the first connection to the proxy.
asio::awaitable<IoResult<FramedStream>> proxy_connect(const Proxy& proxy, const std::string& target,
                                                      std::optional<tcp::endpoint> local);

}  // namespace qzx::proxy
