#include "ipc/server.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <boost/asio/redirect_error.hpp>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>

#include "ipc/handler.h"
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
  ::unlink(path.c_str());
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

bool peer_allowed(const platform::PeerCredentials& peer, std::optional<gid_t> install_group) {
  if (peer.uid == 0 || peer.uid == ::geteuid()) return true;
  return install_group && peer.in_group(*install_group);
}

asio::awaitable<qzx::IoResult<ipc_wire::LocalAcceptor>> open_ipc_listener(
    const std::string& postfix, bool* folder_refused) {
  std::string refusal;
  const std::string path = qzx::config::ipc_path(postfix, &refusal);
  if (!refusal.empty()) {
    if (folder_refused) *folder_refused = true;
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
  bool folder_refused = false;
  auto opened = co_await open_ipc_listener(postfix, &folder_refused);
  if (!opened) co_return IpcServerFailure{opened.error().to_string(), folder_refused};
  ipc_wire::LocalAcceptor acceptor = std::move(*opened);
  auto executor = co_await asio::this_coro::executor;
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
      LOG_WARN(kTarget, "Refused ipc{} connection from uid {} pid {}", postfix,
               peer ? peer->uid : uid_t(-1), peer ? peer->pid : pid_t(0));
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
