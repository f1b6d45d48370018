// The service side of the IPC endpoint: one live server per endpoint, the socket and pid
// file, an accept loop, and one task per connection.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

#include "ipc_wire/asio.h"
#include "ipc_wire/connection.h"
#include "platform/local_peer.h"

namespace service {

namespace asio = boost::asio;

// Why the server could not start: the error text, and whether the endpoint was refused
// (its folder a link, not a folder or another user's; something planted in the socket's
// place), which the process must not live with.
struct IpcServerFailure {
  std::string text;
  bool refused = false;
};

// Runs the server on the calling event loop; gives back the failure when the listener
// cannot be set up, otherwise never returns.
asio::awaitable<IpcServerFailure> start_ipc_server(std::string postfix);

// Stale-endpoint check, listening socket and its publication (socket, pid file).
asio::awaitable<qzx::IoResult<ipc_wire::LocalAcceptor>> open_ipc_listener(
    const std::string& postfix, bool* refused = nullptr);

// Loop of one connection: receive, hand to the request handler, until the peer goes.
asio::awaitable<void> handle_ipc_connection(ipc_wire::IpcConnection conn, std::string postfix);

// --- helpers, exposed for tests
// Pid file text -> pid: digits only, one leading "+" allowed; anything else is 0.
uint64_t parse_pid_file(std::string_view text);
// Name of a running process as the system reports it (its executable's file name), none
// when there is no such process.
std::optional<std::string> process_name(pid_t pid);
// Who may use the endpoint, by the credentials the kernel recorded at connect time: those
// whose clients trust our socket. A client trusts a socket of root's or of its own user's,
// so a root service serves root and the members of the group that owns the installation
// folder, and any other service its own user alone.
bool peer_allowed(const platform::PeerCredentials& peer, std::optional<gid_t> install_group,
                  uid_t self = ::geteuid());

// Refused connections in log lines: the first of a user is logged, then at most one line
// per interval with the count, so a user looping on connect cannot fill the disk.
class RefusalLog {
 public:
  using Clock = std::chrono::steady_clock;
  explicit RefusalLog(std::string postfix, Clock::duration interval = std::chrono::minutes(1));
  // One refused connection; the line to log now, if any.
  std::optional<std::string> refused(uid_t uid, pid_t pid, Clock::time_point now);
  // The count lines whose interval has passed by `now`.
  std::vector<std::string> due(Clock::time_point now);
  // When the next count line falls due; none while nothing is pending.
  std::optional<Clock::time_point> next_due() const;

 private:
  struct Seen {
    Clock::time_point last_line;
    uint64_t pending = 0;
    pid_t last_pid = 0;
  };
  std::string count_line(uid_t uid, Seen& seen, Clock::time_point now);
  std::string postfix_;
  Clock::duration interval_;
  std::map<uid_t, Seen> seen_;
};
// The installation folder: the folder above the one that holds our executable.
std::filesystem::path installation_folder();
// The group that owns the installation folder; none when it cannot be found.
std::optional<gid_t> installation_group();

}  // namespace service
