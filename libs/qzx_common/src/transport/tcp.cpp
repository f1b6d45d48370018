/*
 * Opens TCP sockets under a deadline and turns their byte stream into whole, optionally encrypted
 * frames. framed_stream_connect binds and connects a socket, then wraps it in a FramedStream.
 * Reading gathers bytes in rbuf_ until the codec yields a frame, which is decrypted last; sending
 * encrypts first, then encodes into wbuf_ and writes that out. Timeouts go through run_until,
 * which cancels the transport and lets the pending operation finish by itself instead of
 * abandoning it.
 */
#include "qzx_common/tcp.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstring>

namespace qzx {

namespace {
// 946,080,000,000 ms, small enough that adding it to the steady clock's present time cannot
// overflow a 64-bit nanosecond count.
constexpr uint64_t kThirtyYearsMs = 30ull * 365 * 24 * 3600 * 1000;
constexpr size_t kWriteThreshold = 8192;
constexpr size_t kReadChunk = 65536;
constexpr size_t kReadCap = 1 << 20;
}  // namespace

SteadyTime deadline_after(uint64_t ms) {
  auto now = std::chrono::steady_clock::now();
  // A caller may pass a huge value to mean no limit; unclamped, the conversion to clock ticks
  // could wrap into the past and expire at once.
  if (ms > kThirtyYearsMs) ms = kThirtyYearsMs;
  return now + std::chrono::milliseconds(ms);
}

std::string endpoint_text(const tcp::endpoint& ep) {
  // IPv6 text has colons of its own, so the brackets keep the port apart from the address.
  if (ep.address().is_v6()) return "[" + ep.address().to_string() + "]:" + std::to_string(ep.port());
  return ep.address().to_string() + ":" + std::to_string(ep.port());
}

// ------------------------------------------------------------------ streams

asio::awaitable<AsyncByteStream::Transfer> TcpByteStream::read_some(std::span<uint8_t> buf) {
  Transfer t;
  t.n = co_await socket_.async_read_some(asio::buffer(buf.data(), buf.size()),
                                         asio::redirect_error(asio::use_awaitable, t.ec));
  // A peer's orderly close becomes zero bytes with no error. FramedStream::next relies on this to
  // tell the end of the stream from a failure.
  if (t.ec == asio::error::eof) t.ec = {};
  co_return t;
}

asio::awaitable<AsyncByteStream::Transfer> TcpByteStream::write_some(
    std::span<const uint8_t> buf) {
  Transfer t;
  t.n = co_await socket_.async_write_some(asio::buffer(buf.data(), buf.size()),
                                          asio::redirect_error(asio::use_awaitable, t.ec));
  co_return t;
}

asio::awaitable<boost::system::error_code> TcpByteStream::shutdown() {
  boost::system::error_code ec;
  // Closes the sending half only, so data still on its way from the peer can be read afterwards.
  socket_.shutdown(tcp::socket::shutdown_send, ec);
  co_return ec;
}

void TcpByteStream::cancel() {
  boost::system::error_code ec;
  // Pending reads and writes complete with operation_aborted; the socket stays open for later use.
  socket_.cancel(ec);
}

void TcpByteStream::close() {
  boost::system::error_code ec;
  socket_.close(ec);
}

asio::awaitable<AsyncByteStream::Transfer> PrefixedByteStream::read_some(std::span<uint8_t> buf) {
  // Bytes held in prefix_ go out before the inner stream is touched, and one call never mixes the
  // two. With 10 prefix bytes and a 4-byte buffer, three calls give 4, 4 and 2, and the fourth
  // reads from inner_.
  if (at_ < prefix_.size()) {
    size_t n = std::min(buf.size(), prefix_.size() - at_);
    std::memcpy(buf.data(), prefix_.data() + at_, n);
    at_ += n;
    if (at_ == prefix_.size()) {
      prefix_.clear();
      at_ = 0;
    }
    co_return Transfer{{}, n};
  }
  co_return co_await inner_->read_some(buf);
}

asio::awaitable<IoResult<void>> write_all(AsyncByteStream& s, std::span<const uint8_t> buf) {
  while (!buf.empty()) {
    auto t = co_await s.write_some(buf);
    if (t.ec) co_return IoError::os(t.ec);
    // Without this check, a transport that accepts nothing and reports no error would keep the
    // loop spinning forever.
    if (t.n == 0) co_return IoError::write_zero();
    buf = buf.subspan(t.n);
  }
  co_return IoResult<void>{};
}

// Runs op to its end while a timer may call on_timeout once. The function returns only after op
// completes, so on_timeout has to make op finish, as cancelling its socket does. References
// captured by op therefore stay valid for its whole run.
asio::awaitable<void> run_until(SteadyTime deadline, std::function<void()> on_timeout,
                                std::function<asio::awaitable<void>()> op, bool& timed_out) {
  auto ex = co_await asio::this_coro::executor;
  // Shared between this coroutine and the timer handler, since a cancelled handler still runs
  // later, perhaps after the coroutine frame is gone.
  struct State {
    bool done = false;
    bool fired = false;
    std::function<void()> on_timeout;
  };
  auto state = std::make_shared<State>();
  state->on_timeout = std::move(on_timeout);
  auto timer = std::make_shared<asio::steady_timer>(ex, deadline);
  timer->async_wait([state, timer](boost::system::error_code ec) {
    // An expired timer's handler may already be queued when op ends, too late for cancel() to stop
    // it; done keeps it from calling on_timeout then.
    if (ec || state->done) return;
    state->fired = true;
    state->on_timeout();
  });
  co_await op();
  state->done = true;
  timer->cancel();
  timed_out = state->fired;
}

// ------------------------------------------------------------------ sockets

IoResult<tcp::socket> create_bound_socket(const asio::any_io_executor& ex,
                                          const tcp::endpoint& local) {
  // The socket family has to match the local address, or bind fails.
  int family = local.address().is_v6() ? AF_INET6 : AF_INET;
  // Writes use MSG_NOSIGNAL (Asio does on Linux), so a closed peer raises no SIGPIPE.
  int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
  if (fd < 0) return IoError::os(std::error_code(errno, std::system_category()));
  int one = 1;
  (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
  (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // The reuse options above must be set before bind to affect it. Port 0 lets the system choose a
  // free port.
  if (::bind(fd, local.data(), socklen_t(local.size())) != 0) {
    // Saved first, because close may overwrite errno.
    int err = errno;
    ::close(fd);
    return IoError::os(std::error_code(err, std::system_category()));
  }
  tcp::socket s(ex);
  boost::system::error_code ec;
  s.assign(local.protocol(), fd, ec);
  // When assign fails the socket object has not taken the descriptor, so it must be closed by
  // hand; after success the object owns it.
  if (ec) {
    ::close(fd);
    return IoError::os(ec);
  }
  return s;
}

// Gives a wildcard address of the remote's own family, since a socket of one family cannot connect
// to an address of the other.
tcp::endpoint unspecified_like(const tcp::endpoint& remote) {
  if (remote.address().is_v6()) return tcp::endpoint(asio::ip::address_v6::any(), 0);
  return tcp::endpoint(asio::ip::address_v4::any(), 0);
}

asio::awaitable<IoResult<tcp::socket>> connect_socket_deadline(const tcp::endpoint& local,
                                                               const tcp::endpoint& remote,
                                                               SteadyTime deadline) {
  auto ex = co_await asio::this_coro::executor;
  auto made = create_bound_socket(ex, local);
  if (!made.ok()) co_return made.error();
  tcp::socket sock = std::move(*made);
  boost::system::error_code ec;
  bool timed_out = false;
  co_await run_until(
      deadline, [&sock] { boost::system::error_code e; sock.cancel(e); },
      [&]() -> asio::awaitable<void> {
        co_await sock.async_connect(remote, asio::redirect_error(asio::use_awaitable, ec));
      },
      timed_out);
  // Checked before ec, because a timeout shows up in ec as a mere cancelled operation.
  if (timed_out) {
    sock.close(ec);
    co_return IoError::timed_out();
  }
  if (ec) {
    boost::system::error_code ignored;
    sock.close(ignored);
    co_return IoError::os(ec);
  }
  boost::system::error_code ignored;
  // Turns off Nagle's delay so that small frames leave at once; a failure here does not spoil the
  // connection.
  sock.set_option(tcp::no_delay(true), ignored);
  co_return std::move(sock);
}

// ------------------------------------------------------------------ FramedStream

FramedStream::FramedStream(std::unique_ptr<AsyncByteStream> transport, tcp::endpoint local)
    : transport_(std::move(transport)), local_(local) {}

FramedStream::~FramedStream() {
  // A moved-from FramedStream holds no transport, so its destructor has nothing to close.
  if (transport_) transport_->close();
}

void FramedStream::set_key(const StreamEncryption::Key& key, uint64_t send_counter,
                           uint64_t receive_counter) {
  // Takes effect in both directions from the next call. next() looks at enc_ after decoding, so
  // raw bytes already waiting in rbuf_ are decrypted with the new key too.
  enc_ = std::make_unique<StreamEncryption>(key, send_counter, receive_counter);
}

asio::awaitable<std::optional<IoResult<Bytes>>> FramedStream::next(
    std::optional<SteadyTime> deadline) {
  using Out = std::optional<IoResult<Bytes>>;
  // An empty optional means the stream is over; a present one carries a frame or an error.
  if (failed_ || !transport_) co_return Out{};
  std::optional<Bytes> frame;
  for (;;) {
    // Decoding comes before reading, since one read may have brought several frames. After eof_,
    // the end-of-input decoder decides what becomes of the leftover bytes.
    auto r = eof_ ? bytes_codec_decode_eof(codec_, rbuf_) : bytes_codec_decode(codec_, rbuf_);
    if (!r.ok()) {
      failed_ = true;
      co_return Out(IoResult<Bytes>(r.error()));
    }
    if (r->has_value()) {
      frame = std::move(**r);
      break;
    }
    if (eof_) {
      failed_ = true;  // clean end: nothing more to give
      co_return Out{};
    }
    size_t want = bytes_codec_read_hint(codec_, rbuf_, kReadChunk, kReadCap);
    auto dst = rbuf_.prepare(want);
    AsyncByteStream::Transfer t;
    bool timed_out = false;
    if (deadline) {
      AsyncByteStream* tr = transport_.get();
      co_await run_until(
          *deadline, [tr] { tr->cancel(); },
          [&]() -> asio::awaitable<void> { t = co_await tr->read_some(dst); }, timed_out);
    } else {
      t = co_await transport_->read_some(dst);
    }
    rbuf_.commit(t.n);
    // Bytes that arrived just as the timer fired win over the timeout. A pure timeout leaves
    // failed_ unset and keeps any partial frame in rbuf_, so a later call can carry on.
    if (timed_out && t.n == 0) co_return Out(IoResult<Bytes>(IoError::timed_out()));
    if (t.ec && t.n == 0) {
      failed_ = true;
      co_return Out(IoResult<Bytes>(IoError::os(t.ec)));
    }
    // Not returned at once: the loop goes round again so that the end-of-input decoder sees what
    // is left.
    if (t.n == 0) eof_ = true;
  }
  if (enc_) {
    auto d = decrypt_frame(*enc_, *frame);
    if (!d.ok()) co_return Out(IoResult<Bytes>(d.error()));  // the stream goes on
  }
  co_return Out(IoResult<Bytes>(std::move(*frame)));
}

asio::awaitable<IoResult<void>> FramedStream::write_out() {
  auto r = co_await write_all(*transport_, wbuf_.bytes());
  if (!r.ok()) co_return r;
  wbuf_.clear();
  auto ec = co_await transport_->flush();
  if (ec) co_return IoError::os(ec);
  co_return IoResult<void>{};
}

asio::awaitable<IoResult<void>> FramedStream::send_bytes(std::span<const uint8_t> frame) {
  // The closure is a local variable because its coroutine reads this and frame through it, so it
  // has to outlive every suspension of body().
  auto body = [this, frame]() -> asio::awaitable<IoResult<void>> {
    if (wbuf_.size() >= kWriteThreshold) {
      auto r = co_await write_out();
      if (!r.ok()) co_return r;
    }
    auto e = bytes_codec_encode(codec_, frame, wbuf_);
    if (!e.ok()) co_return e;
    co_return co_await write_out();
  };
  // Zero means no time limit on sending.
  if (send_timeout_ms_ == 0) co_return co_await body();
  IoResult<void> result;
  bool timed_out = false;
  AsyncByteStream* tr = transport_.get();
  co_await run_until(
      deadline_after(send_timeout_ms_), [tr] { tr->cancel(); },
      [&]() -> asio::awaitable<void> { result = co_await body(); }, timed_out);
  if (timed_out) co_return IoError::timed_out();
  co_return result;
}

asio::awaitable<IoResult<void>> FramedStream::send(std::span<const uint8_t> payload) {
  if (enc_) {
    Bytes sealed = encrypt_frame(*enc_, payload);
    co_return co_await send_bytes(sealed);
  }
  co_return co_await send_bytes(payload);
}

asio::awaitable<IoResult<FramedStream>> framed_stream_connect(const tcp::endpoint& remote,
                                                              std::optional<tcp::endpoint> local,
                                                              uint64_t ms_timeout) {
  tcp::endpoint from = local ? *local : unspecified_like(remote);
  auto deadline = deadline_after(ms_timeout);
  auto sock = co_await connect_socket_deadline(from, remote, deadline);
  // Every connect failure, a timeout included, becomes this one message, so callers cannot tell
  // them apart.
  if (!sock.ok()) co_return IoError::other("Failed to connect to " + endpoint_text(remote));
  boost::system::error_code ec;
  tcp::endpoint mine = sock->local_endpoint(ec);
  if (ec) co_return IoError::os(ec);
  co_return FramedStream(std::make_unique<TcpByteStream>(std::move(*sock)), mine);
}

}  // namespace qzx
