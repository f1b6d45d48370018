// A rendezvous connection over a websocket: one frame per binary message (no length
// header), optional frame encryption, and a connect that picks the TLS stack and the
// certificate mode by trying them in a fixed order and remembering what worked.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "qzx_common/bytes_codec.h"
#include "qzx_common/io_error.h"

namespace qzx {

class FrameChannel;

namespace websocket_detail {
struct Connection;
}

class WebSocketStream {
 public:
  WebSocketStream(std::unique_ptr<websocket_detail::Connection> conn,
                  boost::asio::ip::tcp::endpoint peer, uint64_t send_timeout_ms);
  WebSocketStream(WebSocketStream&&) noexcept;
  WebSocketStream& operator=(WebSocketStream&&) noexcept;
  ~WebSocketStream();

  const boost::asio::ip::tcp::endpoint& peer_address() const { return peer_; }
  uint64_t send_timeout_ms() const { return send_timeout_ms_; }
  // Nothing in the service sets a key; tests do.
  void set_key(const StreamEncryption::Key& key);
  bool has_key() const { return encryption_ != nullptr; }

 private:
  friend boost::asio::awaitable<IoResult<std::optional<Bytes>>> websocket_stream_next(
      WebSocketStream&, std::optional<std::chrono::steady_clock::time_point>);
  friend boost::asio::awaitable<IoResult<void>> websocket_stream_send(WebSocketStream&,
                                                                      std::span<const uint8_t>);
  friend boost::asio::awaitable<IoResult<void>> websocket_stream_send_bytes(
      WebSocketStream&, std::span<const uint8_t>);

  std::unique_ptr<websocket_detail::Connection> conn_;
  std::unique_ptr<StreamEncryption> encryption_;
  boost::asio::ip::tcp::endpoint peer_;
  uint64_t send_timeout_ms_ = 0;
  bool ended_ = false;
};

// url: "ws://" or "wss://"; ms_timeout limits each attempt and, when not 0, each send.
boost::asio::awaitable<IoResult<WebSocketStream>> websocket_stream_connect(std::string url,
                                                                            uint64_t ms_timeout);

// The next frame; none when the websocket has ended (close message or end of connection).
// With a deadline, a read still waiting when it passes gives "deadline has elapsed" and
// ends the stream (a websocket read cannot be abandoned halfway).
boost::asio::awaitable<IoResult<std::optional<Bytes>>> websocket_stream_next(
    WebSocketStream& s, std::optional<std::chrono::steady_clock::time_point> deadline = {});

// Seals the payload when a key is set, then sends it as one binary message.
boost::asio::awaitable<IoResult<void>> websocket_stream_send(WebSocketStream& s,
                                                             std::span<const uint8_t> payload);
boost::asio::awaitable<IoResult<void>> websocket_stream_send_bytes(WebSocketStream& s,
                                                                   std::span<const uint8_t> frame);

// The websocket as the frame channel of a rendezvous Stream.
std::unique_ptr<FrameChannel> websocket_frame_channel(WebSocketStream stream);

}  // namespace qzx
