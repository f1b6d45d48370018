/*
 * Finds loopback ports and runs daemons on them, taking a daemon as ready only when /proc shows
 * that its own process holds the port. A port is picked by binding and letting go, so another
 * process can grab it before the daemon does. Starting therefore polls for ownership, and the
 * retry helper goes round again with a new port when that fails. The proxy at the end is built on
 * that helper.
 */
#include "daemons.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

extern char** environ;

namespace testing_support {

namespace {

// The address is zeroed, so the bind asks for port 0 and the kernel picks a free one, which
// getsockname then reads back. Nothing here listens. On failure the result is -1 and the port is 0
// once a socket existed.
int bound(int family, int type, unsigned short* port) {
  int fd = ::socket(family, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int rc;
  if (family == AF_INET6) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    rc = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    *port = ntohs(a.sin6_port);
  } else {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    rc = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    *port = ntohs(a.sin_port);
  }
  if (rc != 0) {
    ::close(fd);
    *port = 0;
    return -1;
  }
  return fd;
}

// Socket inodes bound to the local port in that process's network namespace.
std::set<std::string> port_inodes(pid_t pid, unsigned short port, Proto proto) {
  std::set<std::string> out;
  const std::string base = "/proc/" + std::to_string(pid) + "/net/";
  // Both tables are read because a daemon may serve the port through an IPv6 socket, which is
  // listed only in the second.
  for (const char* table : proto == Proto::Tcp ? std::vector<const char*>{"tcp", "tcp6"}
                                               : std::vector<const char*>{"udp", "udp6"}) {
    std::ifstream in(base + table);
    std::string line;
    std::getline(in, line);  // heading
    while (std::getline(in, line)) {
      std::istringstream row(line);
      std::string sl, local, remote, state, queues, timer, retr, uid, timeout, inode;
      row >> sl >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode;
      // The local column is a hex address and port: in 0100007F:1F90 the part after the colon is
      // 0x1F90, port 8080.
      auto colon = local.rfind(':');
      if (colon == std::string::npos) continue;
      if (std::stoul(local.substr(colon + 1), nullptr, 16) != port) continue;
      if (proto == Proto::Tcp && state != "0A") continue;  // listening
      out.insert(inode);
    }
  }
  return out;
}

// Gives the process itself and its direct children, not grandchildren, by reading the parent id of
// each numeric entry in /proc.
std::vector<pid_t> with_children(pid_t pid) {
  std::vector<pid_t> out{pid};
  DIR* d = ::opendir("/proc");
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    pid_t p = pid_t(std::atoi(e->d_name));
    if (p <= 0) continue;
    std::ifstream stat("/proc/" + std::to_string(p) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    // The command name stands in parentheses and may itself hold spaces or a closing one, so
    // fields are counted from the last.
    auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 1));
    std::string state;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == pid) out.push_back(p);
  }
  ::closedir(d);
  return out;
}

}  // namespace

// The descriptor stays open without a listen call, so connections are refused while the port
// remains taken.
ClosedPort::ClosedPort(bool ipv6) { fd_ = bound(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, &port_); }
ClosedPort::~ClosedPort() {
  if (fd_ >= 0) ::close(fd_);
}

unsigned short free_tcp_port() {
  unsigned short port = 0;
  int fd = bound(AF_INET, SOCK_STREAM, &port);
  if (fd >= 0) ::close(fd);
  return port;
}

unsigned short free_udp6_port() {
  unsigned short port = 0;
  int fd = bound(AF_INET6, SOCK_DGRAM, &port);
  if (fd >= 0) ::close(fd);
  return port;
}

// Joins two views of /proc: the inodes bound to the port, and the descriptors of the process and
// its children. A port held by an unrelated process gives inodes but no matching descriptor, hence
// false.
bool holds_port(pid_t pid, unsigned short port, Proto proto) {
  auto inodes = port_inodes(pid, port, proto);
  if (inodes.empty()) return false;
  for (pid_t p : with_children(pid)) {
    const std::string fds = "/proc/" + std::to_string(p) + "/fd";
    DIR* d = ::opendir(fds.c_str());
    if (!d) continue;
    bool found = false;
    while (dirent* e = ::readdir(d)) {
      char target[64];
      auto n = ::readlink((fds + "/" + e->d_name).c_str(), target, sizeof target - 1);
      if (n <= 0) continue;
      target[n] = '\0';
      std::string t(target);
      // The link reads like socket:[12345]: 14 characters, so 8 are skipped and 14 - 9 = 5 are
      // kept, the bare inode.
      if (t.rfind("socket:[", 0) == 0 && inodes.count(t.substr(8, t.size() - 9))) {
        found = true;
        break;
      }
    }
    ::closedir(d);
    if (found) return true;
  }
  return false;
}

Daemon::~Daemon() { stop(); }

bool Daemon::start(const std::vector<std::string>& argv, unsigned short port, const std::string& log,
                   Proto proto) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Appending keeps the output of earlier attempts when a start is retried with the same log.
  // Standard output must be opened before the next action copies it to standard error.
  posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  int rc = posix_spawnp(&pid_, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) {
    pid_ = -1;
    return false;
  }
  // Wide: the machine may be busy; a clash with another server ends the daemon early.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < until) {
    int status;
    // This also reaps the child. Clearing the id then keeps a later stop from signalling a process
    // that reused it.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    if (holds_port(pid_, port, proto)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  stop();
  return false;
}

void Daemon::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  // Five seconds to end on TERM; after that KILL, and a blocking wait so that no zombie is left.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < until) {
    int status;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid_, SIGKILL);
  int status;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

// Arguments are built anew for each of up to eight attempts, since the port is part of them. UDP
// ports are picked on the IPv6 loopback.
unsigned short start_on_free_port(Daemon& d, const std::string& log,
                                  const std::function<std::vector<std::string>(unsigned short)>& make_args,
                                  Proto proto) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    unsigned short port = proto == Proto::Tcp ? free_tcp_port() : free_udp6_port();
    if (port != 0 && d.start(make_args(port), port, log, proto)) return port;
  }
  return 0;
}

// The configuration is rewritten with each attempted port. The -d flag keeps tinyproxy in the
// foreground, so the spawned process stays the one being watched. If no attempt succeeds the port
// is 0.
Tinyproxy::Tinyproxy(const TinyproxyOptions& options) {
  port_ = start_on_free_port(daemon_, (dir_.path() / "tinyproxy.out").string(), [&](unsigned short port) {
    std::string conf = "User nobody\nGroup nogroup\nPort " + std::to_string(port) +
                       "\nListen 127.0.0.1\nTimeout 30\nLogLevel Info\nMaxClients 50\n"
                       "Allow 127.0.0.1\nDisableViaHeader Yes\n";
    if (!options.user.empty()) conf += "BasicAuth " + options.user + " " + options.password + "\n";
    for (int p : options.connect_ports) conf += "ConnectPort " + std::to_string(p) + "\n";
    write_file(dir_.path() / "tinyproxy.conf", conf);
    return std::vector<std::string>{"tinyproxy", "-d", "-c", (dir_.path() / "tinyproxy.conf").string()};
  });
}

std::string Tinyproxy::log() const { return read_file(dir_.path() / "tinyproxy.out"); }

}  // namespace testing_support
