// One local stream-socket connection carrying IPC messages, one compact JSON message per
// length-prefixed frame. Owned by exactly one task; dropping it closes the socket.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ipc_wire/asio.h"
#include "ipc_wire/data.h"
#include "qzx_common/bytes_codec.h"
#include "qzx_common/io_error.h"

namespace ipc_wire {

inline constexpr size_t kIpcBufferCapacity = 8192;
inline constexpr size_t kIpcWriteThreshold = 8192;

class IpcConnection {
 public:
  explicit IpcConnection(LocalSocket socket);
  IpcConnection(IpcConnection&&) noexcept = default;
  IpcConnection& operator=(IpcConnection&&) noexcept = default;

  LocalSocket& socket() { return socket_; }
  bool finished() const { return finished_; }

  // Frame level: the next whole frame, or an error ("reset by the peer", "bytes remaining
  // on stream", a read error). With a deadline, "deadline has elapsed" when it passes
  // first; nothing already read is lost.
  asio::awaitable<qzx::IoResult<qzx::Bytes>> receive_frame(
      std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);
  // Appends one frame (flushing a full write buffer first) and writes everything out.
  asio::awaitable<qzx::IoResult<void>> send_frame(std::string_view payload);
  // Writes a message as one compact JSON frame.
  asio::awaitable<qzx::IoResult<void>> send_message(const Data& message);

 private:
  // Writes what the socket takes without waiting: true when all went out; otherwise the
  // socket is full (ec clear) or failed (ec set).
  bool write_now(boost::system::error_code& ec);
  asio::awaitable<qzx::IoResult<void>> flush();

  LocalSocket socket_;
  qzx::BytesCodec codec_;
  qzx::ByteBuffer read_buf_{kIpcBufferCapacity};
  qzx::ByteBuffer write_buf_{kIpcBufferCapacity};
  std::string text_buf_;
  int frames_without_wait_ = 0;
  bool finished_ = false;
};

// Now plus a limit in milliseconds; a deadline that cannot be represented is 30 years on.
std::chrono::steady_clock::time_point deadline_after_ms(uint64_t ms);

// Connects to the endpoint of `postfix` (ipc_path) within the time limit.
asio::awaitable<qzx::IoResult<IpcConnection>> ipc_connect(uint64_t ms, const std::string& postfix);
// Connects to an endpoint path within the time limit. An endpoint that is not a socket
// of root or of this process's user, or whose server runs as another user, is refused
// before anything can be sent.
asio::awaitable<qzx::IoResult<IpcConnection>> ipc_connect_path(uint64_t ms, const std::string& path);

asio::awaitable<qzx::IoResult<void>> ipc_send(IpcConnection& conn, const Data& message);
// A message; no message (a frame that holds no decodable message, the connection stays
// usable); or an error that finishes the connection.
asio::awaitable<qzx::IoResult<std::optional<Data>>> ipc_receive(IpcConnection& conn);
// Same within a time limit; a time-out ("deadline has elapsed") leaves the connection usable.
asio::awaitable<qzx::IoResult<std::optional<Data>>> ipc_receive_timeout(IpcConnection& conn,
                                                                        uint64_t ms);

// Decodes a frame's payload into a message: not UTF-8 or not exactly one message -> none.
std::optional<Data> decode_ipc_frame(std::string_view payload);

}  // namespace ipc_wire
