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

#include "service_launch.h"
#include "test_support.h"

namespace bb {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using testing_support::base64;
using testing_support::frame;

// A raw client connection.
class Client {
 public:
  explicit Client(const fs::path& path) : fd_(testing_support::connect_unix(path)) {}
  ~Client() { close(); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  bool ok() const { return fd_ >= 0; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  bool send_raw(const std::string& bytes) { return testing_support::send_all(fd_, bytes); }
  bool send(const std::string& json) { return send_raw(frame(json)); }
  // The next frame's payload, or none within the limit (or when the peer closed).
  std::optional<std::string> receive(int timeout_ms = 2000) {
    return testing_support::read_frame(fd_, buf_, timeout_ms);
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
    std::vector<std::string> env = {"HOME=" + home.string(), "PATH=/usr/bin:/bin",
                                    "KESTRUNE_LOG=trace"};
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    pid_t pid = testing_support::spawn_isolated(exe, {}, std::move(env));
    if (pid > 0) started.push_back(pid);
    return pid;
  }

  // Starts the service and waits until its endpoint answers connections.
  pid_t start() {
    pid_t pid = spawn();
    EXPECT_GT(pid, 0);
    if (pid <= 0) return -1;
    const pid_t started_pid = pid;
    std::string why;
    int fd = testing_support::wait_serving(pid, socket_path, 20000, &why);
    if (fd < 0) {
      if (pid < 0) std::erase(started, started_pid);  // reaped already
      ADD_FAILURE() << why;
      return -1;
    }
    ::close(fd);
    return pid;
  }

  void kill_hard(pid_t pid) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    std::erase(started, pid);
  }

  // Exit status, or -1 when the process did not end within the limit.
  int wait_exit(pid_t pid, int limit_ms) {
    pid_t p = pid;
    int status = testing_support::wait_exit(p, limit_ms);
    if (p < 0) std::erase(started, pid);
    return status;
  }

  std::string logs() { return testing_support::service_logs(home, app); }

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

// Runs a program and gives its standard output (with its standard error when asked) and
// exit status.
inline std::pair<std::string, int> run_program(const std::vector<std::string>& argv,
                                               bool with_stderr = false) {
  int out[2];
  if (::pipe(out) != 0) return {"", -1};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  if (with_stderr) posix_spawn_file_actions_adddup2(&fa, out[1], 2);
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
