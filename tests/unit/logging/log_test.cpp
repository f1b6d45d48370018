// The file logger, its filter and the log and IPC paths, on a real file system.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <regex>
#include <thread>

#include "platform/local_peer.h"
#include "platform/system.h"
#include "qzx_common/config/config.h"
#include "qzx_common/log.h"
#include "qzx_common/log_filter.h"
#include "test_support.h"

using qzx::log::Filter;
using qzx::log::Level;
using testing_support::read_file;
using testing_support::ScopedHome;
using testing_support::write_file;

namespace {

// A file that can't be opened gives an empty list, so a missing log shows up as a wrong line
// count.
std::vector<std::string> lines_of(const std::filesystem::path& p) {
  std::vector<std::string> out;
  std::ifstream in(p);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// timegm reads the fields as UTC whatever TZ says, so the clock values don't depend on the
// machine. The year counts from 1900 and the month from 0, hence the two shifts.
int64_t utc_ns(int y, int mo, int d, int h, int mi, int s) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  return static_cast<int64_t>(timegm(&tm)) * 1'000'000'000;
}

class LogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // TZ belongs to the whole process and one test changes it, so each test sets it again; tzset
    // makes the C library take up the new value.
    setenv("TZ", "UTC", 1);
    tzset();
  }
  // The clock override outlives a test unless it is dropped here.
  void TearDown() override { platform::override_clock_ns(std::nullopt); }
  ScopedHome home;
  std::filesystem::path folder() const { return home.path() / "Library/Logs/Kestrune/service"; }
  std::filesystem::path current() const { return folder() / "unit_logging_rCURRENT.log"; }
};

}  // namespace

TEST(LogFilter, Table) {
  struct Probe {
    Level level;
    const char* target;
    bool on;
  };
  struct Case {
    const char* text;
    bool valid;
    std::vector<Probe> probes;
  };
  // A bare level sets the default and the last one wins; a bare target opens all its levels. A
  // target covers itself and names below it after "::", so "x" covers "x::inner" but not "xy". The
  // more specific target wins: with "a=debug,a::b=off", a::b is silent even for errors. Without a
  // default level, unlisted targets are off, yet empty text lets errors through. What follows a
  // slash must be a valid pattern, and a second slash is refused.
  std::vector<Case> cases = {
      {"info", true, {{Level::Info, "qzx_common::config", true}, {Level::Debug, "qzx_common::config", false},
                      {Level::Info, "beast", true}, {Level::Info, "openssl::x", true}}},
      {"info,,x", true, {{Level::Info, "y", true}, {Level::Debug, "y", false}, {Level::Trace, "x", true},
                         {Level::Trace, "x::inner", true}, {Level::Trace, "xy", false}}},
      {" warn , a::b=trace ", true, {{Level::Warn, "a", true}, {Level::Info, "a", false},
                                     {Level::Trace, "a::b::c", true}}},
      {"a=debug,a::b=off", true, {{Level::Debug, "a", true}, {Level::Error, "a::b", false},
                                  {Level::Error, "other", false}}},
      {"DEBUG", true, {{Level::Debug, "z", true}, {Level::Trace, "z", false}}},
      // The same target twice: the later directive wins, also for the targets below it.
      {"a=trace,a=warn", true, {{Level::Warn, "a", true}, {Level::Info, "a", false},
                                {Level::Info, "a::b", false}}},
      {"a=warn,a=trace", true, {{Level::Trace, "a", true}, {Level::Trace, "a::b", true}}},
      {"x,x=off", true, {{Level::Error, "x", false}}},
      {"error,info", true, {{Level::Info, "z", true}, {Level::Debug, "z", false}}},
      {"info,error", true, {{Level::Error, "z", true}, {Level::Warn, "z", false}}},
      {"", true, {{Level::Error, "z", true}, {Level::Warn, "z", false}}},
      {"info,x=loud", false, {}},
      {"info,a b", false, {}},
      {"info,a=b=c", false, {}},
      {"info,=warn", false, {}},
      {"info/a/b", false, {}},
      {"info/(", false, {}},
      {"info/ab+c", true, {{Level::Info, "q", true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto f = Filter::parse(c.text);
    // Must be fatal, since the loop below dereferences the filter. Refused texts carry no probes.
    ASSERT_EQ(f.has_value(), c.valid);
    for (const auto& p : c.probes) EXPECT_EQ(f->enabled(p.level, p.target), p.on) << p.target;
  }
}

TEST(LogFilter, DefaultKeepsLibrariesAtWarn) {
  auto f = Filter::default_filter();
  EXPECT_TRUE(f.enabled(Level::Debug, "qzx_common::config"));
  EXPECT_FALSE(f.enabled(Level::Trace, "qzx_common::config"));
  for (const char* lib : {"beast", "openssl", "webrtc", "webrtc_sctp::assoc"}) {
    EXPECT_TRUE(f.enabled(Level::Warn, lib)) << lib;
    EXPECT_FALSE(f.enabled(Level::Info, lib)) << lib;
  }
}

TEST(LogFilter, InvalidVariableFallsBackToDefault) {
  setenv(qzx::log::kLogEnvVar, "info,x=loud", 1);
  auto f = Filter::from_environment();
  // Debug being on shows that the whole text was dropped: had its valid part "info" been kept,
  // this would be off.
  EXPECT_TRUE(f.enabled(Level::Debug, "anything"));
  EXPECT_FALSE(f.enabled(Level::Info, "beast"));
  setenv(qzx::log::kLogEnvVar, "error", 1);
  EXPECT_FALSE(Filter::from_environment().enabled(Level::Warn, "anything"));
  unsetenv(qzx::log::kLogEnvVar);
}

TEST(LogFilter, MessagePattern) {
  // The pattern after the slash may match anywhere in the message, so it needs no leading "G"; the
  // $ still ties it to the end.
  auto f = Filter::parse("trace/enerated id [0-9]+$");
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->matches_message("Generated id 5"));
  EXPECT_FALSE(f->matches_message("other"));
}

TEST_F(LogFileTest, LineFormatAndFileName) {
  auto handle = qzx::log::init_log("service");
  ASSERT_NE(handle, nullptr);
  // The extra 190065123 nanoseconds show as .190065: the last three digits are cut off.
  platform::override_clock_ns(utc_ns(2026, 12, 21, 17, 44, 9) + 190065123);
  // Has to stay directly above the LOG_WARN call, because the expected text contains that call's
  // line number.
  int line = __LINE__ + 1;
  LOG_WARN("qzx_common::config", "ID is invalid, {} new one", "generating");
  LOG_TRACE("qzx_common::config", "hidden by the default filter");
  LOG_INFO("beast", "hidden: library below warn");
  // A null file name is shown as <unnamed>.
  qzx::log::write(Level::Error, "t", nullptr, 0, "no place");
  handle.reset();
  auto lines = lines_of(current());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "[2026-12-21 17:44:09.190065 +00:00] WARN [tests/unit/logging/log_test.cpp:" +
                          std::to_string(line) + "] ID is invalid, generating new one");
  EXPECT_EQ(lines[1], "[2026-12-21 17:44:09.190065 +00:00] ERROR [<unnamed>:0] no place");
  // Dropping the handle does not make room for a second logger: another start returns null and
  // creates no folder, while the first logger goes on writing, as the third line below shows.
  EXPECT_EQ(qzx::log::init_log("other"), nullptr);
  EXPECT_FALSE(std::filesystem::exists(home.path() / "Library/Logs/Kestrune/other"));
  LOG_INFO("x", "after the handle was dropped");
  EXPECT_EQ(lines_of(current()).size(), 3u);
}

TEST_F(LogFileTest, OffsetFromUtcIsShown) {
  // POSIX zone strings count westward, so -05:30 means east of UTC and 03:04:05 becomes 08:34:05.
  // The prefix compared below is 36 characters long, including the space after the bracket.
  setenv("TZ", "XYZ-05:30", 1);
  tzset();
  auto handle = qzx::log::init_log("service");
  platform::override_clock_ns(utc_ns(2026, 1, 2, 3, 4, 5));
  LOG_INFO("a", "m");
  auto lines = lines_of(current());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].substr(0, 36), "[2026-01-02 08:34:05.000000 +05:30] ");
}

TEST_F(LogFileTest, RotatesWhenTheDateChangesAndKeeps31) {
  std::filesystem::create_directories(folder());
  // Fills 28 days of January and 7 of February. With the file rotated below that makes 36, so the
  // five oldest, January 1 to 5, must go for 31 to remain.
  for (int i = 0; i < 35; ++i)
    write_file(folder() / fmt::format("unit_logging_r2025-{:02}-{:02}_00-00-00.log", i / 28 + 1, i % 28 + 1), "old");
  write_file(folder() / "unrelated.log", "keep");
  auto handle = qzx::log::init_log("service");
  platform::override_clock_ns(utc_ns(2026, 12, 21, 23, 59, 59));
  LOG_INFO("a", "before midnight");
  // Two seconds later, but on a new date. The next write moves the current file away under the
  // time of its last line, then starts a new one.
  platform::override_clock_ns(utc_ns(2026, 12, 22, 0, 0, 1));
  LOG_INFO("a", "after midnight");
  auto rotated = folder() / "unit_logging_r2026-12-21_23-59-59.log";
  ASSERT_TRUE(std::filesystem::exists(rotated));
  EXPECT_NE(read_file(rotated).find("before midnight"), std::string::npos);
  EXPECT_EQ(read_file(rotated).find("after midnight"), std::string::npos);
  EXPECT_NE(read_file(current()).find("after midnight"), std::string::npos);
  size_t kept = 0;
  for (auto& e : std::filesystem::directory_iterator(folder())) {
    auto n = e.path().filename().string();
    // Tests for a prefix. The 2 that starts the year keeps rCURRENT out of the count.
    kept += n.rfind("unit_logging_r2", 0) == 0;
  }
  EXPECT_EQ(kept, 31u);
  EXPECT_FALSE(std::filesystem::exists(folder() / "unit_logging_r2025-01-05_00-00-00.log"));
  EXPECT_TRUE(std::filesystem::exists(folder() / "unit_logging_r2025-01-06_00-00-00.log"));
  EXPECT_TRUE(std::filesystem::exists(rotated)) << "the newest rotated file must survive";
  EXPECT_TRUE(std::filesystem::exists(folder() / "unrelated.log"));
}

TEST_F(LogFileTest, FileLeftByAnEarlierDayIsRotatedFirst) {
  std::filesystem::create_directories(folder());
  write_file(current(), "old line\n");
  // Last written two days ago.
  timespec times[2] = {{0, UTIME_OMIT}, {utc_ns(2026, 12, 19, 10, 0, 0) / 1'000'000'000, 0}};
  utimensat(AT_FDCWD, current().c_str(), times, 0);
  auto handle = qzx::log::init_log("service");
  platform::override_clock_ns(utc_ns(2026, 12, 21, 8, 0, 0));
  LOG_INFO("a", "today");
  EXPECT_EQ(read_file(folder() / "unit_logging_r2026-12-19_10-00-00.log"), "old line\n");
  EXPECT_EQ(lines_of(current()).size(), 1u);
}

TEST_F(LogFileTest, ThreadsWriteWholeLines) {
  auto handle = qzx::log::init_log("service");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) LOG_INFO("a", "thread {} line {} {}", t, i, std::string(100, 'x'));
    });
  for (auto& t : threads) t.join();
  // The whole line has to match, so text from two threads mixed into one line fails even if the
  // count of 4 * 200 lines is right. The file is read while the handle is still held, so lines
  // must reach it without waiting for the handle to be dropped.
  std::regex shape(R"(^\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{6} [+-]\d{2}:\d{2}\] INFO \[[^\]]+:\d+\] thread \d line \d+ x{100}$)");
  auto lines = lines_of(current());
  ASSERT_EQ(lines.size(), 800u);
  for (const auto& l : lines) ASSERT_TRUE(std::regex_match(l, shape)) << l;
}

TEST_F(LogFileTest, ConcurrentInitStartsOneLogger) {
  std::atomic<int> handles{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] { handles += qzx::log::init_log("service") != nullptr; });
  for (auto& t : threads) t.join();
  EXPECT_EQ(handles.load(), 1);
}

TEST(LogStart, UnusableFolderRunsWithoutLogging) {
  ScopedHome home;
  // With a plain file at Library, the log folder below it can't be created. Starting then returns
  // null, and logging must still be harmless to call.
  write_file(home.path() / "Library", "a file where a folder should be");
  EXPECT_EQ(qzx::log::init_log("service"), nullptr);
  LOG_ERROR("a", "goes nowhere");
  EXPECT_EQ(qzx::log::init_log("service"), nullptr);
}

TEST(LogPaths, LogFolderFollowsHomeAndName) {
  ScopedHome home;
  EXPECT_EQ(qzx::config::log_path(), home.path() / "Library/Logs/Kestrune");
  // The name is used as one folder name, with its space kept.
  qzx::config::set_app_name("Other App");
  EXPECT_EQ(qzx::config::log_path(), home.path() / "Library/Logs/Other App");
}

class IpcPathTest : public ::testing::Test {
 protected:
  // The process id keeps test runs at the same time out of each other's folder. `folder` is built
  // from this member, so this one must be declared first.
  std::string app = "kestrune-test-" + std::to_string(getpid());
  std::filesystem::path folder = "/tmp/" + app;
  std::vector<std::string> errors;
  void SetUp() override {
    qzx::config::set_app_name(app);
    // The observer holds a pointer to this fixture, so TearDown has to remove it before the
    // fixture is destroyed.
    qzx::log::set_observer([this](Level level, std::string_view, std::string_view m) {
      if (level == Level::Error) errors.emplace_back(m);
    });
  }
  void TearDown() override {
    qzx::log::set_observer(nullptr);
    std::error_code ec;
    // The error code overload doesn't throw when there is nothing to remove. A link is removed
    // itself, without touching its target.
    std::filesystem::remove_all(folder, ec);
  }
  mode_t mode() const {
    struct stat st{};
    // lstat looks at the entry itself rather than through a link. The mask keeps the sticky bit
    // along with the permissions, and 0 stands for a missing folder.
    return ::lstat(folder.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }
};

TEST_F(IpcPathTest, PathsAndStickyFolderModeWhateverTheUmask) {
  // This mask would cut a folder created with 01777 down to 01700, so the mode has to be set apart
  // from the creation.
  mode_t old = umask(077);
  EXPECT_EQ(qzx::config::ipc_path("_service"), folder.string() + "/ipc_service");
  umask(old);
  EXPECT_EQ(qzx::config::ipc_path(""), folder.string() + "/ipc");
  EXPECT_EQ(mode(), 01777u);
  // A folder that already exists with a narrower mode is brought back to 01777 by the next call.
  chmod(folder.c_str(), 0700);
  qzx::config::ipc_path("_service");
  EXPECT_EQ(mode(), 01777u);
  EXPECT_TRUE(errors.empty());
}

// What may stand at "/tmp/<app>" when another user got there first: none of it is used,
// and nothing is made or changed through it.
TEST_F(IpcPathTest, LinkOrOtherFileInPlaceOfTheFolderIsRefused) {
  testing_support::TempDir target;
  // Mode 0700 differs from 01777, so a mode change made through the link would show.
  chmod(target.path().c_str(), 0700);
  struct Case {
    const char* what;
    std::function<void()> plant;
    const char* reason;
  } cases[] = {
      {"link to a folder", [&] { std::filesystem::create_symlink(target.path(), folder); },
       "it is a symbolic link"},
      {"dangling link", [&] { std::filesystem::create_symlink(target.path() / "new", folder); },
       "it is a symbolic link"},
      {"plain file", [&] { write_file(folder, "x"); }, "it is not a folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    errors.clear();
    c.plant();
    std::string refusal;
    // Refusal is an empty path. The reason goes to the caller and, with a capital letter, to the
    // log as exactly one error.
    EXPECT_EQ(qzx::config::ipc_path("_service", &refusal), "");
    EXPECT_EQ(refusal, "refused IPC folder " + folder.string() + ": " + c.reason);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "Refused IPC folder " + folder.string() + ": " + c.reason);
    struct stat st{};
    ASSERT_EQ(stat(target.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_TRUE(std::filesystem::is_empty(target.path()));
    // Takes away the planted entry, not what it points at, so that the next case can use the same
    // path.
    std::filesystem::remove(folder);
  }
}

TEST_F(IpcPathTest, RootTakesOverAFolderAnotherUserMadeAndKeepsItsContent) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to hand the folder to another user";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  write_file(folder / "ipc", "someone's endpoint");
  ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
  ASSERT_EQ(chown((folder / "ipc").c_str(), 65534, 65534), 0);
  EXPECT_EQ(qzx::config::ipc_path("_service"), folder.string() + "/ipc_service");
  struct stat st{};
  ASSERT_EQ(lstat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_gid, 0u);
  EXPECT_EQ(st.st_mode & 07777, 01777u);
  EXPECT_EQ(read_file(folder / "ipc"), "someone's endpoint");
  // Only the folder changes hands; the file inside keeps both its owner and its content.
  ASSERT_EQ(lstat((folder / "ipc").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_TRUE(errors.empty());
}

// What a process of an ordinary user (nobody here) makes of folders it finds: root's is
// used as it is, another user's is refused with its owner named.
TEST_F(IpcPathTest, OrdinaryUserUsesRootsFolderAndRefusesAnotherUsers) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as other users";
  // Runs ipc_path in a child, because a process that has given up root this way can't take it
  // back. The child sends "path|refusal" through a pipe; if it can't change user it sends nothing,
  // and the comparison fails on the empty text.
  auto as_nobody = [&] {
    int out[2];
    EXPECT_EQ(pipe(out), 0);
    pid_t child = fork();
    if (child == 0) {
      // The order matters: groups and group id can only be changed while still root, so the user
      // id goes last.
      if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(1);
      std::string refusal;
      std::string text = qzx::config::ipc_path("_service", &refusal) + "|" + refusal;
      (void)!write(out[1], text.data(), text.size());
      // Leaves at once, so the child does not go on into the rest of the test or remove the shared
      // folder in TearDown.
      _exit(0);
    }
    // The parent's copy of the write end must be closed, or the read loop would wait forever for
    // the end of the data.
    close(out[1]);
    std::string text;
    char buf[512];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
    close(out[0]);
    waitpid(child, nullptr, 0);
    return text;
  };
  // This call runs as root and creates the folder, so the child finds one owned by root. The bare
  // "|" at the end of its answer means no refusal.
  ASSERT_EQ(qzx::config::ipc_path("_service"), folder.string() + "/ipc_service");
  EXPECT_EQ(as_nobody(), folder.string() + "/ipc_service|");
  EXPECT_EQ(mode(), 01777u);

  ASSERT_EQ(chown(folder.c_str(), 4243, 4243), 0);
  // Mode 0777 lets everyone in, so the refusal can only come from the owner, 4243, who is neither
  // root nor the child's user. The checks at the end show that folder left unchanged.
  ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
  EXPECT_EQ(as_nobody(), "|refused IPC folder " + folder.string() + ": it is owned by " +
                             platform::describe_user(4243));
  struct stat st{};
  ASSERT_EQ(lstat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 4243u);
  EXPECT_EQ(st.st_mode & 07777, 0777u);
}

TEST(IpcPathEmptyName, UsesTmpItself) {
  qzx::config::set_app_name("");
  struct stat before, after;
  stat("/tmp", &before);
  // With no name the endpoint lies directly in /tmp, whose mode must stay as it was.
  EXPECT_EQ(qzx::config::ipc_path("_service"), "/tmp/ipc_service");
  stat("/tmp", &after);
  EXPECT_EQ(before.st_mode, after.st_mode);
}
