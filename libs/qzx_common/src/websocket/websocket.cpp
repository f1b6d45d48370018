/*
 * Connects websocket clients over plain TCP or TLS and moves whole messages through them,
 * encrypted when a key is set. websocket_stream_connect parses the URL, then calls run_attempt in
 * a loop, where the outcome decides between returning, giving up and trying other TLS settings. An
 * attempt resolves, connects and performs the handshakes under one deadline. The result hides
 * behind Connection, so that sending and receiving need not know whether TLS is used. Time limits
 * are set on the lowest TCP layer and lifted after each operation.
 */
#include "qzx_common/websocket.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <charconv>
#include <chrono>

#include "qzx_common/log.h"
#include "qzx_common/tls.h"

namespace qzx {

namespace beast = boost::beast;
namespace net = boost::asio;
namespace ws = boost::beast::websocket;
using tcp = net::ip::tcp;
using net::awaitable;
using tls::TlsType;

namespace {

constexpr const char* kTarget = "qzx_common::websocket";

std::chrono::steady_clock::time_point deadline_after(uint64_t ms) {
  // A deadline that cannot be represented lies thirty years ahead.
  constexpr uint64_t kCapMs = 946080000ull * 1000;
  return std::chrono::steady_clock::now() + std::chrono::milliseconds(ms > kCapMs ? kCapMs : ms);
}

// Text fields for one request. The port is held as a string because the resolver wants it so, and
// it is filled in even when the URL names none.
struct WsUrl {
  bool secure = false;
  std::string host;         // for resolving and the TLS server name, no brackets
  std::string host_header;  // authority as the Host header carries it
  std::string port;
  std::string target;       // path and query
};

// "ws"/"wss" URL into what the client request needs; false with a reason when unusable.
bool parse_ws_url(std::string_view url, WsUrl* out, std::string* error) {
  // On failure *out may be partly filled, so callers must use it only after a true result.
  size_t p = url.find("://");
  if (p == std::string_view::npos) {
    *error = "URL error: relative URL without a base";
    return false;
  }
  std::string scheme(url.substr(0, p));
  for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme == "ws") out->secure = false;
  else if (scheme == "wss") out->secure = true;
  else {
    *error = "URL error: URL scheme not supported";
    return false;
  }
  std::string_view rest = url.substr(p + 3);
  size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  std::string_view tail = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
  // A fragment is meant for the client alone and is not sent to the server.
  if (size_t f = tail.find('#'); f != std::string_view::npos) tail = tail.substr(0, f);
  // User info is dropped here and reaches neither the resolver nor the Host header.
  if (size_t at = authority.rfind('@'); at != std::string_view::npos)
    authority.remove_prefix(at + 1);
  std::string_view host, port;
  // An IPv6 host holds colons, so it is cut at its closing bracket, and only a port may follow
  // that.
  if (authority.starts_with('[')) {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) {
      *error = "URL error: invalid IPv6 address";
      return false;
    }
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') {
        *error = "URL error: invalid IPv6 address";
        return false;
      }
      port = after.substr(1);
    }
  } else {
    size_t colon = authority.rfind(':');
    host = authority.substr(0, colon);
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  if (host.empty()) {
    *error = "URL error: No host name in the URL";
    return false;
  }
  // Default that stays in force when the port is absent or empty, as with a colon and nothing
  // after it.
  unsigned port_num = out->secure ? 443 : 80;
  bool explicit_port = false;
  if (!port.empty()) {
    auto [ptr, ec] = std::from_chars(port.data(), port.data() + port.size(), port_num);
    // The pointer check refuses trailing characters such as the x in 80x, and ec reports numbers
    // too large for the type.
    if (ec != std::errc{} || ptr != port.data() + port.size() || port_num > 65535) {
      *error = "URL error: invalid port number";
      return false;
    }
    // Writing out the default port counts as leaving it out: 443 on a secure URL is not repeated
    // in the Host header, while 8443 is.
    explicit_port = port_num != (out->secure ? 443u : 80u);
  }
  out->host = std::string(host);
  for (auto& c : out->host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string bracketed = authority.starts_with('[') ? "[" + out->host + "]" : out->host;
  out->host_header = explicit_port ? bracketed + ":" + std::to_string(port_num) : bracketed;
  out->port = std::to_string(port_num);
  out->target = tail.empty() ? "/" : std::string(tail);
  // A request target must start with a slash, so a tail of ?a=1 becomes /?a=1.
  if (out->target[0] == '?') out->target = "/" + out->target;
  return true;
}

}  // namespace

namespace websocket_detail {

// One open websocket over plain TCP or TLS.
struct Connection {
  virtual ~Connection() = default;
  virtual awaitable<void> read(beast::flat_buffer& buf, boost::system::error_code& ec,
                               bool& text) = 0;
  virtual awaitable<void> write(std::span<const uint8_t> data, boost::system::error_code& ec) = 0;
  virtual beast::tcp_stream& tcp() = 0;
};

// Next is the layer beneath the websocket. The remaining constructor arguments build that layer:
// the TCP stream alone, or the TCP stream and the TLS context.
template <class Next>
struct ConnectionOf final : Connection {
  template <class... Args>
  explicit ConnectionOf(std::shared_ptr<net::ssl::context> c, Args&&... args)
      : ctx(std::move(c)), stream(std::forward<Args>(args)...) {}

  awaitable<void> read(beast::flat_buffer& buf, boost::system::error_code& ec, bool& text) override {
    // Reads one whole message, however many frames it came in, and reports errors through ec
    // instead of throwing.
    co_await stream.async_read(buf, net::redirect_error(net::use_awaitable, ec));
    text = stream.got_text();
  }
  awaitable<void> write(std::span<const uint8_t> data, boost::system::error_code& ec) override {
    // Set before each write, so every message goes out marked as binary and not as text.
    stream.binary(true);
    co_await stream.async_write(net::buffer(data.data(), data.size()),
                                net::redirect_error(net::use_awaitable, ec));
  }
  beast::tcp_stream& tcp() override { return beast::get_lowest_layer(stream); }

  // Declared before stream because members are destroyed in reverse order. The plain variant
  // passes a null pointer here.
  std::shared_ptr<net::ssl::context> ctx;  // outlives the stream that uses it
  ws::stream<Next> stream;
};

using PlainConnection = ConnectionOf<beast::tcp_stream>;
using TlsConnection = ConnectionOf<beast::ssl_stream<beast::tcp_stream>>;

}  // namespace websocket_detail

using websocket_detail::Connection;

namespace {

// Retryable lets the connect loop try other TLS settings; Fatal ends it at once.
enum class Outcome { Ok, Retryable, Fatal };

// The default outcome is Fatal, so an early return that sets only error also stops the retries.
// conn is filled only together with Ok.
struct Attempt {
  Outcome outcome = Outcome::Fatal;
  std::unique_ptr<Connection> conn;
  IoError error;
};

IoError to_io_error(const boost::system::error_code& ec) {
  if (ec == beast::error::timeout) return IoError::timed_out();
  return IoError::os(ec);
}

// Resolves within the deadline; the resolver has no time limit of its own.
awaitable<tcp::resolver::results_type> resolve(const WsUrl& url,
                                               std::chrono::steady_clock::time_point deadline,
                                               boost::system::error_code& ec, bool& timed_out) {
  auto ex = co_await net::this_coro::executor;
  // Held by shared_ptr because the timer handler can run after this coroutine has ended and still
  // needs the flag and the resolver.
  struct State {
    explicit State(net::any_io_executor e) : resolver(e), timer(e) {}
    tcp::resolver resolver;
    net::steady_timer timer;
    bool fired = false;
  };
  auto st = std::make_shared<State>(ex);
  st->timer.expires_at(deadline);
  st->timer.async_wait([st](boost::system::error_code e) {
    // Cancelling the timer calls this handler too, with an error set; only a real expiry may stop
    // the resolver.
    if (!e) {
      st->fired = true;
      st->resolver.cancel();
    }
  });
  auto results = co_await st->resolver.async_resolve(url.host, url.port,
                                                     net::redirect_error(net::use_awaitable, ec));
  st->timer.cancel();
  // Needed besides ec, since a lookup stopped by the timer reports nothing more than a cancelled
  // operation.
  timed_out = st->fired;
  co_return results;
}

// Makes one complete connection try with the given TLS kind. TLS settings come first, so a failure
// there costs no network traffic.
awaitable<Attempt> run_attempt(const WsUrl& url, uint64_t ms, TlsType kind,
                               std::optional<bool> accept_invalid) {
  Attempt a;
  bool any_cert = accept_invalid.value_or(false);
  std::optional<tls::ClientConfig> config;
  if (url.secure && kind != TlsType::Plain) {
    if (kind == TlsType::NativeTls) {
      auto r = tls::native_tls_config(any_cert);
      if (!r.ok()) {
        a.error = IoError::other(r.error);
        co_return a;  // fatal: no connector
      }
      config = std::move(r.config);
    } else {
      auto r = tls::tls_client_config(any_cert);
      if (r.ok()) {
        config = std::move(r.config);
      } else {
        LOG_WARN(kTarget, "Failed to get client config: {}, fallback to default connector", r.error);
        auto d = tls::native_tls_config(false);
        if (!d.ok()) {
          a.error = IoError::other(d.error);
          co_return a;
        }
        config = std::move(d.config);
      }
    }
  }
  // A secure URL always gets TLS, a plain one never does.
  if (url.secure && !config) {
    auto d = tls::native_tls_config(false);
    if (!d.ok()) {
      a.error = IoError::other(d.error);
      co_return a;
    }
    config = std::move(d.config);
  }

  // One deadline spans lookup, connect and both handshakes, so a slow early step leaves less time
  // for the later ones.
  auto deadline = deadline_after(ms);
  auto ex = co_await net::this_coro::executor;
  boost::system::error_code ec;
  bool resolve_timed_out = false;
  auto results = co_await resolve(url, deadline, ec, resolve_timed_out);
  auto fail = [&](const boost::system::error_code& e) {
    // Looks at the clock as well as the code, because an operation may fail with some other error
    // just as time runs out. Once time is up the result is Fatal.
    bool timed_out = e == beast::error::timeout || std::chrono::steady_clock::now() >= deadline;
    a.outcome = timed_out ? Outcome::Fatal : Outcome::Retryable;
    a.error = timed_out ? IoError::timed_out() : to_io_error(e);
  };
  // Has to precede the test of ec, which is also set after a timed-out lookup.
  if (resolve_timed_out) {
    a.error = IoError::timed_out();
    co_return a;
  }
  if (ec) {
    fail(ec);
    co_return a;
  }
  beast::tcp_stream tcp(ex);
  // The limit belongs to the stream and moves with it into the connection below, so it covers the
  // handshakes as well.
  tcp.expires_at(deadline);
  // Tries the resolved addresses in turn until one accepts, all within the same deadline.
  co_await tcp.async_connect(results, net::redirect_error(net::use_awaitable, ec));
  if (ec) {
    fail(ec);
    co_return a;
  }
  tcp.socket().set_option(tcp::no_delay(true), ec);
  // Drops a failure to set the option, which would not prevent the connection from working.
  ec = {};

  // Generic, because the plain and TLS websocket streams are different types. The outcome is left
  // in the captured ec, which the caller must test after each use.
  auto finish = [&](auto& stream) -> awaitable<void> {
    // Sends each message as a single frame instead of splitting it by buffer size.
    stream.auto_fragment(false);
    co_await stream.async_handshake(url.host_header, url.target,
                                    net::redirect_error(net::use_awaitable, ec));
  };
  if (!config) {
    auto conn = std::make_unique<websocket_detail::PlainConnection>(nullptr, std::move(tcp));
    co_await finish(conn->stream);
    if (ec) {
      fail(ec);
      co_return a;
    }
    // The connect deadline would otherwise remain armed and end a healthy session once it passed.
    conn->tcp().expires_never();
    a.conn = std::move(conn);
  } else {
    // The context goes in twice: the shared pointer keeps it alive, and the reference builds the
    // TLS stream.
    auto conn = std::make_unique<websocket_detail::TlsConnection>(config->context, std::move(tcp),
                                                                  *config->context);
    std::string why;
    // Must come before the TLS handshake, which already uses what is set on the handle here.
    if (!tls::prepare_client_ssl(conn->stream.next_layer().native_handle(), *config, url.host,
                                 &why)) {
      a.outcome = Outcome::Retryable;
      a.error = IoError::other(why);
      co_return a;
    }
    co_await conn->stream.next_layer().async_handshake(
        net::ssl::stream_base::client, net::redirect_error(net::use_awaitable, ec));
    if (ec) {
      fail(ec);
      co_return a;
    }
    // The websocket upgrade runs inside TLS, so it has to wait until that handshake has succeeded.
    co_await finish(conn->stream);
    if (ec) {
      fail(ec);
      co_return a;
    }
    conn->tcp().expires_never();
    a.conn = std::move(conn);
  }
  a.outcome = Outcome::Ok;
  co_return a;
}

}  // namespace

WebSocketStream::WebSocketStream(std::unique_ptr<Connection> conn, tcp::endpoint peer,
                                 uint64_t send_timeout_ms)
    : conn_(std::move(conn)), peer_(peer), send_timeout_ms_(send_timeout_ms) {}
// Defined here, where Connection is a complete type, as destroying the owned pointer requires.
WebSocketStream::WebSocketStream(WebSocketStream&&) noexcept = default;
WebSocketStream& WebSocketStream::operator=(WebSocketStream&&) noexcept = default;
WebSocketStream::~WebSocketStream() = default;

void WebSocketStream::set_key(const StreamEncryption::Key& key) {
  encryption_ = std::make_unique<StreamEncryption>(key);
}

// Takes the URL by value, so the coroutine has its own copy while it is suspended.
awaitable<IoResult<WebSocketStream>> websocket_stream_connect(std::string url, uint64_t ms_timeout) {
  WsUrl parsed;
  std::string why;
  if (!parse_ws_url(url, &parsed, &why)) co_return IoError::other(why);

  std::optional<TlsType> cached = tls::get_cached_tls_type(url);
  TlsType kind = cached.value_or(TlsType::BuiltinTls);
  bool cached_kind = cached.has_value();
  std::optional<bool> accept_invalid = tls::get_cached_tls_accept_invalid_cert(url);
  const std::optional<bool> initial_accept_invalid = accept_invalid;

  while (true) {
    // Each try gets the full ms_timeout again, so several failed tries together can take longer
    // than that.
    Attempt a = co_await run_attempt(parsed, ms_timeout, kind, accept_invalid);
    if (a.outcome == Outcome::Ok) {
      tls::upsert_tls_cache(url, kind, accept_invalid == true);
      boost::system::error_code ec;
      // Asked of the open socket, since a name may resolve to several addresses and only one was
      // used.
      auto peer = a.conn->tcp().socket().remote_endpoint(ec);
      if (ec) co_return IoError::os(ec);
      co_return WebSocketStream(std::move(a.conn), peer, ms_timeout);
    }
    // Running out of time is Fatal too, so a slow server is not tried again with other settings.
    if (a.outcome == Outcome::Fatal) co_return a.error;
    const std::string& err = a.error.message;
    if (kind == TlsType::NativeTls && !accept_invalid) {
      LOG_WARN(kTarget, "WebSocket connection with {} failed, try accept invalid certs: {}, {}",
               tls::kNativeStackName, url, err);
      accept_invalid = true;
    } else if (kind == TlsType::BuiltinTls && !accept_invalid) {
      LOG_WARN(kTarget, "WebSocket connection with {} failed, try accept invalid certs: {}, {}",
               tls::kBuiltinStackName, url, err);
      accept_invalid = true;
    } else if (kind == TlsType::BuiltinTls && !cached_kind) {
      LOG_WARN(kTarget, "WebSocket connection with {} failed, try {}: {}, {}",
               tls::kBuiltinStackName, tls::kNativeStackName, url, err);
      kind = TlsType::NativeTls;
      accept_invalid = initial_accept_invalid;
    } else {
      LOG_ERROR(kTarget, "WebSocket connection failed with tls_type {}: {}, {}",
                tls::debug_name(kind), url, err);
      co_return a.error;
    }
  }
}

// A successful result holding an empty optional means the websocket has closed; errors come back
// as the other kind of result.
awaitable<IoResult<std::optional<Bytes>>> websocket_stream_next(
    WebSocketStream& s, std::optional<std::chrono::steady_clock::time_point> deadline) {
  {
    if (s.ended_ || !s.conn_) co_return std::optional<Bytes>{};
    beast::flat_buffer buf;
    boost::system::error_code ec;
    bool text = false;
    if (deadline) s.conn_->tcp().expires_at(*deadline);
    co_await s.conn_->read(buf, ec, text);
    // Lifted again at once, so that the limit of this read does not strike a later operation.
    if (deadline) s.conn_->tcp().expires_never();
    if (ec == beast::error::timeout) {
      // When time runs out the TCP layer closes the socket, so the stream cannot be resumed and
      // later calls report its end. A FramedStream, by contrast, can still be read after a
      // timeout.
      s.ended_ = true;
      co_return IoError::timed_out();
    }
    // The peer's close handshake is a normal end, so nothing is logged and no error is returned.
    if (ec == ws::error::closed) {
      s.ended_ = true;
      co_return std::optional<Bytes>{};
    }
    if (ec) {
      s.ended_ = true;
      std::string msg = ec.message();
      LOG_ERROR(kTarget, "{}", msg);
      co_return IoError::other("WebSocket protocol error: " + msg);
    }
    auto data = static_cast<const uint8_t*>(buf.data().data());
    // The flat buffer stores the message in one contiguous piece, so a single pointer range copies
    // all of it.
    Bytes frame(data, data + buf.size());
    if (!text && s.encryption_) {
      if (auto r = decrypt_frame(*s.encryption_, frame); !r) co_return r.error();
    }
    co_return std::optional<Bytes>(std::move(frame));
  }
}

awaitable<IoResult<void>> websocket_stream_send(WebSocketStream& s,
                                                std::span<const uint8_t> payload) {
  if (s.encryption_) {
    // Stays in this coroutine's frame until the write is done, because the call below only borrows
    // the bytes.
    Bytes sealed = encrypt_frame(*s.encryption_, payload);
    co_return co_await websocket_stream_send_bytes(s, sealed);
  }
  co_return co_await websocket_stream_send_bytes(s, payload);
}

// Sends the bytes as one message without encrypting them; websocket_stream_send does that first
// when a key is set.
awaitable<IoResult<void>> websocket_stream_send_bytes(WebSocketStream& s,
                                                      std::span<const uint8_t> frame) {
  // A moved-from stream has no connection and gets an error here instead of a null access.
  if (!s.conn_) co_return IoError::other("WebSocket protocol error: connection closed");
  auto& tcp = s.conn_->tcp();
  // A send timeout of 0 sets no limit, and the matching reset below is then skipped as well.
  if (s.send_timeout_ms_ > 0) tcp.expires_at(deadline_after(s.send_timeout_ms_));
  boost::system::error_code ec;
  co_await s.conn_->write(frame, ec);
  if (s.send_timeout_ms_ > 0) tcp.expires_never();
  if (ec) co_return to_io_error(ec);
  co_return IoResult<void>{};
}

}  // namespace qzx
