// Who is at the other end of a local socket, and whether a local endpoint may be trusted
// with what a client is about to send.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace platform {

// What the kernel recorded of the peer when it connected (or, seen from a client, when
// the server started listening). A process cannot change these afterwards by executing
// another program or handing the descriptor on.
struct PeerCredentials {
  pid_t pid = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;  // supplementary groups
  bool in_group(gid_t group) const;
};

// Credentials of the peer of a connected local socket; none when they cannot be read.
std::optional<PeerCredentials> peer_credentials(int fd);

// A user as log lines and errors name it: "nobody (uid 65534)", or "uid 65534" when the
// user database does not know it.
std::string describe_user(uid_t uid);

// Before a client connects: why the endpoint at `path` must not be used (it is not a
// socket, or its owner is neither root nor this process's user), or none. A path that
// cannot be looked up is left to the connect, which reports the system's error.
std::optional<std::string> untrusted_endpoint(const std::string& path);

// After a client connected to `path`: why the listening side must not be trusted (it
// runs as neither root nor this process's user), or none. This closes the gap between
// the look-up above and the connect.
std::optional<std::string> untrusted_server(int fd, const std::string& path);

// True while a process with that id exists (whoever owns it).
bool process_alive(pid_t pid);

}  // namespace platform
