// The service side of the IPC endpoint: one live server per endpoint, the socket and pid
// file, an accept loop, and one task per connection.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>

#include "ipc/asio.h"
#include "ipc/connection.h"

namespace service {

// Runs the server on the calling event loop; gives back the error text when the listener
// cannot be set up, otherwise never returns.
asio::awaitable<std::string> start_ipc_server(std::string postfix);

// Stale-endpoint check, listening socket and its publication (socket, pid file).
asio::awaitable<qzx::IoResult<LocalAcceptor>> open_ipc_listener(const std::string& postfix);

// Loop of one connection: receive, hand to the request handler, until the peer goes.
asio::awaitable<void> handle_ipc_connection(IpcConnection conn, std::string postfix);

// --- helpers, exposed for tests
// Pid file text -> pid: digits only, one leading "+" allowed; anything else is 0.
uint64_t parse_pid_file(std::string_view text);
// Name of a running process as the system reports it (its executable's file name), none
// when there is no such process.
std::optional<std::string> process_name(pid_t pid);
// Who may use the endpoint: our own user, root, and programs installed beside us.
bool peer_allowed(uid_t uid, pid_t pid);
// The installation folder: the folder above the one that holds our executable.
std::filesystem::path installation_folder();

}  // namespace service
