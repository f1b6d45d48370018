// Client and launcher helpers for the black-box tests of the built service: the frame
// layout of its endpoint, a raw Unix-socket client, and a copy of the program started
// with HOME in a temporary folder and, where allowed, in a network namespace of its own.
#pragma once

#include <poll.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/local_peer.h"
#include "test_support.h"

namespace testing_support {

inline std::string base64(const std::string& text) {
  std::string out(sodium_base64_ENCODED_LEN(text.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()),
                    text.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

// The payload behind the shortest length header: the low two bits of the first byte give
// the header's extra bytes, the rest the length (little-endian).
inline std::string frame(const std::string& payload) {
  const size_t n = payload.size();
  uint32_t v;
  size_t h;
  if (n <= 63) { v = uint32_t(n) << 2; h = 1; }
  else if (n <= 16383) { v = (uint32_t(n) << 2) | 1; h = 2; }
  else if (n <= 4194303) { v = (uint32_t(n) << 2) | 2; h = 3; }
  else { v = (uint32_t(n) << 2) | 3; h = 4; }
  std::string out;
  for (size_t i = 0; i < h; ++i) out += char(v >> (8 * i));
  return out + payload;
}

// Takes one whole frame's payload off the front of the buffer, if it holds one.
inline std::optional<std::string> take_frame(std::string& buf) {
  if (buf.empty()) return std::nullopt;
  size_t hl = (uint8_t(buf[0]) & 3) + 1;
  if (buf.size() < hl) return std::nullopt;
  uint32_t v = 0;
  for (size_t i = 0; i < hl; ++i) v |= uint32_t(uint8_t(buf[i])) << (8 * i);
  size_t len = v >> 2;
  if (buf.size() < hl + len) return std::nullopt;
  std::string out = buf.substr(hl, len);
  buf.erase(0, hl + len);
  return out;
}

// The next frame's payload, or none within the limit (or when the peer closed); bytes
// read past that frame stay in the buffer for the next call.
inline std::optional<std::string> read_frame(int fd, std::string& buf, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (auto out = take_frame(buf)) return out;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, int(left)) <= 0) continue;
    char tmp[65536];
    auto n = ::recv(fd, tmp, sizeof tmp, 0);
    if (n <= 0) return std::nullopt;
    buf.append(tmp, size_t(n));
  }
}

inline std::optional<std::string> read_frame(int fd, int timeout_ms) {
  std::string buf;
  return read_frame(fd, buf, timeout_ms);
}

// A connected socket, or -1; like every client, it refuses an endpoint that is not a
// socket of root or of our own user.
inline int connect_unix(const std::filesystem::path& path) {
  if (platform::untrusted_endpoint(path.string())) return -1;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      platform::untrusted_server(fd, path.string())) {
    ::close(fd);
    return -1;
  }
  return fd;
}

inline bool send_all(int fd, const std::string& bytes) {
  return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
}

// Copies the built service to `exe` and names the application in `custom` (the
// Resources/custom_.txt beside it).
inline void install_service(const std::filesystem::path& exe, const std::filesystem::path& custom,
                            const std::string& settings_json) {
  std::filesystem::create_directories(exe.parent_path());
  std::filesystem::create_directories(custom.parent_path());
  std::filesystem::copy_file(KESTRUNE_SERVICE_BIN, exe);
  write_file(custom, base64(settings_json));
}

// Starts the program with exactly that environment (plus the test machine identifier
// unless the environment names one); without a network of its own it cannot reach
// anything, so it runs in a fresh namespace where we may make one.
// Gives the process id, or -1.
inline pid_t spawn_isolated(const std::filesystem::path& exe, const std::vector<std::string>& args,
                            std::vector<std::string> env) {
  bool names_id = false;
  for (const auto& e : env) names_id |= e.rfind("KESTRUNE_MACHINE_ID_FILE=", 0) == 0;
  if (!names_id) env.push_back(machine_id_env());
  static const bool isolate = ::geteuid() == 0 && ::access("/usr/bin/unshare", X_OK) == 0 &&
                              std::system("/usr/bin/unshare --net /bin/true 2>/dev/null") == 0;
  std::vector<std::string> argv;
  if (isolate) argv = {"/usr/bin/unshare", "--net", "--"};
  argv.push_back(exe.string());
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv, cenv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  for (auto& e : env) cenv.push_back(e.data());
  cenv.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawn(&pid, cargv[0], nullptr, nullptr, cargv.data(), cenv.data()) != 0) return -1;
  return pid;
}

// Exit status (1000 + signal when killed), or -1 when the process did not end within the
// limit; `pid` becomes -1 once it is reaped.
inline int wait_exit(pid_t& pid, int limit_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      pid = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

// Waits until the started service serves its endpoint: its pid file names it (not an
// earlier instance) and a connection is taken. Gives that connection, or -1 with the
// reason when the process ended first (it is reaped, `pid` becomes -1) or the limit passed.
inline int wait_serving(pid_t& pid, const std::filesystem::path& socket_path, int limit_ms,
                        std::string* why = nullptr) {
  const std::filesystem::path pid_path = socket_path.string() + ".pid";
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    std::error_code ec;
    if (std::filesystem::exists(pid_path, ec) && read_file(pid_path) == std::to_string(pid)) {
      int fd = connect_unix(socket_path);
      if (fd >= 0) return fd;
    }
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      pid = -1;
      if (why) *why = "service ended before it listened, status " + std::to_string(status);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (why) *why = "service did not listen on " + socket_path.string();
  return -1;
}

// Everything the service logged under that home so far.
inline std::string service_logs(const std::filesystem::path& home, const std::string& app) {
  std::string all;
  std::error_code ec;
  auto log_dir = home / "Library/Logs" / app;
  if (!std::filesystem::exists(log_dir, ec)) return all;
  for (auto& f : std::filesystem::recursive_directory_iterator(log_dir, ec))
    if (f.is_regular_file()) all += read_file(f.path());
  return all;
}

}  // namespace testing_support
