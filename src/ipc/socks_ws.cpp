/*
 * Sends one request over a fresh IPC connection and waits for the matching reply. Each step is
 * nested in the success of the one before, so a failure at any point falls through to the stored
 * values at the end.
 */
#include "ipc/socks_ws.h"

#include "ipc_wire/connection.h"
#include "qzx_common/config/config.h"
#include "qzx_common/config/option_keys.h"

namespace service {

namespace keys = qzx::config::keys;

asio::awaitable<SocksWsResult> fetch_socks_ws() {
  {
    const std::string main_program_postfix;
    auto conn = co_await ipc_wire::ipc_connect(1000, main_program_postfix);
    if (conn) {
      const ipc_wire::Data request(ipc_wire::data::SocksWs{});
      auto sent = co_await ipc_wire::ipc_send(*conn, request);
      if (sent) {
        auto reply = co_await ipc_wire::ipc_receive_timeout(*conn, 1000);
        // The receive itself can fail, and one that succeeds can still carry no message.
        if (reply && *reply) {
          if (auto* socks_ws = std::get_if<ipc_wire::data::SocksWs>(&**reply);
              socks_ws && socks_ws->value) {
            SocksWsResult result{socks_ws->value->socks, socks_ws->value->allow_websocket};
            qzx::config::set_socks(result.first);
            qzx::config::set_option(keys::kAllowWebsocket, result.second);
            co_return result;
          }
        }
      }
    }
  }
  auto socks = qzx::config::get_socks();
  auto ws = qzx::config::get_option(keys::kAllowWebsocket);
  co_return SocksWsResult{std::move(socks), std::move(ws)};
}

}  // namespace service
