// HTTPS proxies: CONNECT inside TLS. Stand-in until the TLS stacks and their caches land;
// the TLS module replaces this file with the real fallback order.
#include "qzx_common/proxy.h"

namespace qzx::proxy {

asio::awaitable<IoResult<std::unique_ptr<AsyncByteStream>>> https_proxy_connect(
    tcp::socket conn, const HttpsTunnelRequest& request) {
  (void)request;
  boost::system::error_code ec;
  conn.close(ec);
  co_return IoError::other("HTTPS proxies are not supported in this build");
}

}  // namespace qzx::proxy
