// The websocket kind of a rendezvous Stream.
#include "qzx_common/stream.h"
#include "qzx_common/websocket.h"

namespace qzx {
namespace {

class WebSocketChannel final : public FrameChannel {
 public:
  explicit WebSocketChannel(WebSocketStream s) : stream_(std::move(s)) {}

  // The result has three shapes: an optional holding an error, an optional holding one payload, or
  // an empty optional.
  asio::awaitable<std::optional<IoResult<Bytes>>> next(std::optional<SteadyTime> deadline) override {
    auto r = co_await websocket_stream_next(stream_, deadline);
    if (!r.ok()) co_return std::optional<IoResult<Bytes>>(IoResult<Bytes>(r.error()));
    // An empty inner value is no error, so callers must test the optional before they look at the
    // IoResult inside it.
    if (!*r) co_return std::nullopt;
    co_return std::optional<IoResult<Bytes>>(IoResult<Bytes>(std::move(**r)));
  }

  asio::awaitable<IoResult<void>> send(std::span<const uint8_t> payload) override {
    co_return co_await websocket_stream_send(stream_, payload);
  }

 private:
  WebSocketStream stream_;
};

}  // namespace

// Ownership of the stream moves into the returned channel.
std::unique_ptr<FrameChannel> websocket_frame_channel(WebSocketStream stream) {
  return std::make_unique<WebSocketChannel>(std::move(stream));
}

}  // namespace qzx
