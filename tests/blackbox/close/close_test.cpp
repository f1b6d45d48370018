// The Close request against the built service: exit status, the relaunch (recorded by the
// platform trace, never run), the main endpoint's socket file and the log lines.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sodium.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "test_support.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::int64_t monotonic_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::string base64(const std::string& text) {
  std::string out(sodium_base64_ENCODED_LEN(text.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()),
                    text.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

std::string frame(const std::string& payload) {
  // Payloads here are short: a one-byte header holds the length shifted by two.
  return std::string(1, static_cast<char>(payload.size() << 2)) + payload;
}

int connect_unix(const fs::path& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool send_all(int fd, const std::string& bytes) {
  return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// Reads one reply frame's payload, or none within the time limit.
std::optional<std::string> read_frame(int fd, int timeout_ms) {
  std::string got;
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (!got.empty()) {
      auto h0 = static_cast<unsigned char>(got[0]);
      std::size_t hl = (h0 & 3) + 1;
      if (got.size() >= hl) {
        std::uint32_t v = 0;
        for (std::size_t i = 0; i < hl; ++i) v |= std::uint32_t(static_cast<unsigned char>(got[i])) << (8 * i);
        std::size_t len = v >> 2;
        if (got.size() >= hl + len) return got.substr(hl, len);
      }
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buf[4096];
    auto n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return std::nullopt;
    got.append(buf, static_cast<std::size_t>(n));
  }
}

// A copy of the service in a bundle-like folder of its own, with its own application
// name so that tests never share an endpoint.
class ClosedService : public ::testing::Test {
 protected:
  testing_support::TempDir dir;
  std::string app = "KtClose" + std::to_string(::getpid());
  fs::path exe, trace, home, endpoint_dir;
  pid_t pid = -1;

  void SetUp() override {
    ASSERT_EQ(sodium_init() >= 0, true);
    fs::create_directories(dir.path() / "Contents/MacOS");
    fs::create_directories(dir.path() / "Contents/Resources");
    exe = dir.path() / "Contents/MacOS/service";
    std::error_code ec;
    fs::create_hard_link(KESTRUNE_SERVICE_BIN, exe, ec);
    if (ec) fs::copy_file(KESTRUNE_SERVICE_BIN, exe);
    testing_support::write_file(dir.path() / "Contents/Resources/custom_.txt",
                                base64(nlohmann::json({{"app-name", app}}).dump()));
    trace = dir.path() / "trace.jsonl";
    home = dir.path() / "home";
    fs::create_directories(home);
    endpoint_dir = fs::path("/tmp") / app;
  }

  void TearDown() override {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    std::error_code ec;
    fs::remove_all(endpoint_dir, ec);
  }

  void start(std::vector<std::string> args) {
    std::vector<std::string> argv;
    // Without a network of its own the service cannot reach anything but loopback-free
    // local sockets; where namespaces are not allowed it runs as it is.
    bool isolate = ::geteuid() == 0 && ::access("/usr/bin/unshare", X_OK) == 0;
    if (isolate) argv = {"/usr/bin/unshare", "--net", "--"};
    argv.push_back(exe.string());
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env = {"HOME=" + home.string(),
                                    "KESTRUNE_PLATFORM_TRACE=" + trace.string(),
                                    "PATH=/usr/bin:/bin"};
    std::vector<char*> cargv, cenv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    for (auto& e : env) cenv.push_back(e.data());
    cenv.push_back(nullptr);
    ASSERT_EQ(::posix_spawn(&pid, cargv[0], nullptr, nullptr, cargv.data(), cenv.data()), 0);
    auto socket_path = endpoint_dir / "ipc_service";
    auto deadline = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < deadline) {
      int fd = connect_unix(socket_path);
      if (fd >= 0) {
        ::close(fd);
        return;
      }
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        FAIL() << "service ended before it listened, status " << status;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    FAIL() << "service did not listen on " << socket_path;
  }

  // The exit status, or -1 when the process did not end within the limit.
  int wait_exit(int limit_ms) {
    auto deadline = Clock::now() + std::chrono::milliseconds(limit_ms);
    while (Clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }

  std::vector<nlohmann::json> trace_calls(const std::string& name) {
    std::vector<nlohmann::json> out;
    std::ifstream in(trace);
    for (std::string line; std::getline(in, line);) {
      if (line.empty()) continue;
      auto j = nlohmann::json::parse(line);
      if (j["call"] == name) out.push_back(j);
    }
    return out;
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

  // Sends Close on a connection of its own; gives the monotonic time of the send.
  std::int64_t send_close() {
    int fd = connect_unix(endpoint_dir / "ipc_service");
    EXPECT_GE(fd, 0);
    auto sent_at = monotonic_ms();
    EXPECT_TRUE(send_all(fd, frame(R"({"t":"Close"})")));
    closes_.push_back(fd);
    return sent_at;
  }
  ~ClosedService() override {
    for (int fd : closes_) ::close(fd);
  }

 private:
  std::vector<int> closes_;
};

TEST_F(ClosedService, AsServerExitsWith255WithoutStartingAnything) {
  start({"--server"});
  // The main program's endpoint is left alone in this mode.
  testing_support::write_file(endpoint_dir / "ipc", "");
  send_close();
  EXPECT_EQ(wait_exit(5000), 255);
  EXPECT_TRUE(trace_calls("launch").empty());
  EXPECT_TRUE(trace_calls("application_terminate").empty());
  EXPECT_TRUE(fs::exists(endpoint_dir / "ipc"));
  auto text = logs();
  EXPECT_NE(text.find("Receive close message"), std::string::npos) << text;
  EXPECT_NE(text.find("fix_key_down_timeout_at_exit"), std::string::npos) << text;
}

TEST_F(ClosedService, WithoutOptionRemovesTheMainEndpointRelaunchesAndKeepsServing) {
  start({});
  testing_support::write_file(endpoint_dir / "ipc", "");
  auto sent_at = send_close();

  // The main program's socket file goes first.
  auto deadline = Clock::now() + std::chrono::seconds(10);
  while (fs::exists(endpoint_dir / "ipc") && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_FALSE(fs::exists(endpoint_dir / "ipc"));

  // While the close sequence waits, other connections are still served.
  int other = connect_unix(endpoint_dir / "ipc_service");
  ASSERT_GE(other, 0);
  ASSERT_TRUE(send_all(other, frame(R"({"t":"Options","c":null})")));
  auto reply = read_frame(other, 3000);
  ::close(other);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(nlohmann::json::parse(*reply)["t"], "Options");
  EXPECT_TRUE(trace_calls("launch").empty()) << "the reply came only after the wait";

  EXPECT_EQ(wait_exit(10000), 255);
  auto exited_at = monotonic_ms();
  auto launches = trace_calls("launch");
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0]["program"], "open");
  EXPECT_EQ(launches[0]["args"], nlohmann::json({"-n", "/Applications/" + app + ".app"}));
  auto launch_ms = launches[0]["ms"].get<std::int64_t>();
  EXPECT_GE(launch_ms - sent_at, 1500);
  auto terminates = trace_calls("application_terminate");
  ASSERT_EQ(terminates.size(), 1u);
  auto term_ms = terminates[0]["ms"].get<std::int64_t>();
  EXPECT_GE(term_ms - launch_ms, 300);
  EXPECT_LE(term_ms, exited_at);
  EXPECT_NE(logs().find("Receive close message"), std::string::npos);
}

TEST_F(ClosedService, WithAnotherDashDashOptionOnlyExits) {
  start({"--check-hwcodec-config"});
  testing_support::write_file(endpoint_dir / "ipc", "");
  // Requests before the Close are answered as usual.
  int fd = connect_unix(endpoint_dir / "ipc_service");
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(send_all(fd, frame(R"({"t":"Options","c":null})")));
  EXPECT_TRUE(read_frame(fd, 3000).has_value());
  ::close(fd);
  send_close();
  EXPECT_EQ(wait_exit(5000), 255);
  EXPECT_TRUE(fs::exists(endpoint_dir / "ipc"));
  EXPECT_TRUE(trace_calls("launch").empty());
  EXPECT_TRUE(trace_calls("application_terminate").empty());
}

}  // namespace
