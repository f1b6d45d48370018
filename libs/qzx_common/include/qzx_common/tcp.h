// Framed TCP connections to rendezvous servers, and the byte-stream interface that a
// proxy tunnel or a TLS stream implements so that a FramedStream can own any of them.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <system_error>

#include "qzx_common/bytes_codec.h"
#include "qzx_common/io_error.h"

namespace qzx {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using SteadyTime = std::chrono::steady_clock::time_point;

// Now plus a limit in milliseconds; a limit that cannot be represented is thirty years.
SteadyTime deadline_after(uint64_t ms);

// Usual text form of a socket address: a.b.c.d:port or [v6]:port.
std::string endpoint_text(const tcp::endpoint& ep);

// An owned asynchronous byte stream: a TCP connection, a proxy tunnel, a TLS stream.
class AsyncByteStream {
 public:
  using error_code = boost::system::error_code;
  struct Transfer {
    error_code ec;
    size_t n = 0;
  };
  virtual ~AsyncByteStream() = default;
  // Zero bytes with no error means the end of input.
  virtual asio::awaitable<Transfer> read_some(std::span<uint8_t> buf) = 0;
  virtual asio::awaitable<Transfer> write_some(std::span<const uint8_t> buf) = 0;
  virtual asio::awaitable<boost::system::error_code> flush() { co_return boost::system::error_code{}; }
  virtual asio::awaitable<boost::system::error_code> shutdown() { co_return boost::system::error_code{}; }
  // Aborts the pending operations (time limits use it); the stream stays usable.
  virtual void cancel() = 0;
  virtual void close() = 0;
  virtual asio::any_io_executor executor() = 0;
};

// A plain TCP connection.
class TcpByteStream : public AsyncByteStream {
 public:
  explicit TcpByteStream(tcp::socket socket) : socket_(std::move(socket)) {}
  asio::awaitable<Transfer> read_some(std::span<uint8_t> buf) override;
  asio::awaitable<Transfer> write_some(std::span<const uint8_t> buf) override;
  asio::awaitable<boost::system::error_code> shutdown() override;
  void cancel() override;
  void close() override;
  asio::any_io_executor executor() override { return socket_.get_executor(); }
  tcp::socket& socket() { return socket_; }

 private:
  tcp::socket socket_;
};

// Bytes already read (e.g. after a proxy's response head) come out first.
class PrefixedByteStream : public AsyncByteStream {
 public:
  PrefixedByteStream(std::unique_ptr<AsyncByteStream> inner, Bytes prefix)
      : inner_(std::move(inner)), prefix_(std::move(prefix)) {}
  asio::awaitable<Transfer> read_some(std::span<uint8_t> buf) override;
  asio::awaitable<Transfer> write_some(std::span<const uint8_t> buf) override {
    return inner_->write_some(buf);
  }
  asio::awaitable<boost::system::error_code> flush() override { return inner_->flush(); }
  asio::awaitable<boost::system::error_code> shutdown() override { return inner_->shutdown(); }
  void cancel() override { inner_->cancel(); }
  void close() override { inner_->close(); }
  asio::any_io_executor executor() override { return inner_->executor(); }

 private:
  std::unique_ptr<AsyncByteStream> inner_;
  Bytes prefix_;
  size_t at_ = 0;
};

// Writes all of buf; a write that takes no bytes is "failed to write frame to transport".
asio::awaitable<IoResult<void>> write_all(AsyncByteStream& s, std::span<const uint8_t> buf);

// Runs `op` until the deadline; when it passes first, `on_timeout` is called (it must make
// the operation finish, e.g. by cancelling the socket) and timed_out is set.
asio::awaitable<void> run_until(SteadyTime deadline, std::function<void()> on_timeout,
                                std::function<asio::awaitable<void>()> op, bool& timed_out);

// A non-blocking, close-on-exec TCP socket of the local address's family with address and
// port reuse, bound to it (port 0 lets the system choose). Not connected.
IoResult<tcp::socket> create_bound_socket(const asio::any_io_executor& ex,
                                          const tcp::endpoint& local);

// The unspecified address of the remote's family, port 0.
tcp::endpoint unspecified_like(const tcp::endpoint& remote);

// Connects from `local` to `remote` within the deadline; TCP no-delay on. Gives the
// system's error, or "deadline has elapsed".
asio::awaitable<IoResult<tcp::socket>> connect_socket_deadline(const tcp::endpoint& local,
                                                               const tcp::endpoint& remote,
                                                               SteadyTime deadline);

class FramedStream {
 public:
  FramedStream(std::unique_ptr<AsyncByteStream> transport, tcp::endpoint local);
  FramedStream(FramedStream&&) noexcept = default;
  FramedStream& operator=(FramedStream&&) noexcept = default;
  ~FramedStream();

  const tcp::endpoint& local_addr() const { return local_; }
  void set_key(const StreamEncryption::Key& key, uint64_t send_counter = 0,
               uint64_t receive_counter = 0);
  void set_send_timeout(uint64_t ms) { send_timeout_ms_ = ms; }
  AsyncByteStream& transport() { return *transport_; }

  // Next frame; nothing once the stream has ended or has yielded a transport error. With a
  // deadline, a read that is still waiting when it passes gives "deadline has elapsed" and
  // leaves the stream usable (bytes already received stay buffered).
  asio::awaitable<std::optional<IoResult<Bytes>>> next(std::optional<SteadyTime> deadline = {});
  asio::awaitable<IoResult<void>> send(std::span<const uint8_t> payload);
  asio::awaitable<IoResult<void>> send_bytes(std::span<const uint8_t> frame);

 private:
  asio::awaitable<IoResult<void>> write_out();

  std::unique_ptr<AsyncByteStream> transport_;
  tcp::endpoint local_;
  BytesCodec codec_;
  ByteBuffer rbuf_{8192};
  ByteBuffer wbuf_{8192};
  bool eof_ = false;
  bool failed_ = false;
  std::unique_ptr<StreamEncryption> enc_;
  uint64_t send_timeout_ms_ = 0;
};

// No name resolution, one try. Any failure of the socket or the connect is
// "Failed to connect to " + the remote address.
asio::awaitable<IoResult<FramedStream>> framed_stream_connect(const tcp::endpoint& remote,
                                                              std::optional<tcp::endpoint> local,
                                                              uint64_t ms_timeout);
inline asio::awaitable<std::optional<IoResult<Bytes>>> framed_stream_next(FramedStream& s) {
  return s.next();
}
inline asio::awaitable<IoResult<void>> framed_stream_send(FramedStream& s,
                                                          std::span<const uint8_t> payload) {
  return s.send(payload);
}
inline asio::awaitable<IoResult<void>> framed_stream_send_bytes(FramedStream& s,
                                                                std::span<const uint8_t> frame) {
  return s.send_bytes(frame);
}

}  // namespace qzx
