// HTTPS proxies: CONNECT inside TLS, over the built-in stack or the system's, in the order
// the TLS memory decides.
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "qzx_common/log.h"
#include "qzx_common/proxy.h"
#include "qzx_common/tls.h"
#include "qzx_common/tls_stream.h"

namespace qzx {

// The stream is built on *ctx_, so ctx_ must be declared before stream_ in the class. Holding the
// shared pointer keeps the context alive as long as the stream.
TlsByteStream::TlsByteStream(tcp::socket socket, std::shared_ptr<asio::ssl::context> ctx)
    : ctx_(std::move(ctx)), stream_(std::move(socket), *ctx_) {}

// Must finish without error before read_some or write_some carries tunnel data. Failures come back
// as a code, not as an exception, because of redirect_error.
asio::awaitable<boost::system::error_code> TlsByteStream::handshake() {
  boost::system::error_code ec;
  co_await stream_.async_handshake(asio::ssl::stream_base::client,
                                   asio::redirect_error(asio::use_awaitable, ec));
  co_return ec;
}

// The end of the stream is reported as an empty Transfer and not as an error, which is the form
// that the CONNECT reader and read_exact test for with n equal to 0.
asio::awaitable<AsyncByteStream::Transfer> TlsByteStream::read_some(std::span<uint8_t> buf) {
  Transfer t;
  t.n = co_await stream_.async_read_some(asio::buffer(buf.data(), buf.size()),
                                         asio::redirect_error(asio::use_awaitable, t.ec));
  // A peer that closes without close_notify ends the stream like a plain TCP close.
  if (t.ec == asio::error::eof || t.ec == asio::ssl::error::stream_truncated) t = Transfer{};
  co_return t;
}

// May take fewer bytes than it is given; t.n tells how many, and the caller has to send the rest.
asio::awaitable<AsyncByteStream::Transfer> TlsByteStream::write_some(std::span<const uint8_t> buf) {
  Transfer t;
  t.n = co_await stream_.async_write_some(asio::buffer(buf.data(), buf.size()),
                                          asio::redirect_error(asio::use_awaitable, t.ec));
  co_return t;
}

asio::awaitable<boost::system::error_code> TlsByteStream::shutdown() {
  boost::system::error_code ec;
  // Closes the sending half of the TCP connection beneath TLS, so data from the peer can still be
  // received.
  stream_.lowest_layer().shutdown(tcp::socket::shutdown_send, ec);
  co_return ec;
}

// Makes pending operations on the socket end with an error, which is how a passed deadline gets a
// waiting handshake or read to return. The socket itself stays open.
void TlsByteStream::cancel() {
  boost::system::error_code ec;
  stream_.lowest_layer().cancel(ec);
}

void TlsByteStream::close() {
  boost::system::error_code ec;
  stream_.lowest_layer().close(ec);
}

}  // namespace qzx

namespace qzx::proxy {

namespace {

constexpr const char* kLog = "qzx_common::proxy";
using tls::TlsType;
using Tunnel = std::unique_ptr<AsyncByteStream>;

// What a server name may be for the built-in stack: an IP address or a DNS name.
bool valid_dns_name(const std::string& name) {
  // One closing dot is allowed and not counted: "proxy.example." is checked as "proxy.example".
  std::string_view n = name;
  if (n.ends_with('.')) n.remove_suffix(1);
  if (n.empty() || n.size() > 253) return false;
  size_t start = 0;
  // The test is <= so that a name still ending in a dot is caught: "a.." loses one dot and becomes
  // "a.", start moves to 2, the size, and the empty label found there is refused.
  while (start <= n.size()) {
    size_t dot = n.find('.', start);
    std::string_view label = n.substr(start, dot == std::string_view::npos ? n.npos : dot - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
      return false;
    // The cast matters because isalnum is undefined for negative values, which a plain char can
    // hold for bytes above 127. Underscores are let through along with letters, digits and
    // hyphens.
    for (char c : label)
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_')) return false;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return true;
}

bool is_ip(const std::string& name) {
  boost::system::error_code ec;
  asio::ip::make_address(name, ec);
  return !ec;
}

// TLS handshake with the configuration, then the CONNECT exchange, within the deadline;
// TLS failures are reported by tls_error.
asio::awaitable<ProxyResult<Tunnel>> tls_then_connect(
    tcp::socket socket, const tls::ClientConfig& config, const std::string& server_name,
    const Proxy& proxy, const TargetAddr& target,
    std::function<ProxyError(const std::string&)> tls_error) {
  using R = ProxyResult<Tunnel>;
  auto stream = std::make_unique<TlsByteStream>(std::move(socket), config.context);
  std::string why;
  // The server name and settings go onto the SSL handle before the handshake, as the first
  // handshake message is built from them.
  if (!tls::prepare_client_ssl(stream->native_handle(), config, server_name, &why))
    co_return R(tls_error(why));
  // The stream is moved into http_proxy_connect further down, which leaves the unique_ptr empty,
  // so the cancel callback needs its own plain pointer.
  TlsByteStream* raw = stream.get();
  std::optional<R> result;
  bool timed_out = false;
  // One deadline covers both the TLS handshake and the CONNECT exchange, so a slow handshake
  // leaves less time for the proxy's reply.
  co_await run_until(
      deadline_after(proxy.ms_timeout), [raw] { raw->cancel(); },
      [&]() -> asio::awaitable<void> {
        if (auto ec = co_await raw->handshake()) {
          result.emplace(tls_error(ec.message()));
          co_return;
        }
        // Errors from the CONNECT exchange keep their own kind; tls_error wraps just the
        // preparation and handshake failures.
        result.emplace(co_await http_proxy_connect(std::move(stream), proxy.endpoint, target));
      },
      timed_out);
  // Checked before result, which after a cancel may hold merely the error of the aborted
  // operation.
  if (timed_out) co_return R(ProxyError::io(IoError::timed_out()));
  co_return std::move(*result);
}

ProxyError native_tls_error(const std::string& text) {
  return ProxyError::with_text(ProxyError::Kind::NativeTlsError, text);
}

ProxyError builtin_tls_error(const std::string& text) {
  return ProxyError::io(IoError::other(text));
}

// Tests for a carried IoError first, because kinds such as HttpCode200 are built without one.
bool is_time_out(const ProxyError& e) {
  return e.io_error() && e.io_error()->kind == IoErrorKind::TimedOut;
}

}  // namespace

namespace detail {
// The system stack over a fresh connection from local to the proxy (the steps of connect_tls).
asio::awaitable<ProxyResult<Tunnel>> native_tunnel(const Proxy& proxy, const std::string& url,
                                                   const TargetAddr& target, bool accept_invalid,
                                                   const tcp::endpoint& local,
                                                   const tcp::endpoint& proxy_address) {
  using R = ProxyResult<Tunnel>;
  // Opens its own socket because a failed attempt has used up the earlier one; TLS cannot start
  // afresh on a connection where another handshake has begun.
  auto sock = co_await connect_socket_timeout(local, proxy_address, proxy.ms_timeout);
  if (!sock.ok()) co_return R(ProxyError::io(sock.error()));
  auto config = tls::native_tls_config(accept_invalid);
  if (!config.ok()) co_return R(native_tls_error(config.error));
  auto name = proxy_host(proxy.endpoint);
  if (!name.ok()) co_return R(name.error());
  auto r = co_await tls_then_connect(std::move(*sock), *config.config, *name, proxy, target,
                                     native_tls_error);
  // Remembered only after the CONNECT exchange has succeeded too; a failure leaves the earlier
  // entry as it was.
  if (r.ok()) tls::upsert_tls_cache(url, TlsType::NativeTls, accept_invalid);
  co_return r;
}
}  // namespace detail

namespace {

// Carries what stays the same between attempts. proxy and target are borrowed, so both must
// outlive the awaited calls.
struct BuiltinRequest {
  const Proxy* proxy;
  tcp::endpoint local;
  tcp::endpoint proxy_address;
  std::string url;
  const TargetAddr* target;
  // Whether a TLS type was already remembered for this proxy when the request began; if so, the
  // native stack is not tried as a fallback.
  bool cached;
  // The remembered setting from before any retry. The retry passes true as its own argument, so
  // the original value has to be kept here for the native attempt.
  std::optional<bool> initial_accept_invalid;
};

// Makes one attempt, then decides on a fallback. It calls itself at most once, since the second
// call has accept_invalid set and so cannot take that branch again. conn is empty on that second
// call, which makes it open a new connection.
asio::awaitable<ProxyResult<Tunnel>> https_proxy_connect_builtin(std::optional<tcp::socket> conn,
                                                                 const BuiltinRequest& req,
                                                                 std::optional<bool> accept_invalid) {
  using R = ProxyResult<Tunnel>;
  const Proxy& proxy = *req.proxy;
  if (!conn) {
    auto sock = co_await connect_socket_timeout(req.local, req.proxy_address, proxy.ms_timeout);
    if (!sock.ok()) co_return R(ProxyError::io(sock.error()));
    conn.emplace(std::move(*sock));
  }
  // An empty value and false both give false here; the difference between them counts only when
  // choosing the fallback.
  bool any_cert = accept_invalid == true;
  // Captures by reference, so it has to be awaited while this frame is alive, as happens just
  // below. It moves the socket out of conn, so it can run only once.
  auto attempt = [&]() -> asio::awaitable<R> {
    auto name = proxy_host(proxy.endpoint);
    if (!name.ok()) co_return R(name.error());
    if (!is_ip(*name) && !valid_dns_name(*name))
      co_return R(ProxyError::with_text(ProxyError::Kind::AddressResolutionFailed, "invalid dns name"));
    auto config = tls::tls_client_config(any_cert);
    if (!config.ok()) co_return R(builtin_tls_error(config.error));
    co_return co_await tls_then_connect(std::move(*conn), *config.config, *name, proxy,
                                        *req.target, builtin_tls_error);
  };
  R r = co_await attempt();
  if (r.ok()) {
    tls::upsert_tls_cache(req.url, TlsType::BuiltinTls, any_cert);
    co_return r;
  }
  // A time-out ends the search, as another attempt would start again with a full time limit of its
  // own.
  if (is_time_out(r.error())) co_return r;
  if (!accept_invalid) {
    LOG_WARN(kLog, "Falling back to {} (accept invalid cert) for HTTPS proxy server.",
             tls::kBuiltinStackName);
    co_return co_await https_proxy_connect_builtin(std::nullopt, req, true);
  }
  // With nothing remembered, a failed retry arrives here with accept_invalid true, yet the native
  // attempt gets false, because initial_accept_invalid was empty.
  if (!req.cached) {
    LOG_WARN(kLog, "Falling back to {} for HTTPS proxy server.", tls::kNativeStackName);
    co_return co_await detail::native_tunnel(proxy, req.url, *req.target,
                                     req.initial_accept_invalid == true, req.local,
                                     req.proxy_address);
  }
  LOG_ERROR(kLog, "Failed to connect to HTTPS proxy server with {}: {}.", tls::kNativeStackName,
            r.error().debug());
  co_return r;
}

}  // namespace

asio::awaitable<IoResult<Tunnel>> https_proxy_connect(tcp::socket conn,
                                                      const HttpsTunnelRequest& request) {
  using R = IoResult<Tunnel>;
  const Proxy& proxy = *request.proxy;
  auto host_port = proxy_host_and_port(proxy.endpoint);
  if (!host_port.ok()) co_return R(host_port.error().to_io_error());
  // This text is the key of the TLS memory for both the lookup here and the later update, so the
  // two must use the same form. It names the proxy, not the target.
  std::string url = "https://" + *host_port;
  std::optional<TlsType> cached = tls::get_cached_tls_type(url);
  std::optional<bool> accept_invalid = tls::get_cached_tls_accept_invalid_cert(url);
  // Without a remembered type the built-in stack goes first.
  switch (cached.value_or(TlsType::BuiltinTls)) {
    case TlsType::Plain:
      co_return R(IoError::other("Unreachable, TlsType::Plain in HTTPS proxy"));
    case TlsType::NativeTls: {
      // connect_tls makes its own connection; the first one is not used.
      boost::system::error_code ec;
      conn.close(ec);
      auto r = co_await tls::connect_tls(proxy, url, *request.target, accept_invalid == true);
      if (!r.ok()) co_return R(r.error().to_io_error());
      co_return R(std::move(*r));
    }
    case TlsType::BuiltinTls: {
      // Later connections start from the same address but let the system pick the port:
      // the first connection still holds its port.
      tcp::endpoint local(request.local.address(), 0);
      BuiltinRequest req{&proxy,          local,              request.proxy_address, url,
                         request.target, cached.has_value(), accept_invalid};
      auto r = co_await https_proxy_connect_builtin(std::move(conn), req, accept_invalid);
      if (!r.ok()) co_return R(r.error().to_io_error());
      co_return R(std::move(*r));
    }
  }
  co_return R(IoError::other("Unreachable, TlsType::Plain in HTTPS proxy"));
}

}  // namespace qzx::proxy

namespace qzx::tls {

// Resolves the proxy again and connects from an unspecified local address of the same family, so
// it can be called without an earlier connection. It uses the system's stack alone, with no
// fallback to the built-in one.
asio::awaitable<proxy::ProxyResult<std::unique_ptr<AsyncByteStream>>> connect_tls(
    const proxy::Proxy& proxy, const std::string& url, const proxy::TargetAddr& target,
    bool accept_invalid) {
  using R = proxy::ProxyResult<std::unique_ptr<AsyncByteStream>>;
  auto addr = proxy::resolve_proxy_address(proxy.endpoint);
  if (!addr.ok()) co_return R(addr.error());
  co_return co_await proxy::detail::native_tunnel(proxy, url, target, accept_invalid,
                                                  unspecified_like(*addr), *addr);
}

}  // namespace qzx::tls
