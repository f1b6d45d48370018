/*
 * Opens a tunnel to a target through a proxy and returns it as a FramedStream. proxy_connect
 * resolves the proxy, parses the target and connects, then hands the socket to the HTTP CONNECT,
 * HTTPS or SOCKS5 handshake that the endpoint's kind selects. Ownership of the stream moves into
 * the handshake and comes back on success; on failure the connection is dropped with it. The
 * connect step and the handshake have separate time limits, and failures leave proxy_connect as
 * IoError.
 */
#include <boost/asio/this_coro.hpp>

#include <cstring>

#include "platform/system.h"
#include "qzx_common/log.h"
#include "qzx_common/proxy.h"

#include "http_response_head.h"

namespace qzx::proxy {

namespace {

constexpr const char* kLog = "qzx_common::proxy";
constexpr size_t kProxyBuffer = 8192;
// Limit for the whole response head, status line and closing empty line included. A head of
// exactly 4096 bytes passes.
constexpr size_t kMaxHead = 4096;
// A line is read whole before the head's length is judged, but no line may grow without
// bound while the proxy keeps sending: past this the head is refused at once.
constexpr size_t kMaxHeadHard = kMaxHead + kProxyBuffer;

bool valid_utf8(const std::string& s) { return platform::is_utf8(s); }

// Loops because one read may return less than asked: for 4 bytes, reads of 1 and 3 both count. It
// never takes more than n bytes, so nothing that follows is lost, and a stream that ends early is
// an error.
asio::awaitable<IoResult<void>> read_exact(AsyncByteStream& s, uint8_t* p, size_t n) {
  while (n) {
    auto t = co_await s.read_some({p, n});
    if (t.ec) co_return IoError::os(t.ec);
    if (t.n == 0) co_return IoError::other("Unexpected end of stream");
    p += t.n;
    n -= t.n;
  }
  co_return IoResult<void>{};
}

}  // namespace

// Sends CONNECT, collects the response head line by line, and accepts nothing but status 200. The
// returned stream also carries the bytes that arrived behind the head. It sets no time limit
// itself; its callers run it under a deadline.
asio::awaitable<ProxyResult<std::unique_ptr<AsyncByteStream>>> http_proxy_connect(
    std::unique_ptr<AsyncByteStream> conn, const ProxyEndpoint& endpoint,
    const TargetAddr& target) {
  using R = ProxyResult<std::unique_ptr<AsyncByteStream>>;
  auto [host, port] = target_host_and_port(target);
  std::string request = build_connect_request(endpoint, host, port);
  auto w = co_await write_all(
      *conn, {reinterpret_cast<const uint8_t*>(request.data()), request.size()});
  if (!w.ok()) co_return R(ProxyError::io(w.error()));
  // The request has to leave any buffer in the stream before the wait for the reply, or both sides
  // could wait for each other.
  if (auto ec = co_await conn->flush()) co_return R(ProxyError::io(IoError::os(ec)));

  // Lives across all lines, since one read may bring several lines or even the first tunnel bytes.
  ByteBuffer buf(kProxyBuffer);
  std::string head;
  for (;;) {
    // One line, up to and including its '\n'.
    std::string line;
    bool eof = false;
    for (;;) {
      const uint8_t* d = buf.data();
      const void* nl = buf.empty() ? nullptr : std::memchr(d, '\n', buf.size());
      if (nl) {
        // Counts the newline itself: for "HTTP/1.1 200 OK\r\n" it stands at index 16, so len is
        // 17, and the rest stays in buf for the next line.
        size_t len = size_t(static_cast<const uint8_t*>(nl) - d) + 1;
        line.append(reinterpret_cast<const char*>(d), len);
        buf.consume(len);
        break;
      }
      // No newline yet, so the whole buffer moves into line and is emptied; otherwise the next
      // pass would append the same bytes again.
      line.append(reinterpret_cast<const char*>(d), buf.size());
      buf.clear();
      if (head.size() + line.size() > kMaxHeadHard)
        co_return R(ProxyError::with_number(ProxyError::Kind::MaximumResponseHeaderLengthExceeded,
                                            head.size() + line.size()));
      auto dst = buf.prepare(kProxyBuffer);
      auto t = co_await conn->read_some(dst);
      if (t.ec) co_return R(ProxyError::io(IoError::os(t.ec)));
      buf.commit(t.n);
      if (t.n == 0) {
        eof = true;
        break;
      }
    }
    // Judged on a whole line, because a character of several bytes may be split between two reads
    // and would look broken in half.
    if (!valid_utf8(line))
      co_return R(ProxyError::io(IoError::other("stream did not contain valid UTF-8")));
    if (eof && line.empty()) co_return R(ProxyError::plain(ProxyError::Kind::EndOfFile));
    head += line;
    if (head.size() > kMaxHead)
      co_return R(ProxyError::with_number(ProxyError::Kind::MaximumResponseHeaderLengthExceeded,
                                          head.size()));
    // Just "\r\n\r\n" ends the head: the last header line brings the first pair and the empty line
    // the second. Bare "\n\n" does not count, and reading goes on.
    if (head.size() >= 4 && head.compare(head.size() - 4, 4, "\r\n\r\n") == 0) break;
    // The stream ended inside a line, so the head is incomplete even though some bytes arrived.
    if (eof) co_return R(ProxyError::plain(ProxyError::Kind::EndOfFile));
  }
  auto parsed = transport_detail::parse_response_head(head);
  if (parsed.error) co_return R(ProxyError::with_text(ProxyError::Kind::HttpParseError, *parsed.error));
  if (!parsed.code) co_return R(ProxyError::plain(ProxyError::Kind::NoHttpCode));
  // Other 2xx codes are refused as well. The error carries the code received, for example 407 when
  // the proxy wants credentials.
  if (*parsed.code != 200)
    co_return R(ProxyError::with_number(ProxyError::Kind::HttpCode200, *parsed.code));
  // What is left in buf came after the head and already belongs to the tunnel. A server that
  // speaks first may have its greeting here, and dropping it would corrupt the stream.
  Bytes rest(buf.data(), buf.data() + buf.size());
  co_return R(std::unique_ptr<AsyncByteStream>(
      std::make_unique<PrefixedByteStream>(std::move(conn), std::move(rest))));
}

// Runs the SOCKS5 steps in their fixed order: method choice, optional password login, connect
// request, reply. Replies are read to their exact length, so the same stream can be returned
// without any leftover bytes.
asio::awaitable<IoResult<std::unique_ptr<AsyncByteStream>>> socks5_proxy_connect(
    std::unique_ptr<AsyncByteStream> conn, const TargetAddr& target,
    const std::optional<ProxyAuth>& auth) {
  using R = IoResult<std::unique_ptr<AsyncByteStream>>;
  auto fail = [](const char* text) { return R(IoError::other(text)); };
  // Offers a single method, password login with credentials and no authentication without them.
  // The proxy therefore cannot pick the other one, and any different answer is an error.
  const uint8_t method = auth ? 0x02 : 0x00;
  const uint8_t hello[3] = {0x05, 0x01, method};
  if (auto w = co_await write_all(*conn, hello); !w.ok()) co_return R(w.error());
  uint8_t reply[2];
  if (auto r = co_await read_exact(*conn, reply, 2); !r.ok()) co_return R(r.error());
  if (reply[0] != 0x05) co_return fail("Invalid response version");
  if (reply[1] == 0xFF) co_return fail("No acceptable auth methods");
  if (reply[1] != method) co_return fail("Unknown auth method");
  if (auth) {
    // Each length goes out as one byte, so 1 to 255 bytes are allowed. The check comes after the
    // proxy has accepted password login.
    if (auth->username.empty() || auth->username.size() > 255)
      co_return fail("Invalid auth username");
    if (auth->password.empty() || auth->password.size() > 255)
      co_return fail("Invalid auth password");
    Bytes msg;
    // The login message has its own version number, 1 and not 5. User "bob" with password "pw" is
    // sent as 01 03 62 6F 62 02 70 77.
    msg.push_back(0x01);
    msg.push_back(uint8_t(auth->username.size()));
    msg.insert(msg.end(), auth->username.begin(), auth->username.end());
    msg.push_back(uint8_t(auth->password.size()));
    msg.insert(msg.end(), auth->password.begin(), auth->password.end());
    if (auto w = co_await write_all(*conn, msg); !w.ok()) co_return R(w.error());
    uint8_t ar[2];
    if (auto r = co_await read_exact(*conn, ar, 2); !r.ok()) co_return R(r.error());
    if (ar[0] != 0x01) co_return fail("Invalid response version");
    if (ar[1] != 0x00) co_return fail("Password auth failure");
  }
  Bytes req = {0x05, 0x01, 0x00};
  uint16_t port;
  if (target.address) {
    auto a = target.address->address();
    if (a.is_v4()) {
      req.push_back(0x01);
      auto b = a.to_v4().to_bytes();
      req.insert(req.end(), b.begin(), b.end());
    } else {
      req.push_back(0x04);
      auto b = a.to_v6().to_bytes();
      req.insert(req.end(), b.begin(), b.end());
    }
    port = target.address->port();
  } else {
    // A name is sent unresolved, so the proxy does the lookup.
    req.push_back(0x03);
    // The cast loses nothing because parse_target refuses names of 256 bytes or more; a TargetAddr
    // built in another way must keep to that limit.
    req.push_back(uint8_t(target.host.size()));
    req.insert(req.end(), target.host.begin(), target.host.end());
    port = target.port;
  }
  // The port goes high byte first: 443 is 0x01BB, sent as 01 BB.
  req.push_back(uint8_t(port >> 8));
  req.push_back(uint8_t(port));
  if (auto w = co_await write_all(*conn, req); !w.ok()) co_return R(w.error());
  // Version, status, reserved byte and address type. The status is judged before the address is
  // read, so a refusal is reported without waiting for the remaining bytes.
  uint8_t head[4];
  if (auto r = co_await read_exact(*conn, head, 4); !r.ok()) co_return R(r.error());
  if (head[0] != 0x05) co_return fail("Invalid response version");
  switch (head[1]) {
    case 0x00: break;
    case 0x01: co_return fail("General SOCKS server failure");
    case 0x02: co_return fail("Connection not allowed by ruleset");
    case 0x03: co_return fail("Network unreachable");
    case 0x04: co_return fail("Host unreachable");
    case 0x05: co_return fail("Connection refused");
    case 0x06: co_return fail("TTL expired");
    case 0x07: co_return fail("Command not supported");
    case 0x08: co_return fail("Address type not supported");
    default: co_return fail("Unknown error");
  }
  if (head[2] != 0x00) co_return fail("Invalid reserved byte");
  // Bytes still to read: the bound address and its 2 port bytes, so 6 for IPv4 and 18 for IPv6. A
  // name has its length in front, which is read first.
  size_t rest;
  switch (head[3]) {
    case 0x01: rest = 4 + 2; break;
    case 0x04: rest = 16 + 2; break;
    case 0x03: {
      uint8_t len;
      if (auto r = co_await read_exact(*conn, &len, 1); !r.ok()) co_return R(r.error());
      rest = size_t(len) + 2;
      break;
    }
    default: co_return fail("Unknown address type");
  }
  // The longest case is a 255-byte name with a port, 257 bytes, so it fits. The address is not
  // used but must be read, or its bytes would appear as the first data of the tunnel.
  uint8_t bound[258];
  if (auto r = co_await read_exact(*conn, bound, rest); !r.ok()) co_return R(r.error());
  co_return R(std::move(conn));
}

namespace {

// Runs one handshake within the proxy's time limit, cancelling the stream when it passes.
template <class T>
asio::awaitable<IoResult<T>> handshake_within(uint64_t ms, AsyncByteStream* stream,
                                              std::function<asio::awaitable<IoResult<T>>()> op) {
  // Optional because the result is filled by the operation itself; on a time-out it is never
  // looked at, so it may still be empty or hold the error caused by the cancel.
  std::optional<IoResult<T>> result;
  bool timed_out = false;
  co_await run_until(
      deadline_after(ms), [stream] { stream->cancel(); },
      [&]() -> asio::awaitable<void> { result.emplace(co_await op()); }, timed_out);
  if (timed_out) co_return IoResult<T>(IoError::timed_out());
  co_return std::move(*result);
}

}  // namespace

asio::awaitable<IoResult<FramedStream>> proxy_connect(const Proxy& proxy, const std::string& target,
                                                      std::optional<tcp::endpoint> local) {
  using R = IoResult<FramedStream>;
  LOG_TRACE(kLog, "Connect to proxy server");
  auto addr = resolve_proxy_address(proxy.endpoint);
  if (!addr.ok()) co_return R(addr.error().to_io_error());
  // The target is parsed before the socket is opened, so a malformed one costs no connection.
  auto t = parse_target(target);
  if (!t.ok()) co_return R(t.error().to_io_error());
  // Without a given local address, an unspecified one of the proxy's own family is used, since a
  // socket cannot connect from IPv4 to IPv6 or the reverse.
  tcp::endpoint from = local ? *local : unspecified_like(*addr);
  // The connect gets the full limit and the handshake then starts a new one: with 5000 ms, a plain
  // HTTP or SOCKS5 proxy may take about 10 seconds, without the name lookup.
  auto sock = co_await connect_socket_timeout(from, *addr, proxy.ms_timeout);
  if (!sock.ok()) {
    if (sock.error().kind == IoErrorKind::TimedOut) co_return R(sock.error());
    co_return R(ProxyError::io(sock.error()).to_io_error());
  }
  boost::system::error_code ec;
  // Read now, because the socket is moved into a stream below and cannot be asked afterwards.
  tcp::endpoint mine = sock->local_endpoint(ec);
  if (ec) co_return R(ProxyError::io(IoError::os(ec)).to_io_error());

  std::unique_ptr<AsyncByteStream> tunnel;
  switch (proxy.endpoint.kind) {
    case ProxyEndpoint::Kind::Http: {
      LOG_TRACE(kLog, "Connect to remote http proxy server: {}", endpoint_text(*addr));
      auto conn = std::make_unique<TcpByteStream>(std::move(*sock));
      // Taken before the operation moves conn away; the deadline needs it to cancel the stream.
      AsyncByteStream* raw = conn.get();
      auto r = co_await handshake_within<std::unique_ptr<AsyncByteStream>>(
          proxy.ms_timeout, raw,
          [&]() -> asio::awaitable<IoResult<std::unique_ptr<AsyncByteStream>>> {
            auto h = co_await http_proxy_connect(std::move(conn), proxy.endpoint, *t);
            if (!h.ok()) co_return h.error().to_io_error();
            co_return std::move(*h);
          });
      if (!r.ok()) co_return R(r.error());
      tunnel = std::move(*r);
      break;
    }
    case ProxyEndpoint::Kind::Https: {
      LOG_TRACE(kLog, "Connect to remote https proxy server: {}", endpoint_text(*addr));
      // Points to proxy and to the parsed target in this frame, which stays alive while the call
      // is awaited.
      HttpsTunnelRequest req{&proxy, mine, *addr, &*t};
      // Not wrapped in handshake_within: the HTTPS path sets a limit for each of its attempts, and
      // a fallback may need a new connection.
      auto r = co_await https_proxy_connect(std::move(*sock), req);
      if (!r.ok()) co_return R(r.error());
      tunnel = std::move(*r);
      break;
    }
    case ProxyEndpoint::Kind::Socks5: {
      LOG_TRACE(kLog, "Connect to remote socket5 proxy server: {}", endpoint_text(*addr));
      auto conn = std::make_unique<TcpByteStream>(std::move(*sock));
      AsyncByteStream* raw = conn.get();
      auto r = co_await handshake_within<std::unique_ptr<AsyncByteStream>>(
          proxy.ms_timeout, raw,
          [&]() -> asio::awaitable<IoResult<std::unique_ptr<AsyncByteStream>>> {
            co_return co_await socks5_proxy_connect(std::move(conn), *t, proxy.endpoint.auth);
          });
      if (!r.ok()) co_return R(r.error());
      tunnel = std::move(*r);
      break;
    }
  }
  co_return R(FramedStream(std::move(tunnel), mine));
}

}  // namespace qzx::proxy
