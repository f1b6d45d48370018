/*
 * Decides whether a local socket endpoint belongs to root or the effective user, from two sides:
 * untrusted_endpoint looks at the socket file by path, and untrusted_server asks the kernel who is
 * at the other end of a connected descriptor. Both return a refusal text, or nullopt for no
 * objection.
 */
#include "platform/local_peer.h"

#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#ifndef SO_PEERGROUPS
#define SO_PEERGROUPS 59
#endif

namespace platform {
namespace {

bool trusted_owner(uid_t uid) { return uid == 0 || uid == ::geteuid(); }

std::string not_trusted(const std::string& path, const std::string& what, uid_t uid) {
  return "refused endpoint " + path + ": " + what + " " + describe_user(uid) +
         ", neither root nor this user";
}

}  // namespace

bool PeerCredentials::in_group(gid_t group) const {
  return gid == group || std::find(groups.begin(), groups.end(), group) != groups.end();
}

std::optional<PeerCredentials> peer_credentials(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred)
    return std::nullopt;
  PeerCredentials out;
  out.pid = cred.pid;
  out.uid = cred.uid;
  out.gid = cred.gid;
  // The kernel says how much room the list needs when the first guess is too small.
  std::vector<gid_t> groups(64);
  // With 100 groups the 64 entries (256 bytes) are too few: ERANGE comes with size 400, and the
  // retry has room for 101. Four tries bound the loop if the list keeps growing.
  for (int tries = 0; tries < 4; ++tries) {
    socklen_t size = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &size) == 0) {
      // Cut to the real count, or the leftover zeros would count as membership of group 0.
      groups.resize(size / sizeof(gid_t));
      out.groups = std::move(groups);
      return out;
    }
    if (errno != ERANGE) break;
    groups.resize(size / sizeof(gid_t) + 1);
  }
  // Without the list only the primary group counts: membership is never assumed.
  return out;
}

std::string describe_user(uid_t uid) {
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  const std::string id = "uid " + std::to_string(uid);
  if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) != 0 || !found || !found->pw_name ||
      !*found->pw_name)
    return id;
  return std::string(found->pw_name) + " (" + id + ")";
}

std::optional<std::string> untrusted_endpoint(const std::string& path) {
  struct stat st{};
  // lstat judges a link itself, so a link to a socket is refused. A path that cannot be read gives
  // no objection, which does not prove that a socket exists.
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  if (!S_ISSOCK(st.st_mode)) return "refused endpoint " + path + ": not a socket";
  if (!trusted_owner(st.st_uid)) return not_trusted(path, "owned by", st.st_uid);
  return std::nullopt;
}

std::optional<std::string> untrusted_server(int fd, const std::string& path) {
  auto peer = peer_credentials(fd);
  if (!peer) return "refused endpoint " + path + ": its server cannot be identified";
  if (!trusted_owner(peer->uid)) return not_trusted(path, "served by", peer->uid);
  return std::nullopt;
}

bool process_alive(pid_t pid) {
  // Zero and negative numbers address process groups in kill. Signal 0 sends nothing; EPERM still
  // proves that the process exists.
  if (pid <= 0) return false;
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

}  // namespace platform
