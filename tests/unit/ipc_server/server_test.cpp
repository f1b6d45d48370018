// The service's own endpoint: where it listens, when it takes an endpoint over, whom it
// serves, and how it behaves when accepting fails.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <chrono>
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>

#include "ipc/server.h"
#include "ipc_test_util.h"
#include "qzx_common/config/config.h"
#include "qzx_common/log.h"
#include "test_support.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace cfg = qzx::config;
using ipc_test::run;

struct Logs {
  std::mutex mu;
  std::vector<std::string> lines;
  Logs() {
    qzx::log::set_observer([this](qzx::log::Level, std::string_view, std::string_view m) {
      std::lock_guard l(mu);
      lines.emplace_back(m);
    });
  }
  ~Logs() { qzx::log::set_observer(nullptr); }
  bool has(const std::string& line) {
    std::lock_guard l(mu);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  size_t count_prefix(const std::string& prefix) {
    std::lock_guard l(mu);
    size_t n = 0;
    for (auto& s : lines) n += s.rfind(prefix, 0) == 0;
    return n;
  }
};

// A socket file at the path with nobody listening (its listener was closed).
void dead_socket(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << std::strerror(errno);
  ::close(fd);
}

// A listening socket at the path, for the life of the object.
struct LiveSocket {
  int fd = -1;
  explicit LiveSocket(const std::string& path) {
    fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ~LiveSocket() {
    if (fd >= 0) ::close(fd);
  }
};

bool is_socket(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// True when a connection made to the path now waits on the listening descriptor.
bool reaches(const std::string& path, int listener) {
  int c = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
  bool connected = ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  pollfd p{listener, POLLIN, 0};
  bool waiting = connected && ::poll(&p, 1, 5000) == 1;
  if (waiting) {
    int accepted = ::accept(listener, nullptr, nullptr);
    if (accepted >= 0) ::close(accepted);
  }
  ::close(c);
  return waiting;
}

ino_t inode(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

class IpcServer : public ::testing::Test {
 protected:
  testing_support::ScopedHome home;
  testing_support::ScopedAppName app{"KtServer"};
  boost::asio::io_context io{1};
  Logs logs;

  qzx::IoResult<ipc_wire::LocalAcceptor> open(const std::string& postfix) {
    return run(io, service::open_ipc_listener(postfix, nullptr));
  }
  std::string path(const std::string& postfix = "_t") { return cfg::ipc_path(postfix); }
};

TEST(PidFileText, DecimalWithAnOptionalPlusOnly) {
  const std::pair<std::string, uint64_t> cases[] = {
      {"123", 123}, {"+5", 5}, {"0", 0}, {"", 0}, {"+", 0}, {"12a", 0}, {" 12", 0}, {"12\n", 0},
      {"-3", 0}, {"++3", 0}, {"18446744073709551615", std::numeric_limits<uint64_t>::max()},
      {"18446744073709551616", 0},
  };
  for (const auto& [text, pid] : cases) EXPECT_EQ(service::parse_pid_file(text), pid) << "'" << text << "'";
}

// The endpoint path must fit a socket address and hold no NUL; both fail before anything
// is removed, and the error is logged with the path.
TEST_F(IpcServer, PathTooLongOrHoldingANulIsRefusedAndRemovesNothing) {
  const std::string main_endpoint = path("");
  LiveSocket other(main_endpoint);
  ASSERT_GE(other.fd, 0);
  const std::string long_postfix(120, 'x');
  ASSERT_FALSE(path(long_postfix).empty());
  struct Case {
    const char* name;
    std::string postfix;
    std::string error;
  } cases[] = {
      {"too long", long_postfix, std::strerror(ENAMETOOLONG)},
      {"NUL", std::string("\0_t", 3), std::strerror(EINVAL)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = open(c.postfix);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().to_string(), c.error);
    EXPECT_TRUE(logs.has("Failed to start ipc" + c.postfix + " server at path " + path(c.postfix) +
                         ": " + c.error));
    // The text before the NUL names another endpoint: it is left alone.
    EXPECT_TRUE(is_socket(main_endpoint));
  }
}

// Whether a socket already at the path is taken over: only a live one, published by a
// running process of the same program, is kept.
TEST_F(IpcServer, EndpointTakenOverUnlessLiveAndOfTheSameProgram) {
  const std::string at = path();
  const std::string pid_file = at + ".pid";
  pid_t other = -1;
  {
    char* argv[] = {const_cast<char*>("/bin/sleep"), const_cast<char*>("60"), nullptr};
    ASSERT_EQ(::posix_spawn(&other, argv[0], nullptr, nullptr, argv, environ), 0);
  }
  struct Case {
    const char* name;
    std::string pid;  // the pid file's text
    bool live;        // a listener at the path
    bool kept;        // the existing endpoint stays (and we fail to listen)
  } cases[] = {
      {"same program, live socket", std::to_string(::getpid()), true, true},
      {"same program, dead socket", std::to_string(::getpid()), false, false},
      {"another program, live socket", std::to_string(other), true, false},
      {"pid past the range of pid_t", "4294967296", true, false},
      {"no pid file", "", true, false},
      {"not a number", "12 ", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(at);
    fs::remove(pid_file);
    std::optional<LiveSocket> listener;
    if (c.live) {
      listener.emplace(at);
      ASSERT_GE(listener->fd, 0);
    } else {
      dead_socket(at);
    }
    if (!c.pid.empty()) testing_support::write_file(pid_file, c.pid);
    const ino_t before = inode(at);
    auto r = open("_t");
    if (c.kept) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().to_string(), std::strerror(EADDRINUSE));
      EXPECT_EQ(inode(at), before);
      EXPECT_TRUE(reaches(at, listener->fd));
      EXPECT_EQ(testing_support::read_file(pid_file), c.pid);
    } else {
      ASSERT_TRUE(r.ok()) << r.error().to_string();
      EXPECT_TRUE(is_socket(at));
      EXPECT_TRUE(reaches(at, r->native_handle())) << "the new listener answers at the path";
      EXPECT_EQ(testing_support::read_file(pid_file), std::to_string(::getpid()));
      EXPECT_EQ(fs::status(at).permissions() & fs::perms::all, fs::perms::all);
    }
  }
  ::kill(other, SIGKILL);
  ::waitpid(other, nullptr, 0);
}

// A pid file that never ends (a device planted in the shared folder) or is not a regular
// file is read no further than a pid can be long, and a FIFO never blocks the start.
TEST_F(IpcServer, OddPidFilesNeitherBlockNorKeepTheEndpoint) {
  const std::string at = path();
  const std::string pid_file = at + ".pid";
  struct Case {
    const char* name;
    bool needs_root;
    std::function<bool()> make;
  } cases[] = {
      {"huge sparse file", false, [&] {
         int fd = ::open(pid_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
         bool ok = fd >= 0 && ::ftruncate(fd, off_t(1) << 36) == 0;
         if (fd >= 0) ::close(fd);
         return ok;
       }},
      {"FIFO", false, [&] { return ::mkfifo(pid_file.c_str(), 0666) == 0; }},
      {"endless device", true, [&] {
         return ::mknod(pid_file.c_str(), S_IFCHR | 0666, makedev(1, 5)) == 0;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(at);
    fs::remove(pid_file);
    if (c.needs_root && ::geteuid() != 0) continue;
    ASSERT_TRUE(c.make()) << std::strerror(errno);
    LiveSocket listener(at);
    ASSERT_GE(listener.fd, 0);
    auto r = open("_t");
    ASSERT_TRUE(r.ok()) << r.error().to_string();
    EXPECT_TRUE(is_socket(at));
    struct stat st{};
    ASSERT_EQ(::lstat(pid_file.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(testing_support::read_file(pid_file), std::to_string(::getpid()));
  }
}

// Out of descriptors: every failed accept is logged, and the loop waits before the next
// attempt instead of spinning on the error.
TEST_F(IpcServer, AcceptErrorPausesBeforeTheNextAttempt) {
  const std::string at = path();
  std::atomic<bool> done{false};
  boost::asio::co_spawn(io, [&]() -> boost::asio::awaitable<void> {
    auto failure = co_await service::start_ipc_server("_t");
    (void)failure;
    done = true;
  }, boost::asio::detached);
  // Until it listens.
  for (int i = 0; i < 1000 && !is_socket(at); ++i) io.run_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(is_socket(at));

  int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(client, 0);
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  // No descriptor left for the server's accept: a limit just past the highest one in use,
  // and every free number below it filled.
  int highest = 0;
  for (auto& e : fs::directory_iterator("/proc/self/fd"))
    highest = std::max(highest, std::stoi(e.path().filename().string()));
  rlimit low = old;
  low.rlim_cur = rlim_t(highest) + 1;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> spares;
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) spares.push_back(fd);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path, sizeof a.sun_path, "%s", at.c_str());
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << std::strerror(errno);

  const auto start = std::chrono::steady_clock::now();
  io.run_for(std::chrono::milliseconds(300));
  const auto elapsed_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  for (int fd : spares) ::close(fd);
  ::setrlimit(RLIMIT_NOFILE, &old);
  const size_t errors = logs.count_prefix("Couldn't get client: ");
  EXPECT_GE(errors, 1u);
  // At most one attempt per 10 ms pause (and the first at once).
  EXPECT_LE(errors, size_t(elapsed_ms / 10 + 2)) << elapsed_ms << " ms";
  EXPECT_FALSE(done);
  ::close(client);
}

// The peer check by the credentials the kernel recorded: root and our own user always,
// anyone else only as a member of the installation's group.
TEST(IpcPeerCheck, CredentialsTable) {
  const uid_t me = ::geteuid();
  const uid_t other = me == 0 ? 4321 : (me == 4321 ? 4322 : 4321);
  struct Case {
    const char* name;
    platform::PeerCredentials peer;
    std::optional<gid_t> install_group;
    bool allowed;
  } cases[] = {
      {"root", {1, 0, 0, {}}, std::nullopt, true},
      {"our user", {1, me, 99, {}}, std::nullopt, true},
      {"our user, other group", {1, me, 99, {}}, gid_t(80), true},
      {"another user in the group as primary", {1, other, 80, {}}, gid_t(80), true},
      {"another user in the group as supplementary", {1, other, 20, {12, 80}}, gid_t(80), true},
      {"another user outside the group", {1, other, 20, {12, 81}}, gid_t(80), false},
      {"another user, no installation group", {1, other, 80, {80}}, std::nullopt, false},
      {"another user with root's group only", {1, other, 0, {0}}, gid_t(80), false},
  };
  for (const auto& c : cases) EXPECT_EQ(service::peer_allowed(c.peer, c.install_group), c.allowed) << c.name;
}

// A service of another user than root serves its own user alone: every other client,
// root's and the installation group's included, refuses a socket that is not its own or
// root's, so serving them would only pretend.
TEST(IpcPeerCheck, NonRootServiceServesItsOwnUser) {
  const uid_t self = 4321, other = 4322;
  struct Case {
    const char* name;
    platform::PeerCredentials peer;
    bool allowed;
  } cases[] = {
      {"its own user", {1, self, 99, {}}, true},
      {"root", {1, 0, 0, {}}, false},
      {"a member of the installation group", {1, other, 80, {80}}, false},
      {"another user", {1, other, 20, {}}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(service::peer_allowed(c.peer, gid_t(80), self), c.allowed) << c.name;
}

// Refusals in the log: the first of each user at once, then one line per interval with
// the count of those in between, flushed by the next refusal or by the timer's call.
TEST(IpcRefusalLog, FirstLineThenOneCountPerInterval) {
  using namespace std::chrono_literals;
  service::RefusalLog log("_service", 60s);
  const auto t0 = service::RefusalLog::Clock::time_point{} + 1000s;
  EXPECT_EQ(log.refused(7, 100, t0), "Refused ipc_service connection from uid 7 pid 100");
  EXPECT_EQ(log.next_due(), std::nullopt) << "nothing pending yet";
  for (int i = 0; i < 5000; ++i)
    EXPECT_EQ(log.refused(7, 101 + i, t0 + 1s + i * 1ms), std::nullopt);
  EXPECT_EQ(log.refused(8, 200, t0 + 2s), "Refused ipc_service connection from uid 8 pid 200")
      << "another user's first refusal is its own line";
  EXPECT_EQ(log.next_due(), t0 + 60s);
  EXPECT_EQ(log.due(t0 + 59s), std::vector<std::string>{});
  EXPECT_EQ(log.due(t0 + 60s),
            std::vector<std::string>{
                "Refused 5000 more ipc_service connections from uid 7 (last pid 5100)"});
  EXPECT_EQ(log.next_due(), std::nullopt);

  // A refusal after the interval carries the count itself.
  EXPECT_EQ(log.refused(7, 6000, t0 + 61s), std::nullopt);
  EXPECT_EQ(log.refused(7, 6001, t0 + 120s),
            "Refused 2 more ipc_service connections from uid 7 (last pid 6001)");
  // Quiet for a whole interval: the user's next refusal is a first one again.
  EXPECT_EQ(log.due(t0 + 181s), std::vector<std::string>{});
  EXPECT_EQ(log.refused(7, 7000, t0 + 182s), "Refused ipc_service connection from uid 7 pid 7000");
}

}  // namespace
