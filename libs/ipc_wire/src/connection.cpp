#include "ipc_wire/connection.h"

#include <sys/socket.h>

#include <cerrno>

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <memory>

#include "platform/local_peer.h"
#include "platform/system.h"
#include "qzx_common/config/config.h"

namespace ipc_wire {
namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kReadChunk = 8192;
// Upper bound of one read: a long payload is read in large steps, not in 8 KiB ones.
constexpr size_t kReadCap = 1 << 20;
// Frames handed out in a row without waiting before other work on the loop is let in.
constexpr int kFramesBeforeYield = 16;

qzx::IoError reset_by_peer() { return qzx::IoError::other("reset by the peer"); }

// A timer that cancels the socket's pending operations when the deadline passes. The
// handler can outlive neither the socket nor the wait: `armed` is cleared before either
// goes away, and the handler touches the socket only while armed.
class DeadlineGuard {
 public:
  DeadlineGuard(LocalSocket& socket, std::optional<Clock::time_point> deadline)
      : timer_(socket.get_executor()), armed_(std::make_shared<bool>(false)) {
    if (!deadline) return;
    *armed_ = true;
    timer_.expires_at(*deadline);
    timer_.async_wait([armed = armed_, s = &socket](const boost::system::error_code& ec) {
      if (!ec && *armed) {
        boost::system::error_code ignored;
        s->cancel(ignored);
      }
    });
  }
  ~DeadlineGuard() {
    *armed_ = false;
    timer_.cancel();
  }

 private:
  asio::steady_timer timer_;
  std::shared_ptr<bool> armed_;
};

bool passed(const std::optional<Clock::time_point>& deadline) {
  return deadline && Clock::now() >= *deadline;
}

}  // namespace

Clock::time_point deadline_after_ms(uint64_t ms) {
  const auto now = Clock::now();
  constexpr uint64_t kThirtyYearsMs = 30ULL * 365 * 24 * 3600 * 1000;
  const uint64_t room = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now).count());
  if (ms >= room) return now + std::chrono::milliseconds(kThirtyYearsMs);
  return now + std::chrono::milliseconds(ms);
}

IpcConnection::IpcConnection(LocalSocket socket) : socket_(std::move(socket)) {}

asio::awaitable<qzx::IoResult<qzx::Bytes>> IpcConnection::receive_frame(
    std::optional<Clock::time_point> deadline) {
  using R = qzx::IoResult<qzx::Bytes>;
  for (;;) {
    auto decoded = qzx::bytes_codec_decode(codec_, read_buf_);
    if (!decoded) co_return R(decoded.error());
    if (*decoded) {
      // A peer that keeps the socket full is answered without waits; now and then the
      // loop's other work gets its turn.
      if (++frames_without_wait_ >= kFramesBeforeYield) {
        frames_without_wait_ = 0;
        co_await asio::post(socket_.get_executor(), asio::use_awaitable);
      }
      co_return R(std::move(**decoded));
    }
    if (finished_) co_return R(reset_by_peer());
    if (passed(deadline)) co_return R(qzx::IoError::timed_out());

    // One read through the reactor: it reads what the socket holds, and otherwise waits on
    // the descriptor's standing registration. A readiness wait (async_wait) would re-arm the
    // descriptor with epoll_ctl on every request.
    const size_t want = qzx::bytes_codec_read_hint(codec_, read_buf_, kReadChunk, kReadCap);
    auto region = read_buf_.prepare(want);
    boost::system::error_code ec;
    // The server's reads wait without a limit: no timer to set up and tear down.
    std::optional<DeadlineGuard> guard;
    if (deadline) guard.emplace(socket_, deadline);
    const size_t n = co_await socket_.async_read_some(asio::buffer(region.data(), region.size()),
                                                      asio::redirect_error(asio::use_awaitable, ec));
    guard.reset();
    frames_without_wait_ = 0;
    if (!ec) {
      read_buf_.commit(n);
      continue;
    }
    if (ec == asio::error::operation_aborted && passed(deadline))
      co_return R(qzx::IoError::timed_out());
    finished_ = true;
    if (ec != asio::error::eof) co_return R(qzx::IoError::os(ec));
    auto last = qzx::bytes_codec_decode_eof(codec_, read_buf_);
    if (!last) {
      read_buf_.clear();
      co_return R(last.error());
    }
    if (*last) co_return R(std::move(**last));
    co_return R(reset_by_peer());
  }
}

bool IpcConnection::write_now(boost::system::error_code& ec) {
  while (!write_buf_.empty()) {
    const ssize_t n = ::send(socket_.native_handle(), write_buf_.data(), write_buf_.size(),
                             MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      write_buf_.consume(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
    ec = n < 0 ? boost::system::error_code(errno, asio::error::get_system_category())
               : boost::system::error_code();
    return false;
  }
  return true;
}

asio::awaitable<qzx::IoResult<void>> IpcConnection::flush() {
  while (!write_buf_.empty()) {
    boost::system::error_code ec;
    size_t n = co_await socket_.async_write_some(
        asio::buffer(write_buf_.data(), write_buf_.size()),
        asio::redirect_error(asio::use_awaitable, ec));
    write_buf_.consume(n);
    if (ec) co_return qzx::IoResult<void>(qzx::IoError::os(ec));
    if (n == 0) co_return qzx::IoResult<void>(qzx::IoError::write_zero());
  }
  co_return qzx::IoResult<void>();
}

asio::awaitable<qzx::IoResult<void>> IpcConnection::send_frame(std::string_view payload) {
  if (write_buf_.size() >= kIpcWriteThreshold) {
    auto r = co_await flush();
    if (!r) co_return r;
  }
  auto appended = qzx::bytes_codec_encode(
      codec_, {reinterpret_cast<const uint8_t*>(payload.data()), payload.size()}, write_buf_);
  if (!appended) co_return appended;
  // A reply almost always fits in the socket buffer: written straight away it needs no
  // reactor round trip, and the caller carries on without being suspended.
  boost::system::error_code ec;
  if (write_now(ec)) co_return qzx::IoResult<void>();
  if (ec) co_return qzx::IoResult<void>(qzx::IoError::os(ec));
  co_return co_await flush();
}

asio::awaitable<qzx::IoResult<IpcConnection>> ipc_connect_path(uint64_t ms,
                                                                const std::string& path) {
  using R = qzx::IoResult<IpcConnection>;
  auto executor = co_await asio::this_coro::executor;
  const auto deadline = deadline_after_ms(ms);
  // Whatever a client sends may be secret (passwords, settings): a socket that another
  // local user put in place gets nothing.
  if (auto refused = platform::untrusted_endpoint(path)) co_return R(qzx::IoError::other(*refused));
  LocalSocket socket(executor);
  boost::system::error_code ec;
  asio::local::stream_protocol::endpoint endpoint;
  try {
    endpoint = asio::local::stream_protocol::endpoint(path);
  } catch (const boost::system::system_error& e) {
    co_return R(qzx::IoError::os(e.code()));
  }
  socket.open(asio::local::stream_protocol(), ec);
  if (ec) co_return R(qzx::IoError::os(ec));
  {
    DeadlineGuard guard(socket, deadline);
    co_await socket.async_connect(endpoint, asio::redirect_error(asio::use_awaitable, ec));
  }
  if (ec) {
    boost::system::error_code ignored;
    socket.close(ignored);
    if (ec == asio::error::operation_aborted && Clock::now() >= deadline)
      co_return R(qzx::IoError::timed_out());
    co_return R(qzx::IoError::os(ec));
  }
  if (auto refused = platform::untrusted_server(socket.native_handle(), path)) {
    boost::system::error_code ignored;
    socket.close(ignored);
    co_return R(qzx::IoError::other(*refused));
  }
  co_return R(IpcConnection(std::move(socket)));
}

asio::awaitable<qzx::IoResult<IpcConnection>> ipc_connect(uint64_t ms, const std::string& postfix) {
  const std::string path = qzx::config::ipc_path(postfix);
  co_return co_await ipc_connect_path(ms, path);
}

// Plain functions handing on send_frame's awaitable: the message is encoded now, and no
// coroutine frame is set up for these two steps.
asio::awaitable<qzx::IoResult<void>> ipc_send(IpcConnection& conn, const Data& message) {
  return conn.send_message(message);
}

asio::awaitable<qzx::IoResult<void>> IpcConnection::send_message(const Data& message) {
  // One text buffer per connection, kept between messages.
  text_buf_.clear();
  encode_data(message, text_buf_);
  return send_frame(text_buf_);
}

std::optional<Data> decode_ipc_frame(std::string_view payload) {
  if (!platform::is_utf8(payload)) return std::nullopt;
  return ipc_wire::decode_data(payload);
}

asio::awaitable<qzx::IoResult<std::optional<Data>>> ipc_receive(IpcConnection& conn) {
  using R = qzx::IoResult<std::optional<Data>>;
  auto frame = co_await conn.receive_frame();
  if (!frame) co_return R(frame.error());
  const auto& bytes = *frame;
  co_return R(decode_ipc_frame({reinterpret_cast<const char*>(bytes.data()), bytes.size()}));
}

asio::awaitable<qzx::IoResult<std::optional<Data>>> ipc_receive_timeout(IpcConnection& conn,
                                                                        uint64_t ms) {
  using R = qzx::IoResult<std::optional<Data>>;
  auto frame = co_await conn.receive_frame(deadline_after_ms(ms));
  if (!frame) co_return R(frame.error());
  const auto& bytes = *frame;
  co_return R(decode_ipc_frame({reinterpret_cast<const char*>(bytes.data()), bytes.size()}));
}

}  // namespace ipc_wire
