// What the service does with each message that arrives on its endpoint.
#pragma once

#include "ipc_wire/asio.h"
#include "ipc_wire/connection.h"

namespace service {

namespace asio = boost::asio;

// Does the work of one request and sends its reply, if it has one, on the same
// connection. A Close request ends the process.
asio::awaitable<void> handle_ipc_request(const ipc_wire::Data& message,
                                         ipc_wire::IpcConnection& conn);

}  // namespace service
