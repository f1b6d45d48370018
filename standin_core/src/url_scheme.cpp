// Links between processes: the process of the main window serves a local socket
// (main_start_ipc_url_server), and a process that does not handle links itself (the
// connection manager) hands each link to it (send_url_scheme). The main process's "main"
// streams get every link as "on_url_scheme_received".
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "engine.h"
#include "platform/local_peer.h"
#include "streams.h"

namespace standin {

namespace {

constexpr int kTimeoutMs = 2000;
constexpr size_t kMaxLink = 8192;

std::string env_or(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

// A folder only this user may enter: made when missing, refused when it is a link, someone
// else's, or open to others.
std::optional<std::string> private_folder(const std::string& dir) {
  const mode_t old = ::umask(077);
  const int made = ::mkdir(dir.c_str(), 0700);
  ::umask(old);
  if (made != 0 && errno != EEXIST) return std::string("cannot make ") + dir + ": " + std::strerror(errno);
  struct stat st{};
  if (::lstat(dir.c_str(), &st) != 0) return std::string("cannot read ") + dir + ": " + std::strerror(errno);
  if (!S_ISDIR(st.st_mode)) return dir + " is not a folder";
  if (st.st_uid != ::getuid()) return dir + " belongs to another user";
  if ((st.st_mode & 077) != 0) return dir + " is open to other users";
  return std::nullopt;
}

// KR_STANDIN_URL_SOCKET names the socket (tests); else one per user and application name.
std::string socket_path() {
  const std::string named = env_or("KR_STANDIN_URL_SOCKET", "");
  if (!named.empty()) return named;
  std::string app = env_or("KR_STANDIN_APP_NAME", "Kestrune");
  for (auto& c : app) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return "/tmp/" + app + "-links-" + std::to_string(::getuid()) + "/url_scheme";
}

std::string folder_of(const std::string& path) {
  const size_t cut = path.rfind('/');
  return cut == std::string::npos || cut == 0 ? std::string() : path.substr(0, cut);
}

bool fill_address(const std::string& path, sockaddr_un& addr) {
  addr = {};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// Waits for the descriptor; false once the time is up.
bool wait_for(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return false;
  pollfd p{fd, events, 0};
  return ::poll(&p, 1, static_cast<int>(left.count())) > 0;
}

bool send_all(int fd, const std::string& text, std::chrono::steady_clock::time_point deadline) {
  for (size_t off = 0; off < text.size();) {
    if (!wait_for(fd, POLLOUT, deadline)) return false;
    const ssize_t n = ::send(fd, text.data() + off, text.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

// One line (without its newline), at most kMaxLink bytes; none on a timeout, an early end
// or a longer line.
std::optional<std::string> read_line(int fd, std::chrono::steady_clock::time_point deadline) {
  std::string line;
  char chunk[512];
  while (line.size() <= kMaxLink) {
    if (!wait_for(fd, POLLIN, deadline)) return std::nullopt;
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return std::nullopt;
    line.append(chunk, static_cast<size_t>(n));
    if (const size_t nl = line.find('\n'); nl != std::string::npos) {
      line.resize(nl);
      return line;
    }
  }
  return std::nullopt;
}

// A link as log lines show it: without its query, which may hold a password.
std::string shown(const std::string& link) {
  const size_t q = link.find('?');
  return q == std::string::npos ? link : link.substr(0, q) + "?…";
}

void serve(int client) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
  // Only this user's processes (or root) may hand links to this user's windows.
  const auto who = platform::peer_credentials(client);
  if (!who || (who->uid != ::getuid() && who->uid != 0)) {
    std::fprintf(stderr, "[core] link refused from %s\n",
                 who ? platform::describe_user(who->uid).c_str() : "an unknown peer");
    ::close(client);
    return;
  }
  if (auto link = read_line(client, deadline)) {
    Json e = Json::object();
    e["name"] = "on_url_scheme_received";
    e["url"] = *link;
    const int reached = emit_global("main", dump(e));
    send_all(client, reached > 0 ? "1\n" : "0\n", deadline);
  }
  ::close(client);
}

std::mutex& g_server_mu = *new std::mutex;
std::set<std::string>& g_served = *new std::set<std::string>;

// Starts the server of the socket path once per process; a later call for the same path
// does nothing.
void start_server() {
  std::lock_guard lock(g_server_mu);
  const std::string path = socket_path();
  if (g_served.count(path)) return;
  if (const std::string dir = folder_of(path); !dir.empty() && !std::getenv("KR_STANDIN_URL_SOCKET")) {
    if (auto refused = private_folder(dir)) {
      std::fprintf(stderr, "[core] links are not served: %s\n", refused->c_str());
      return;
    }
  }
  sockaddr_un addr{};
  if (!fill_address(path, addr)) {
    std::fprintf(stderr, "[core] link socket path too long: %s\n", path.c_str());
    return;
  }
  // A socket left by a process that ended goes; a live server keeps its socket.
  struct stat st{};
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      std::fprintf(stderr, "[core] link path exists and is no socket: %s\n", path.c_str());
      return;
    }
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool live = probe >= 0 && ::connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (probe >= 0) ::close(probe);
    if (live) {
      std::fprintf(stderr, "[core] links are served by another main window at %s\n", path.c_str());
      return;
    }
    ::unlink(path.c_str());
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  const mode_t old = ::umask(077);
  const int rc = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::umask(old);
  if (rc != 0 || ::listen(fd, 8) != 0) {
    std::fprintf(stderr, "[core] link socket %s: %s\n", path.c_str(), std::strerror(errno));
    ::close(fd);
    return;
  }
  g_served.insert(path);
  std::thread([fd] {
    for (;;) {
      const int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      std::thread(serve, c).detach();
    }
  }).detach();
}

// Hands the link to the main window's process; the reason when it could not. `nobody` is
// set when no process serves the socket at all.
std::optional<std::string> hand_over(const std::string& link, bool& nobody) {
  nobody = false;
  if (link.empty() || link.size() > kMaxLink || link.find('\n') != std::string::npos) return "not a link";
  const std::string path = socket_path();
  if (auto refused = platform::untrusted_endpoint(path)) return refused;
  sockaddr_un addr{};
  if (!fill_address(path, addr)) return "socket path too long";
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::strerror(errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    nobody = errno == ENOENT || errno == ECONNREFUSED;
    return std::strerror(errno);
  }
  if (auto refused = platform::untrusted_server(fd, path)) return refused;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
  if (!send_all(fd, link + "\n", deadline)) return "send failed";
  const auto reply = read_line(fd, deadline);
  if (!reply) return "no answer";
  if (*reply != "1") return "no main window listens";
  return std::nullopt;
}

// No main window's process takes links: the host program this core runs in is started with
// the link, as a start of the application by a link would be. Only inside the host: the
// core loaded by any other program (tests) starts nothing.
bool start_main_with(const std::string& link) {
  char exe[4096];
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return false;
  exe[n] = '\0';
  const char* base = std::strrchr(exe, '/');
  if (std::strcmp(base ? base + 1 : exe, "kestrune-host") != 0) return false;
  std::string program(exe);
  std::string arg(link);
  char* argv[] = {program.data(), arg.data(), nullptr};
  // The environment is made before the fork: nothing between fork and exec allocates.
  std::string take("KR_LINK_TAKE=1");
  std::vector<char*> envp;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "KR_LINK_TAKE=", 13) != 0) envp.push_back(*e);
  envp.push_back(take.data());
  envp.push_back(nullptr);
  // Twice forked, so the new host is nobody's child here and leaves no zombie behind.
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    ::setsid();
    if (::fork() == 0) {
      ::execve(argv[0], argv, envp.data());
      ::_exit(127);
    }
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void install() {
  handle("main_start_ipc_url_server", [](const Call&) {
    start_server();
    return Answer::of(nullptr);
  });
  handle("send_url_scheme", [](const Call& c) {
    const std::string link = c.text(0);
    // The hand-over may wait for the other process; other calls are not held up by it.
    std::thread([link] {
      bool nobody = false;
      const auto failed = hand_over(link, nobody);
      if (!failed) return;
      if (nobody && start_main_with(link)) {
        std::fprintf(stderr, "[core] no main window took link %s (%s): started one with it\n",
                     shown(link).c_str(), failed->c_str());
        return;
      }
      std::fprintf(stderr, "[core] link %s not handed to the main window: %s\n", shown(link).c_str(),
                   failed->c_str());
    }).detach();
    return Answer::of(nullptr);
  });
}

ModuleRegistration reg("url_scheme", install, 0);

}  // namespace

}  // namespace standin
