// Connections to rendezvous servers (direct, through the configured proxy, or as a
// websocket) and the rules by which server address texts are completed and rewritten.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "qzx_common/stream.h"

namespace qzx {

constexpr int kDefaultRendezvousPort = 21116;

// Framed TCP, through the configured proxy when there is one.
asio::awaitable<IoResult<Stream>> connect_tcp(const std::string& target,
                                              std::optional<tcp::endpoint> local,
                                              uint64_t ms_timeout);
// A websocket when websocket_address makes a ws:// or wss:// URL of the target, else TCP.
asio::awaitable<IoResult<Stream>> connect_stream(const std::string& target, uint64_t ms_timeout);
// Provided by the websocket module.
asio::awaitable<IoResult<Stream>> connect_websocket(const std::string& url, uint64_t ms_timeout);

std::string websocket_address(const std::string& address);
std::optional<std::pair<std::string, int32_t>> split_host_port(const std::string& address);
std::string check_port(const std::string& host, int32_t default_port);
std::string increase_port(const std::string& address, int32_t offset);

}  // namespace qzx
