// The service side of the IPC endpoint: one live server per endpoint, the socket and pid
// file, an accept loop, and one task per connection.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>

#include "ipc_wire/asio.h"
#include "ipc_wire/connection.h"
#include "platform/local_peer.h"

namespace service {

namespace asio = boost::asio;

// Why the server could not start: the error text, and whether the IPC folder itself was
// refused (a link, not a folder, another user's), which the process must not live with.
struct IpcServerFailure {
  std::string text;
  bool folder_refused = false;
};

// Runs the server on the calling event loop; gives back the failure when the listener
// cannot be set up, otherwise never returns.
asio::awaitable<IpcServerFailure> start_ipc_server(std::string postfix);

// Stale-endpoint check, listening socket and its publication (socket, pid file).
asio::awaitable<qzx::IoResult<ipc_wire::LocalAcceptor>> open_ipc_listener(
    const std::string& postfix, bool* folder_refused = nullptr);

// Loop of one connection: receive, hand to the request handler, until the peer goes.
asio::awaitable<void> handle_ipc_connection(ipc_wire::IpcConnection conn, std::string postfix);

// --- helpers, exposed for tests
// Pid file text -> pid: digits only, one leading "+" allowed; anything else is 0.
uint64_t parse_pid_file(std::string_view text);
// Name of a running process as the system reports it (its executable's file name), none
// when there is no such process.
std::optional<std::string> process_name(pid_t pid);
// Who may use the endpoint, by the credentials the kernel recorded at connect time: root,
// our own user, and members of the group that owns the installation folder.
bool peer_allowed(const platform::PeerCredentials& peer, std::optional<gid_t> install_group);
// The installation folder: the folder above the one that holds our executable.
std::filesystem::path installation_folder();
// The group that owns the installation folder; none when it cannot be found.
std::optional<gid_t> installation_group();

}  // namespace service
