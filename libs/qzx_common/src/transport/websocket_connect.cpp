// Websocket rendezvous connections.
#include "qzx_common/socket_client.h"
#include "qzx_common/websocket.h"

namespace qzx {

// Connects and wraps the websocket as a Stream; a connect error is passed on unchanged and no
// Stream is made.
asio::awaitable<IoResult<Stream>> connect_websocket(const std::string& url, uint64_t ms_timeout) {
  auto ws = co_await websocket_stream_connect(url, ms_timeout);
  if (!ws.ok()) co_return ws.error();
  co_return Stream(websocket_frame_channel(std::move(*ws)));
}

}  // namespace qzx
