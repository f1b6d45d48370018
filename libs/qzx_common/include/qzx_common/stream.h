// The rendezvous connection: a framed TCP stream or a websocket, one envelope per frame.
#pragma once

#include <memory>
#include <optional>
#include <variant>

#include "qzx_common/rendezvous.h"
#include "qzx_common/tcp.h"

namespace qzx {

// A connection that carries whole frames by itself (the websocket kind implements it).
class FrameChannel {
 public:
  virtual ~FrameChannel() = default;
  // As FramedStream::next: nothing at the end, a time-out error when the deadline passes.
  virtual asio::awaitable<std::optional<IoResult<Bytes>>> next(
      std::optional<SteadyTime> deadline) = 0;
  // Seals the payload when a key is set, then sends it as one message.
  virtual asio::awaitable<IoResult<void>> send(std::span<const uint8_t> payload) = 0;
};

class Stream {
 public:
  explicit Stream(FramedStream tcp) : v_(std::move(tcp)) {}
  explicit Stream(std::unique_ptr<FrameChannel> websocket) : v_(std::move(websocket)) {}

  bool is_tcp() const { return v_.index() == 0; }
  FramedStream* tcp() { return std::get_if<FramedStream>(&v_); }
  FrameChannel* websocket() {
    auto* p = std::get_if<std::unique_ptr<FrameChannel>>(&v_);
    return p ? p->get() : nullptr;
  }

  asio::awaitable<std::optional<IoResult<Bytes>>> next_frame(std::optional<SteadyTime> deadline);
  asio::awaitable<IoResult<void>> send_frame(std::span<const uint8_t> payload);

 private:
  std::variant<FramedStream, std::unique_ptr<FrameChannel>> v_;
};

constexpr uint64_t kDefaultStreamTimeoutMs = 18000;

asio::awaitable<IoResult<void>> stream_send(Stream& stream,
                                            const rendezvous::RendezvousEnvelope& envelope);
// Waits for the next envelope, passing over one that holds member 25 (at most two reads,
// each with its own deadline). Every failure shows as no message.
asio::awaitable<std::optional<rendezvous::RendezvousEnvelope>> stream_next_timeout(
    Stream& stream, std::optional<uint64_t> ms_timeout = {});

}  // namespace qzx
