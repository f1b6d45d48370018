// Asks the product's main program (the endpoint with the empty postfix) for its proxy
// settings and websocket option, adopts them into the store and returns them.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "ipc_wire/asio.h"
#include "qzx_common/config/records.h"

namespace service {

namespace asio = boost::asio;

using SocksWsResult = std::pair<std::optional<qzx::config::Socks5Server>, std::string>;

// Never fails: without a usable answer the service's own stored values are returned and
// nothing is stored.
asio::awaitable<SocksWsResult> fetch_socks_ws();

}  // namespace service
