// Process-wide record of the connections the service serves: their types and their
// control permissions. Nothing in the service fills it yet, but the session code will (and
// tests do); the request handler reports from it.
#pragma once

#include <cstdint>
#include <optional>

namespace service {

struct AuthorizedConnection {
  uint8_t conn_type = 0;
};
void add_authorized_connection(AuthorizedConnection c);
// 64-bit word of 2-bit permission states; remote-modify is bits 22-23.
void add_control_permissions(uint64_t permissions);

// False when any connection has remote modification disabled, true when one has it
// enabled, none when no connection says.
std::optional<bool> remote_modify_permission();
// Authorized connections of the video type (0).
uint64_t video_connection_count();

}  // namespace service
