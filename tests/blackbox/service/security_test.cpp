// The built service against other local users: who is served, what may stand at its
// endpoint folder, who may touch its socket, whom its clients talk to, and what a crash
// in the middle of a store leaves behind.
#include <fcntl.h>
#include <grp.h>

#include <functional>
#include <regex>
#include <thread>

#include "platform/local_peer.h"
#include "qzx_common/config/record_file.h"
#include "service_fixture.h"

using namespace bb;

namespace {

constexpr uid_t kNobody = 65534;
const std::string kNatType = R"({"t":"NatType","c":null})";
const std::string kNatReply = R"({"t":"NatType","c":0})";

bool can_act_as_others() {
  return ::geteuid() == 0 && ::access("/usr/bin/setpriv", X_OK) == 0;
}

#define NEEDS_OTHER_USERS() \
  if (!can_act_as_others()) GTEST_SKIP() << "needs root and setpriv to act as other users"

// Runs a program as nobody (or with the ids given), standard error included.
std::pair<std::string, int> as_user(std::vector<std::string> ids, std::vector<std::string> argv) {
  std::vector<std::string> all = {"/usr/bin/setpriv"};
  all.insert(all.end(), ids.begin(), ids.end());
  all.insert(all.end(), argv.begin(), argv.end());
  return run_program(all, true);
}
const std::vector<std::string> kAsNobody = {"--reuid=65534", "--regid=65534", "--clear-groups"};

// Turns a forked child into nobody, with no supplementary groups.
void become_nobody() {
  if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) _exit(1);
}

int raw_connect(const fs::path& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return -1;
  return fd;
}

// A listening socket of nobody's at `path`, held by a child process, which can tell
// whether anyone connected to it.
class NobodyListener {
 public:
  explicit NobodyListener(const fs::path& path) {
    if (::pipe(report_) != 0 || ::pipe(ask_) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      become_nobody();
      int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
      char ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, 8) == 0;
      (void)!::write(report_[1], &ok, 1);
      char c;
      (void)!::read(ask_[0], &c, 1);
      pollfd pending{fd, POLLIN, 0};
      char connected = ::poll(&pending, 1, 0) > 0;
      (void)!::write(report_[1], &connected, 1);
      _exit(0);
    }
    char ok = 0;
    ok_ = pid_ > 0 && ::read(report_[0], &ok, 1) == 1 && ok == 1;
  }
  ~NobodyListener() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    for (int fd : {report_[0], report_[1], ask_[0], ask_[1]})
      if (fd >= 0) ::close(fd);
  }
  bool ok() const { return ok_; }
  // Whether a client has connected so far; the listener ends with the answer.
  bool someone_connected() {
    char c = 'x', connected = 1;
    if (::write(ask_[1], &c, 1) != 1 || ::read(report_[0], &connected, 1) != 1) return true;
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return connected == 1;
  }

 private:
  int report_[2] = {-1, -1}, ask_[2] = {-1, -1};
  pid_t pid_ = -1;
  bool ok_ = false;
};

struct Owner {
  uid_t uid = 0;
  gid_t gid = 0;
  std::string mode;
  bool socket = false;
  bool folder = false;
};
std::optional<Owner> owner_of(const fs::path& p) {
  struct stat st{};
  if (::lstat(p.c_str(), &st) != 0) return std::nullopt;
  char mode[8];
  std::snprintf(mode, sizeof mode, "%o", st.st_mode & 07777);
  return Owner{st.st_uid, st.st_gid, mode, S_ISSOCK(st.st_mode), S_ISDIR(st.st_mode)};
}

}  // namespace

// A process of another user connects, forks, and executes a program of the installation
// in the connecting process; the forked copy then talks over the shared connection. What
// the kernel recorded at connect time is nobody, whatever runs in that process now.
TEST_F(ServiceFixture, ConnectForkExecTrickIsRefused) {
  NEEDS_OTHER_USERS();
  ASSERT_GT(start(), 0);
  {
    Client own(socket_path);
    EXPECT_EQ(own.ask(R"({"t":"Config","c":["permanent-password","Kt-secret-9"]})", 300), "none");
    EXPECT_EQ(own.ask(R"({"t":"Config","c":["permanent-password",null]})"),
              R"({"t":"Config","c":["permanent-password","Kt-secret-9"]})");
  }
  const fs::path installed = install / "bin/helper";
  fs::copy_file("/bin/sleep", installed);

  int result[2];
  ASSERT_EQ(::pipe2(result, O_CLOEXEC), 0);
  // A large store keeps the service busy, so that the connecting process has executed the
  // installed program by the time its connection is accepted and judged.
  Client busy(socket_path);
  ASSERT_TRUE(busy.send(R"({"t":"Options","c":{"kt-big":")" + std::string(2000000, 'b') + R"("}})"));
  pid_t connector = ::fork();
  if (connector == 0) {
    become_nobody();
    int fd = raw_connect(socket_path);
    if (fd < 0) _exit(1);
    if (::fork() == 0) {
      // Ask only once the connecting process runs the installed program.
      const std::string exe = "/proc/" + std::to_string(::getppid()) + "/exe";
      for (int i = 0; i < 1000; ++i) {
        std::error_code ec;
        if (fs::read_symlink(exe, ec) == installed) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      std::string reply = "none";
      if (testing_support::send_all(fd, frame(R"({"t":"Config","c":["permanent-password",null]})")))
        reply = testing_support::read_frame(fd, 3000).value_or("none");
      (void)!::write(result[1], reply.data(), reply.size());
      _exit(0);
    }
    ::execl(installed.c_str(), "helper", "60", static_cast<char*>(nullptr));
    _exit(1);
  }
  ::close(result[1]);
  std::string reply;
  char buf[4096];
  for (ssize_t n; (n = ::read(result[0], buf, sizeof buf)) > 0;) reply.append(buf, size_t(n));
  ::close(result[0]);
  ::kill(connector, SIGKILL);
  ::waitpid(connector, nullptr, 0);
  EXPECT_EQ(reply, "none");
  EXPECT_TRUE(wait_log("] Refused ipc_service connection from uid 65534 pid " +
                       std::to_string(connector) + "\n"))
      << logs();
}

// Served: root, our own user and members of the installation folder's group; the path
// of the client's program counts for nothing.
TEST_F(ServiceFixture, PeersAreJudgedByTheirCredentials) {
  NEEDS_OTHER_USERS();
  ASSERT_GT(start(), 0);
  const fs::path tool = fs::path(KESTRUNE_TOOLS_DIR) / "ipc_client";
  ASSERT_TRUE(fs::exists(tool));
  fs::create_directories(dir.path() / "elsewhere");
  const fs::path outside = dir.path() / "elsewhere/ipc_client", inside = install / "bin/ipc_client";
  fs::copy_file(tool, outside);
  fs::copy_file(tool, inside);
  constexpr gid_t kGroup = 4242;
  ASSERT_EQ(::chown(install.c_str(), uid_t(-1), kGroup), 0);

  struct Row {
    const char* who;
    std::vector<std::string> ids;
    fs::path client;
    bool served;
  } rows[] = {
      {"another user", kAsNobody, outside, false},
      {"another user running an installed copy", kAsNobody, inside, false},
      {"a member through a supplementary group",
       {"--reuid=65534", "--regid=65534", "--groups=4242"}, outside, true},
      {"a member through the primary group",
       {"--reuid=65534", "--regid=4242", "--clear-groups"}, outside, true},
      {"a user in other groups only", {"--reuid=65534", "--regid=65534", "--groups=4241,4243"},
       outside, false},
  };
  size_t refused = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.who);
    auto [out, rc] = as_user(row.ids, {row.client.string(), "--app", app, "--timeout", "1000", kNatType});
    if (row.served) {
      EXPECT_EQ(out, kNatReply + "\n");
      EXPECT_EQ(rc, 0);
    } else {
      EXPECT_EQ(out.substr(out.size() - std::min(out.size(), size_t(9))), "no reply\n") << out;
      EXPECT_EQ(rc, 1);
      ++refused;
    }
  }
  // Every refusal of the same user within a minute after the first is only counted.
  ASSERT_GT(refused, 1u);
  EXPECT_TRUE(wait_log("] Refused ipc_service connection from uid 65534 pid ")) << logs();
  EXPECT_EQ(count_log("] Refused ipc_service connection from uid 65534 pid "), 1u);

  // Our own user (root here) is served by the same tool.
  auto [own, own_rc] = run_program({tool.string(), "--app", app, kNatType});
  EXPECT_EQ(own, kNatReply + "\n");
  EXPECT_EQ(own_rc, 0);
}

// Whatever stands at "/tmp/<app>" in place of a folder: the start fails with the
// reason in the log and nothing is made through it.
TEST_F(ServiceFixture, LinkOrFileAtTheEndpointFolderStopsTheStart) {
  testing_support::TempDir target;
  fs::permissions(target.path(), fs::perms(0777));
  struct Row {
    const char* what;
    std::function<void()> plant;
    const char* reason;
  } rows[] = {
      {"link to an open folder", [&] { fs::create_symlink(target.path(), endpoint_dir); },
       "it is a symbolic link"},
      {"link to nowhere", [&] { fs::create_symlink(target.path() / "made", endpoint_dir); },
       "it is a symbolic link"},
      {"plain file", [&] { testing_support::write_file(endpoint_dir, ""); }, "it is not a folder"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    row.plant();
    if (::geteuid() == 0) {
      ASSERT_EQ(::lchown(endpoint_dir.c_str(), kNobody, kNobody), 0);
    }
    pid_t pid = spawn();
    ASSERT_GT(pid, 0);
    EXPECT_EQ(wait_exit(pid, 20000), 1);
    const std::string refusal = "Refused IPC folder " + endpoint_dir.string() + ": " + row.reason;
    EXPECT_TRUE(wait_log("] " + refusal + "\n")) << logs();
    EXPECT_TRUE(std::regex_search(logs(), std::regex("\\] ERROR \\[[^\\]]*\\] " + refusal)))
        << "logged as an error";
    EXPECT_TRUE(wait_log("] Failed to start ipc_service: refused IPC folder " +
                         endpoint_dir.string() + ": " + row.reason + "\n"))
        << logs();
    EXPECT_TRUE(fs::is_empty(target.path()));
    EXPECT_FALSE(fs::exists(target.path() / "made"));
    fs::remove(endpoint_dir);
  }
}

// Another user made the folder first, with an endpoint of their own inside: a service of a
// third user refuses it, naming the owner; a root service takes it over and keeps what
// is inside.
TEST_F(ServiceFixture, FolderOfAnotherUserIsTakenOverByRootAndRefusedByOthers) {
  NEEDS_OTHER_USERS();
  auto [made, made_rc] = as_user(kAsNobody, {"/bin/mkdir", "-m", "0755", endpoint_dir.string()});
  ASSERT_EQ(made_rc, 0) << made;
  {
    NobodyListener theirs(endpoint_dir / "ipc");
    ASSERT_TRUE(theirs.ok());
  }  // the socket file outlives its process

  constexpr uid_t kThird = 4243;
  const fs::path third_home = dir.path() / "third";
  fs::create_directories(third_home);
  ASSERT_EQ(::chown(third_home.c_str(), kThird, kThird), 0);
  pid_t third = testing_support::spawn_isolated(
      "/usr/bin/setpriv", {"--reuid=4243", "--regid=4243", "--clear-groups", exe.string()},
      {"HOME=" + third_home.string(), "PATH=/usr/bin:/bin", "KESTRUNE_LOG=trace"});
  ASSERT_GT(third, 0);
  started.push_back(third);
  EXPECT_EQ(wait_exit(third, 20000), 1);
  const std::string third_logs = testing_support::service_logs(third_home, app);
  EXPECT_NE(third_logs.find("] Refused IPC folder " + endpoint_dir.string() + ": it is owned by " +
                            platform::describe_user(kNobody) + "\n"),
            std::string::npos)
      << third_logs;
  auto untouched = owner_of(endpoint_dir);
  ASSERT_TRUE(untouched);
  EXPECT_EQ(untouched->uid, kNobody);
  EXPECT_EQ(untouched->mode, "755");
  EXPECT_FALSE(fs::exists(socket_path));

  ASSERT_GT(start(), 0);
  auto folder = owner_of(endpoint_dir);
  ASSERT_TRUE(folder);
  EXPECT_TRUE(folder->folder);
  EXPECT_EQ(folder->uid, 0u);
  EXPECT_EQ(folder->gid, 0u);
  EXPECT_EQ(folder->mode, "1777");
  auto theirs = owner_of(endpoint_dir / "ipc");
  ASSERT_TRUE(theirs) << "the other user's endpoint was removed";
  EXPECT_TRUE(theirs->socket);
  EXPECT_EQ(theirs->uid, kNobody);
  Client c(socket_path);
  EXPECT_EQ(c.ask(kNatType), kNatReply);
}

TEST_F(ServiceFixture, OtherUsersCannotMoveOrRemoveTheLiveEndpoint) {
  NEEDS_OTHER_USERS();
  ASSERT_GT(start(), 0);
  const std::string pid_before = testing_support::read_file(pid_path);
  const std::vector<std::vector<std::string>> attempts = {
      {"/bin/mv", socket_path.string(), (endpoint_dir / "moved").string()},
      {"/bin/rm", "-f", socket_path.string()},
      {"/bin/mv", pid_path.string(), (endpoint_dir / "moved.pid").string()},
      {"/bin/rm", "-f", pid_path.string()},
  };
  for (const auto& argv : attempts) {
    auto [out, rc] = as_user(kAsNobody, argv);
    EXPECT_NE(rc, 0) << argv[0] << " " << argv[1] << ": " << out;
  }
  auto sock = owner_of(socket_path);
  ASSERT_TRUE(sock);
  EXPECT_TRUE(sock->socket);
  EXPECT_FALSE(fs::exists(endpoint_dir / "moved"));
  EXPECT_EQ(testing_support::read_file(pid_path), pid_before);
  Client c(socket_path);
  EXPECT_EQ(c.ask(kNatType), kNatReply);
}

// Nobody listens where the service's endpoint belongs: the client sends nothing, not
// even a connection attempt, and says why.
TEST_F(ServiceFixture, ClientRefusesAnEndpointOfAnotherUser) {
  NEEDS_OTHER_USERS();
  ASSERT_EQ(::mkdir(endpoint_dir.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(endpoint_dir.c_str(), 01777), 0);
  NobodyListener theirs(socket_path);
  ASSERT_TRUE(theirs.ok());
  const fs::path tool = fs::path(KESTRUNE_TOOLS_DIR) / "ipc_client";
  auto [out, rc] = run_program(
      {tool.string(), "--app", app, R"({"t":"Config","c":["permanent-password","Kt-new-1"]})"}, true);
  EXPECT_EQ(rc, 2);
  EXPECT_EQ(out, "ipc_client: cannot connect to " + socket_path.string() + ": refused endpoint " +
                     socket_path.string() + ": owned by " + platform::describe_user(kNobody) +
                     ", neither root nor this user\n");
  Client raw(socket_path);
  EXPECT_FALSE(raw.ok()) << "the tests' own client refuses it too";
  EXPECT_FALSE(theirs.someone_connected());
}

// Stores interrupted by kill -9: each killed process leaves at most one temporary file,
// never readable by others, and the next start's first store removes them all.
TEST_F(ServiceFixture, KilledDuringStoresLeavesNoTemporaryAfterRestart) {
  const fs::path records = home / "Library/Preferences" / ("com.brivane." + app);
  auto temporaries = [&] {
    std::vector<fs::path> out;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(records, ec))
      if (qzx::config::temporary_record_owner(e.path().filename().string())) out.push_back(e.path());
    return out;
  };
  const std::string big(60000, 'v');
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    pid_t pid = start();
    ASSERT_GT(pid, 0);
    std::atomic<int> stores{0};
    std::thread writer([&] {
      Client c(socket_path);
      for (int i = 0;; ++i) {
        const std::string value = big + std::to_string(i);
        if (c.ask(R"({"t":"Options","c":{"kt-big":")" + value + R"("}})", 3000) !=
            R"({"t":"Options","c":null})")
          return;
        ++stores;
      }
    });
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (stores < 3 + 4 * round && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    kill_hard(pid);
    writer.join();
    EXPECT_GT(stores.load(), 0);
    size_t of_killed = 0;
    for (const auto& t : temporaries()) {
      of_killed += qzx::config::temporary_record_owner(t.filename().string()) == pid;
      auto o = owner_of(t);
      ASSERT_TRUE(o);
      EXPECT_EQ(o->mode, "600") << t;
    }
    EXPECT_LE(of_killed, 1u);
  }
  ASSERT_GT(start(), 0);
  Client c(socket_path);
  EXPECT_EQ(c.ask(R"({"t":"Options","c":{"kt-big":"after"}})"), R"({"t":"Options","c":null})");
  EXPECT_EQ(temporaries(), std::vector<fs::path>{});
}

// Started under umask 000: every folder the service makes and every file it writes gets
// its own mode, so another user can neither read a record nor rename a file of their own
// over it (which would hand the service a permanent password of their choosing).
TEST_F(ServiceFixture, ModesHoldUnderAnOpenUmask) {
  const mode_t old_mask = ::umask(0);
  pid_t pid = start();
  ::umask(old_mask);
  ASSERT_GT(pid, 0);
  {
    Client c(socket_path);
    EXPECT_EQ(c.ask(R"({"t":"Config","c":["permanent-password","Kt-owner-1"]})", 300), "none");
    EXPECT_EQ(c.ask(R"({"t":"Config","c":["permanent-password",null]})"),
              R"({"t":"Config","c":["permanent-password","Kt-owner-1"]})");
  }
  const fs::path records = home / "Library/Preferences" / ("com.brivane." + app);
  const fs::path log_dir = home / "Library/Logs" / app / "service";
  ASSERT_TRUE(wait_log("Username: ")) << logs();
  // Library is made by whichever comes first, the log set-up or the first store.
  auto library = owner_of(home / "Library");
  ASSERT_TRUE(library);
  EXPECT_TRUE(library->mode == "755" || library->mode == "700") << library->mode;
  struct Row {
    fs::path path;
    const char* mode;
  } rows[] = {
      {home / "Library/Preferences", "700"},
      {records, "700"},
      {records / (app + ".toml"), "600"},
      {home / "Library/Logs", "755"},
      {home / "Library/Logs" / app, "755"},
      {log_dir, "755"},
      {log_dir / "service_rCURRENT.log", "644"},
      {endpoint_dir, "1777"},
      {socket_path, "777"},
      {pid_path, "644"},
  };
  for (const auto& row : rows) {
    auto o = owner_of(row.path);
    ASSERT_TRUE(o) << row.path;
    EXPECT_EQ(o->mode, row.mode) << row.path;
  }
  if (!can_act_as_others()) return;
  // The attack that an open folder allowed: a file of nobody's renamed over the record.
  const fs::path theirs = dir.path() / "theirs.toml";
  testing_support::write_file(theirs, "password = 'Kt-attacker'\n");
  ASSERT_EQ(::chown(theirs.c_str(), kNobody, kNobody), 0);
  auto [out, rc] =
      as_user(kAsNobody, {"/bin/mv", "-f", theirs.string(), (records / (app + ".toml")).string()});
  EXPECT_NE(rc, 0) << out;
  EXPECT_TRUE(fs::exists(theirs));
}

// Another user connects and closes as fast as four threads allow: the log gets one line
// for that user, not one per connection, and our own client is answered all along.
TEST_F(ServiceFixture, RefusedConnectionFloodKeepsTheLogSmall) {
  NEEDS_OTHER_USERS();
  ASSERT_GT(start(), 0);
  const size_t log_before = logs().size();
  int counts[2];
  ASSERT_EQ(::pipe(counts), 0);
  pid_t flooder = ::fork();
  if (flooder == 0) {
    become_nobody();
    std::atomic<uint64_t> made{0};
    std::vector<std::thread> threads;
    const auto until = Clock::now() + std::chrono::seconds(3);
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&] {
        while (Clock::now() < until) {
          int fd = raw_connect(socket_path);
          if (fd < 0) continue;
          ++made;
          char c;
          (void)!::read(fd, &c, 1);  // the service closes it
          ::close(fd);
        }
      });
    for (auto& t : threads) t.join();
    const uint64_t n = made;
    (void)!::write(counts[1], &n, sizeof n);
    _exit(0);
  }
  ::close(counts[1]);
  size_t answered = 0;
  {
    Client own(socket_path);
    for (int i = 0; i < 20; ++i) answered += own.ask(kNatType, 5000) == kNatReply;
  }
  uint64_t made = 0;
  ASSERT_EQ(::read(counts[0], &made, sizeof made), ssize_t(sizeof made));
  ::close(counts[0]);
  ::waitpid(flooder, nullptr, 0);
  EXPECT_EQ(answered, 20u);
  EXPECT_GT(made, 1000u) << "the flood was too small to show anything";
  Client after(socket_path);
  EXPECT_EQ(after.ask(kNatType), kNatReply);
  EXPECT_EQ(count_log("] Refused ipc_service connection from uid 65534 pid "), 1u);
  EXPECT_LT(logs().size() - log_before, 16384u) << made << " refused connections";
}

// Something of another user's where the socket belongs: a root service removes it (never
// following a link) and starts; a service of another user exits with status 1 and says
// why on standard error as well as in its log.
TEST_F(ServiceFixture, PlantedEndpointEntries) {
  NEEDS_OTHER_USERS();
  testing_support::TempDir target;
  testing_support::write_file(target.path() / "keep", "precious");
  fs::permissions(target.path(), fs::perms(0777));
  const std::string at = socket_path.string(), target_dir = target.path().string();
  struct Row {
    const char* what;
    std::vector<std::vector<std::string>> plant;  // commands run as nobody
    const char* kind;
  } rows[] = {
      {"an empty folder", {{"/bin/mkdir", at}}, "a folder"},
      {"a folder with a link to a folder inside",
       {{"/bin/mkdir", "-p", at + "/x/y"}, {"/bin/ln", "-s", target_dir, at + "/x/y/link"}},
       "a folder"},
      {"a link to a folder", {{"/bin/ln", "-s", target_dir, at}}, "a symbolic link"},
      {"a file", {{"/bin/touch", at}}, "a file"},
      {"a socket with a listener", {}, "a socket"},
  };
  const std::string nobody = platform::describe_user(kNobody);

  constexpr uid_t kThird = 4243;
  const std::vector<std::string> as_third = {"--reuid=4243", "--regid=4243", "--clear-groups"};

  for (bool root : {false, true}) {
    for (const auto& row : rows) {
      SCOPED_TRACE(std::string(row.what) + (root ? ", root service" : ", service of another user"));
      // A log of its own for each start.
      home = dir.path() / ("home-" + std::to_string(&row - rows) + (root ? "-root" : ""));
      fs::create_directories(home);
      std::error_code ec;
      fs::remove_all(endpoint_dir, ec);
      // The folder as the service makes it, owned by the user it runs as.
      ASSERT_EQ(::mkdir(endpoint_dir.c_str(), 0755), 0);
      ASSERT_EQ(::chmod(endpoint_dir.c_str(), 01777), 0);
      if (!root) {
        ASSERT_EQ(::chown(endpoint_dir.c_str(), kThird, kThird), 0);
        ASSERT_EQ(::chown(home.c_str(), kThird, kThird), 0);
      }
      std::optional<NobodyListener> listener;
      if (std::string(row.kind) == "a socket") {
        listener.emplace(socket_path);
        ASSERT_TRUE(listener->ok());
      }
      for (const auto& argv : row.plant) ASSERT_EQ(as_user(kAsNobody, argv).second, 0) << argv[0];
      const std::string refusal =
          "refused IPC endpoint " + socket_path.string() + ": it is " + row.kind + " of " + nobody;
      if (!root) {
        auto [out, rc] =
            as_user(as_third, {"/usr/bin/env", "HOME=" + home.string(), "KESTRUNE_LOG=trace",
                               testing_support::machine_id_env(), exe.string()});
        EXPECT_EQ(rc, 1);
        EXPECT_EQ(out, "service: " + refusal + "\n");
        EXPECT_TRUE(wait_log("] Failed to start ipc_service: " + refusal + "\n")) << logs();
        EXPECT_TRUE(fs::exists(fs::symlink_status(socket_path))) << "left as it was";
      } else {
        pid_t pid = start();
        ASSERT_GT(pid, 0);
        EXPECT_TRUE(wait_log("] Removed " + std::string(row.kind) + " of " + nobody +
                             " planted at " + socket_path.string() + "\n"))
            << logs();
        Client c(socket_path);
        EXPECT_EQ(c.ask(kNatType), kNatReply);
        kill_hard(pid);
        if (listener) {
          EXPECT_FALSE(listener->someone_connected());
        }
      }
      EXPECT_EQ(testing_support::read_file(target.path() / "keep"), "precious");
    }
  }
}
