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

#include "service_launch.h"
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

using testing_support::connect_unix;
using testing_support::frame;
using testing_support::read_frame;
using testing_support::send_all;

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
    exe = dir.path() / "Contents/MacOS/service";
    testing_support::install_service(exe, dir.path() / "Contents/Resources/custom_.txt",
                                     nlohmann::json({{"app-name", app}}).dump());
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
    pid = testing_support::spawn_isolated(
        exe, args,
        {"HOME=" + home.string(), "KESTRUNE_PLATFORM_TRACE=" + trace.string(), "PATH=/usr/bin:/bin"});
    ASSERT_GT(pid, 0);
    std::string why;
    int fd = testing_support::wait_serving(pid, endpoint_dir / "ipc_service", 20000, &why);
    ASSERT_GE(fd, 0) << why;
    ::close(fd);
  }

  // The exit status, or -1 when the process did not end within the limit.
  int wait_exit(int limit_ms) { return testing_support::wait_exit(pid, limit_ms); }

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

  std::string logs() { return testing_support::service_logs(home, app); }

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
