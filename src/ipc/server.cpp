#include "ipc/server.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <fmt/format.h>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>

#include "ipc/handler.h"
#include "platform/folders.h"
#include "platform/local_peer.h"
#include "qzx_common/config/config.h"
#include "qzx_common/log.h"

namespace service {
namespace {

constexpr const char* kTarget = "libkestrune::ipc";
constexpr int kBacklog = 1024;

// Anyone may plant files in the shared folder: only a regular file is read (a FIFO must
// not block the start, a device must not feed it forever), and never past a pid's length.
std::string read_pid_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return {};
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return {};
  }
  std::string text;
  char buf[256];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0 || text.size() > 64) break;  // what was read so far counts
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

// Unlinks and recreates the pid file so that a planted file or link is never written
// through; the content is our pid in decimal, nothing else.
void write_pid_file(const std::string& path) {
  platform::remove_entry(path);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return;
  ::fchmod(fd, 0644);
  std::string pid = std::to_string(::getpid());
  ssize_t w = ::write(fd, pid.data(), pid.size());
  (void)w;
  ::close(fd);
}

std::optional<std::filesystem::path> exe_of(pid_t pid) {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  if (ec) return std::nullopt;
  return p;
}

qzx::IoResult<ipc_wire::LocalAcceptor> os_error(int e) {
  return qzx::IoResult<ipc_wire::LocalAcceptor>(
      qzx::IoError::os(std::error_code(e, std::generic_category())));
}

// Why the path cannot be a socket address (0 when it can).
int unusable_socket_path(const std::string& path) {
  if (path.find('\0') != std::string::npos) return EINVAL;
  if (path.size() >= sizeof(sockaddr_un{}.sun_path)) return ENAMETOOLONG;
  return 0;
}

qzx::IoResult<ipc_wire::LocalAcceptor> make_listener(asio::any_io_executor executor,
                                                     const std::string& path) {
  using R = qzx::IoResult<ipc_wire::LocalAcceptor>;
  auto sys = os_error;
  sockaddr_un addr{};
  if (int e = unusable_socket_path(path)) return sys(e);
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return sys(errno);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd, kBacklog) != 0) {
    int e = errno;
    ::close(fd);
    return sys(e);
  }
  ipc_wire::LocalAcceptor acceptor(executor);
  boost::system::error_code ec;
  acceptor.assign(asio::local::stream_protocol(), fd, ec);
  if (ec) {
    ::close(fd);
    return R(qzx::IoError::os(ec));
  }
  return R(std::move(acceptor));
}

// What stands in the socket's place when it is not a socket of ours (or of root's):
// another user may create anything in the shared folder before we start.
std::optional<std::string> planted_entry(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  const uid_t me = ::geteuid();
  if (S_ISSOCK(st.st_mode) && (st.st_uid == me || st.st_uid == 0)) return std::nullopt;
  return platform::describe_entry(st);
}

// A root service removes a planted entry (a folder with what it holds, never following a
// link) and goes on; any other service refuses to start beside it. Gives the refusal.
std::optional<std::string> clear_planted_entry(const std::string& path) {
  auto planted = planted_entry(path);
  if (!planted) return std::nullopt;
  if (::geteuid() != 0) return "it is " + *planted;
  if (auto ec = platform::remove_entry(path))
    return "it is " + *planted + " and cannot be removed: " + ec.message();
  LOG_WARN(kTarget, "Removed {} planted at {}", *planted, path);
  return std::nullopt;
}

// The refusal lines of the accept loop, with a timer for the counts nobody else flushes.
class RefusalFlusher {
 public:
  RefusalFlusher(asio::any_io_executor executor, const std::string& postfix)
      : state_(std::make_shared<State>(executor, postfix)) {}
  ~RefusalFlusher() { state_->timer.cancel(); }

  void refused(uid_t uid, pid_t pid) {
    if (auto line = state_->log.refused(uid, pid, RefusalLog::Clock::now()))
      LOG_WARN(kTarget, "{}", *line);
    arm(state_);
  }

 private:
  struct State {
    State(asio::any_io_executor executor, const std::string& postfix)
        : timer(executor), log(postfix) {}
    asio::steady_timer timer;
    RefusalLog log;
    bool armed = false;
  };
  static void arm(const std::shared_ptr<State>& state) {
    if (state->armed) return;
    auto next = state->log.next_due();
    if (!next) return;
    state->armed = true;
    state->timer.expires_at(*next);
    state->timer.async_wait([state](const boost::system::error_code& ec) {
      state->armed = false;
      if (ec) return;
      for (const auto& line : state->log.due(RefusalLog::Clock::now()))
        LOG_WARN(kTarget, "{}", line);
      arm(state);
    });
  }
  std::shared_ptr<State> state_;
};

}  // namespace

uint64_t parse_pid_file(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return 0;
  uint64_t value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size()) return 0;
  return value;
}

std::optional<std::string> process_name(pid_t pid) {
  if (auto exe = exe_of(pid)) return exe->filename().string();
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  if (!comm) return std::nullopt;
  std::string name;
  std::getline(comm, name);
  return name;
}

std::filesystem::path installation_folder() {
  auto exe = exe_of(::getpid());
  if (!exe) return {};
  return exe->parent_path().parent_path();
}

std::optional<gid_t> installation_group() {
  const auto install = installation_folder();
  struct stat st{};
  if (install.empty() || ::stat(install.c_str(), &st) != 0) return std::nullopt;
  return st.st_gid;
}

bool peer_allowed(const platform::PeerCredentials& peer, std::optional<gid_t> install_group,
                  uid_t self) {
  if (peer.uid == self) return true;
  return self == 0 && install_group && peer.in_group(*install_group);
}

RefusalLog::RefusalLog(std::string postfix, Clock::duration interval)
    : postfix_(std::move(postfix)), interval_(interval) {}

std::string RefusalLog::count_line(uid_t uid, Seen& seen, Clock::time_point now) {
  std::string line = fmt::format("Refused {} more ipc{} connections from uid {} (last pid {})",
                                 seen.pending, postfix_, uid, seen.last_pid);
  seen.pending = 0;
  seen.last_line = now;
  return line;
}

std::optional<std::string> RefusalLog::refused(uid_t uid, pid_t pid, Clock::time_point now) {
  auto [it, first] = seen_.try_emplace(uid, Seen{now, 0, pid});
  if (first) return fmt::format("Refused ipc{} connection from uid {} pid {}", postfix_, uid, pid);
  Seen& seen = it->second;
  ++seen.pending;
  seen.last_pid = pid;
  if (now - seen.last_line < interval_) return std::nullopt;
  return count_line(uid, seen, now);
}

std::vector<std::string> RefusalLog::due(Clock::time_point now) {
  std::vector<std::string> lines;
  for (auto it = seen_.begin(); it != seen_.end();) {
    Seen& seen = it->second;
    if (now - seen.last_line < interval_) {
      ++it;
    } else if (seen.pending > 0) {
      lines.push_back(count_line(it->first, seen, now));
      ++it;
    } else {
      // Quiet for a whole interval: the next refusal of this user is a first one again.
      it = seen_.erase(it);
    }
  }
  return lines;
}

std::optional<RefusalLog::Clock::time_point> RefusalLog::next_due() const {
  std::optional<Clock::time_point> next;
  for (const auto& [uid, seen] : seen_)
    if (seen.pending > 0 && (!next || seen.last_line + interval_ < *next))
      next = seen.last_line + interval_;
  return next;
}

asio::awaitable<qzx::IoResult<ipc_wire::LocalAcceptor>> open_ipc_listener(
    const std::string& postfix, bool* refused) {
  std::string refusal;
  const std::string path = qzx::config::ipc_path(postfix, &refusal);
  if (!refusal.empty()) {
    if (refused) *refused = true;
    const std::string intended = "/tmp/" + qzx::config::app_name() + "/ipc" + postfix;
    LOG_ERROR(kTarget, "Failed to start ipc{} server at path {}: {}", postfix, intended, refusal);
    co_return qzx::IoResult<ipc_wire::LocalAcceptor>(qzx::IoError::other(refusal));
  }
  // Checked before anything is removed: the text before a NUL names another file.
  if (int e = unusable_socket_path(path)) {
    auto failure = os_error(e);
    LOG_ERROR(kTarget, "Failed to start ipc{} server at path {}: {}", postfix, path,
              failure.error().to_string());
    co_return failure;
  }
  const std::string pid_path = path + ".pid";
  auto refuse_planted = [&](const std::string& why) {
    if (refused) *refused = true;
    LOG_ERROR(kTarget, "Refused IPC endpoint {}: {}", path, why);
    return qzx::IoResult<ipc_wire::LocalAcceptor>(
        qzx::IoError::other("refused IPC endpoint " + path + ": " + why));
  };
  if (auto why = clear_planted_entry(path)) co_return refuse_planted(*why);

  bool live = false;
  const uint64_t pid = parse_pid_file(read_pid_file(pid_path));
  if (pid != 0 && pid <= static_cast<uint64_t>(std::numeric_limits<pid_t>::max())) {
    auto other = process_name(static_cast<pid_t>(pid));
    auto self = process_name(::getpid());
    if (other && self && *other == *self) {
      auto probe = co_await ipc_wire::ipc_connect_path(1000, path);
      live = probe.ok();
    }
  }
  if (!live) ::unlink(path.c_str());

  auto listener = make_listener(co_await asio::this_coro::executor, path);
  // Something planted between the check above and the bind.
  if (!listener && planted_entry(path)) {
    if (auto why = clear_planted_entry(path)) co_return refuse_planted(*why);
    listener = make_listener(co_await asio::this_coro::executor, path);
  }
  if (!listener) {
    LOG_ERROR(kTarget, "Failed to start ipc{} server at path {}: {}", postfix, path,
              listener.error().to_string());
    co_return listener;
  }
  LOG_INFO(kTarget, "Started ipc{} server at path: {}", postfix, path);
  ::chmod(path.c_str(), 0777);
  write_pid_file(pid_path);
  co_return listener;
}

asio::awaitable<IpcServerFailure> start_ipc_server(std::string postfix) {
  bool refused = false;
  auto opened = co_await open_ipc_listener(postfix, &refused);
  if (!opened) co_return IpcServerFailure{opened.error().to_string(), refused};
  ipc_wire::LocalAcceptor acceptor = std::move(*opened);
  auto executor = co_await asio::this_coro::executor;
  RefusalFlusher refusals(executor, postfix);
  for (;;) {
    boost::system::error_code ec;
    ipc_wire::LocalSocket socket =
        co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      LOG_ERROR(kTarget, "Couldn't get client: {} (os error {})", ec.message(), ec.value());
      // Out of descriptors and the like: pause briefly instead of spinning on the error.
      asio::steady_timer pause(executor, std::chrono::milliseconds(10));
      co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      continue;
    }
    ::fcntl(socket.native_handle(), F_SETFD, FD_CLOEXEC);
    // Judged by what the kernel recorded at connect time: the peer's process may have
    // executed another program since, or handed the descriptor to a child.
    auto peer = platform::peer_credentials(socket.native_handle());
    if (!peer || !peer_allowed(*peer, installation_group())) {
      refusals.refused(peer ? peer->uid : uid_t(-1), peer ? peer->pid : pid_t(0));
      continue;
    }
    asio::co_spawn(executor,
                   handle_ipc_connection(ipc_wire::IpcConnection(std::move(socket)), postfix),
                   asio::detached);
  }
}

asio::awaitable<void> handle_ipc_connection(ipc_wire::IpcConnection conn, std::string postfix) {
  for (;;) {
    // The frame is awaited here and decoded in place: one coroutine less per request.
    auto frame = co_await conn.receive_frame();
    if (!frame) {
      LOG_TRACE(kTarget, "ipc '{}' connection closed: {}", postfix, frame.error().to_string());
      co_return;
    }
    const auto& bytes = *frame;
    auto decoded =
        ipc_wire::decode_ipc_frame({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
    if (!decoded) continue;
    const ipc_wire::Data message = std::move(*decoded);
    co_await handle_ipc_request(message, conn);
  }
}

}  // namespace service
