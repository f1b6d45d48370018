// What the service does with each message that arrives on its endpoint.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "ipc_wire/asio.h"
#include "ipc_wire/connection.h"

namespace service {

namespace asio = boost::asio;

// Does the work of one request and sends its reply, if it has one, on the same
// connection. A Close request ends the process.
asio::awaitable<void> handle_ipc_request(const ipc_wire::Data& message,
                                         ipc_wire::IpcConnection& conn);

// Largest latency recorded by the latency test; 0 when none was.
int64_t online_state();
// True when the application name is not the product's default "Kestrune".
bool is_custom_client();
// Lower-case hex in groups of four, one space between groups.
std::string key_fingerprint(std::span<const uint8_t> public_key);
// A local option; the two punch options read "N" when unset, unless the rendezvous
// server in use belongs to the product's public service.
std::string punch_option_default(const std::string& name);
// Waits on the event loop, so other connections are served meanwhile.
asio::awaitable<void> sleep_secs(float seconds);
// The product's public service domain (a build setting).
std::string public_service_domain();

// Process-wide state that the handler reports; nothing in the service fills it yet, but
// the session code will (and tests do).
struct AuthorizedConnection {
  uint8_t conn_type = 0;
};
void add_authorized_connection(AuthorizedConnection c);
// 64-bit word of 2-bit permission states; remote-modify is bits 22-23.
void add_control_permissions(uint64_t permissions);

// Exit status of the Close request (-1 as the system reports it).
inline constexpr int kCloseExitStatus = 255;

}  // namespace service
