// A copy of the built service in an installation folder of its own (bin/service beside
// Resources/custom_.txt naming a unique application), started with HOME in a temporary
// folder, and a raw client of its endpoint.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace bb {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

inline std::string base64(const std::string& text) {
  std::string out(sodium_base64_ENCODED_LEN(text.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()),
                    text.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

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

// A raw client connection.
class Client {
 public:
  explicit Client(const fs::path& path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~Client() { close(); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  bool ok() const { return fd_ >= 0; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  bool send_raw(const std::string& bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
  }
  bool send(const std::string& json) { return send_raw(frame(json)); }
  // The next frame's payload, or none within the limit (or when the peer closed).
  std::optional<std::string> receive(int timeout_ms = 2000) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      if (!buf_.empty()) {
        size_t hl = (uint8_t(buf_[0]) & 3) + 1;
        if (buf_.size() >= hl) {
          uint32_t v = 0;
          for (size_t i = 0; i < hl; ++i) v |= uint32_t(uint8_t(buf_[i])) << (8 * i);
          size_t len = v >> 2;
          if (buf_.size() >= hl + len) {
            std::string out = buf_.substr(hl, len);
            buf_.erase(0, hl + len);
            return out;
          }
        }
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return std::nullopt;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, int(left)) <= 0) continue;
      char tmp[65536];
      auto n = ::recv(fd_, tmp, sizeof tmp, 0);
      if (n <= 0) return std::nullopt;
      buf_.append(tmp, size_t(n));
    }
  }
  // Sends and gives the reply, "none" when nothing came.
  std::string ask(const std::string& json, int timeout_ms = 2000) {
    if (!send(json)) return "send failed";
    return receive(timeout_ms).value_or("none");
  }

 private:
  int fd_ = -1;
  std::string buf_;
};

inline std::string unique_app(const char* tag) {
  static std::atomic<int> n{0};
  uint32_t r = 0;
  randombytes_buf(&r, sizeof r);
  return std::string("kt") + tag + "-" + std::to_string(::getpid()) + "-" + std::to_string(n++) +
         "-" + std::to_string(r % 100000);
}

// The installation, its home and endpoint; every started process is killed at the end.
class ServiceFixture : public ::testing::Test {
 protected:
  testing_support::TempDir dir;
  std::string app;
  fs::path install, exe, home, endpoint_dir, socket_path, pid_path;
  std::vector<pid_t> started;

  void SetUp() override {
    ASSERT_GE(sodium_init(), 0);
    app = unique_app(::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Other users (the refused-client test) must reach the programs in here.
    fs::permissions(dir.path(), fs::perms(0755));
    install = dir.path() / "install";
    fs::create_directories(install / "bin");
    fs::create_directories(install / "Resources");
    exe = install / "bin/service";
    fs::copy_file(KESTRUNE_SERVICE_BIN, exe);
    home = dir.path() / "home";
    fs::create_directories(home);
    endpoint_dir = fs::path("/tmp") / app;
    socket_path = endpoint_dir / "ipc_service";
    pid_path = endpoint_dir / "ipc_service.pid";
    write_custom(nlohmann::json{{"app-name", app}});
  }

  void TearDown() override {
    for (pid_t p : started) {
      ::kill(p, SIGKILL);
      ::waitpid(p, nullptr, 0);
    }
    std::error_code ec;
    fs::remove_all(endpoint_dir, ec);
  }

  void write_custom(const nlohmann::json& settings) {
    testing_support::write_file(install / "Resources/custom_.txt", base64(settings.dump()) + "\n");
  }

  // Starts the service (in a network namespace of its own where allowed).
  pid_t spawn(std::vector<std::string> extra_env = {}) {
    std::vector<std::string> argv;
    if (::geteuid() == 0 && ::access("/usr/bin/unshare", X_OK) == 0)
      argv = {"/usr/bin/unshare", "--net", "--"};
    argv.push_back(exe.string());
    std::vector<std::string> env = {"HOME=" + home.string(), "PATH=/usr/bin:/bin",
                                    "KESTRUNE_LOG=trace"};
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    std::vector<char*> cargv, cenv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    for (auto& e : env) cenv.push_back(e.data());
    cenv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, cargv[0], nullptr, nullptr, cargv.data(), cenv.data()) != 0) return -1;
    started.push_back(pid);
    return pid;
  }

  // Starts the service and waits until its endpoint answers connections.
  pid_t start() {
    pid_t pid = spawn();
    EXPECT_GT(pid, 0);
    auto deadline = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < deadline) {
      if (fs::exists(pid_path) && testing_support::read_file(pid_path) == std::to_string(pid)) {
        Client c(socket_path);
        if (c.ok()) return pid;
      }
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        ADD_FAILURE() << "service ended before it listened, status " << status;
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "service did not listen on " << socket_path;
    return -1;
  }

  void kill_hard(pid_t pid) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    std::erase(started, pid);
  }

  // Exit status, or -1 when the process did not end within the limit.
  int wait_exit(pid_t pid, int limit_ms) {
    auto deadline = Clock::now() + std::chrono::milliseconds(limit_ms);
    while (Clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        std::erase(started, pid);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }

  std::string logs() {
    std::string all;
    std::error_code ec;
    auto log_dir = home / "Library/Logs" / app;
    if (!fs::exists(log_dir, ec)) return all;
    for (auto& f : fs::recursive_directory_iterator(log_dir, ec))
      if (f.is_regular_file()) all += testing_support::read_file(f.path());
    return all;
  }

  // Waits until the log holds the text (the file logger writes at once, but on its own).
  bool wait_log(const std::string& text, int limit_ms = 3000) {
    auto deadline = Clock::now() + std::chrono::milliseconds(limit_ms);
    do {
      if (logs().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (Clock::now() < deadline);
    return false;
  }

  size_t count_log(const std::string& text) {
    const std::string all = logs();
    size_t n = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
    return n;
  }
};

// Runs a program and gives its standard output and exit status.
inline std::pair<std::string, int> run_program(const std::vector<std::string>& argv) {
  int out[2];
  if (::pipe(out) != 0) return {"", -1};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  std::vector<std::string> args = argv;
  std::vector<char*> cargv;
  for (auto& a : args) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  char* env[] = {const_cast<char*>("PATH=/usr/bin:/bin"), nullptr};
  pid_t pid;
  int rc = ::posix_spawn(&pid, cargv[0], &fa, nullptr, cargv.data(), env);
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    return {"", -1};
  }
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return {text, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

}  // namespace bb
