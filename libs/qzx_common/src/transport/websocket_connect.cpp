// Websocket rendezvous connections. Stand-in until the websocket stream lands; the
// websocket module replaces this file.
#include "qzx_common/socket_client.h"

namespace qzx {

asio::awaitable<IoResult<Stream>> connect_websocket(const std::string& url, uint64_t ms_timeout) {
  (void)ms_timeout;
  co_return IoError::other("websocket transport is not available in this build: " + url);
}

}  // namespace qzx
