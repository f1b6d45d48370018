// Reading and writing record files on a real file system in a temporary home.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <future>
#include <regex>
#include <thread>

#include "qzx_common/config/config.h"
#include "qzx_common/config/record_file.h"
#include "qzx_common/config/toml_fields.h"
#include "qzx_common/config/toml_writer.h"
#include "platform/system.h"
#include "qzx_common/log.h"
#include "test_support.h"

using namespace qzx::config;
using testing_support::read_file;
using testing_support::ScopedHome;
using testing_support::write_file;

// This program's own fsync stands in for the C library's: the writer calls it as it calls
// the real one, and a test can make the next calls fail the way a failing disk does.
namespace {
// Tests how a record goes to disk and back: text is written to a temporary file beside the record,
// flushed, and renamed over it, and a load turns a bad file into defaults with one log line. A
// small sample record drives the generic reader, and the fsync replacement in this program lets a
// case make the flush fail. Failure cases check three things together: the result, the old content
// and that no temporary file stays behind. The last cases cover the TOML writer and the typed
// field readers on their own.
std::atomic<int> fsync_failures{0};
std::atomic<int> fsync_errno{0};
// Counts every flush in the program, failed or not, so a case can tell a retry from a single
// attempt.
std::atomic<int> fsync_calls{0};
}  // namespace

extern "C" int fsync(int fd) {
  ++fsync_calls;
  // Takes one planned failure, if any is left. The exchange reloads the count when another thread
  // got there first, so two threads cannot use up the same failure. With a count of 2, two calls
  // fail and the third goes on to the kernel.
  for (int left = fsync_failures.load(); left > 0;) {
    if (fsync_failures.compare_exchange_weak(left, left - 1)) {
      errno = fsync_errno.load();
      return -1;
    }
  }
  // Goes straight to the system call, because calling fsync here would call this function again.
  return static_cast<int>(::syscall(SYS_fsync, fd));
}

namespace {

struct Captured {
  std::vector<std::string> lines;
  std::mutex mu;
  Captured() {
    qzx::log::set_observer([this](qzx::log::Level, std::string_view, std::string_view m) {
      // Lines can arrive from any thread that logs, so adding one needs the lock. The cases read
      // the vector without it, once the store or load has returned.
      std::lock_guard l(mu);
      lines.emplace_back(m);
    });
  }
  // The observer holds a pointer to this object, so it has to be taken away before the members are
  // destroyed.
  ~Captured() { qzx::log::set_observer(nullptr); }
};

// A tiny record to exercise the generic machinery.
struct Sample {
  std::string name;
  bool flag = false;
  Bytes data;
  std::map<std::string, bool> flags;
};

// Each field is read by itself and keeps its default when the key is missing or has the wrong
// type, so one bad value does not cost the others. Returning true accepts the document whatever
// was found in it.
bool parse_sample(const toml::table& t, Sample& s) {
  toml_fields::assign(s.name, toml_fields::text(t, "name"));
  toml_fields::assign(s.flag, toml_fields::boolean(t, "flag"));
  toml_fields::assign(s.data, toml_fields::byte_list(t, "data"));
  toml_fields::assign(s.flags, toml_fields::bool_map(t, "flags"));
  return true;
}

Sample read_sample() {
  return read_record_file<Sample>("_sample", parse_sample);
}

// The next `times` flushes fail with `error`.
struct FsyncFault {
  FsyncFault(int error, int times) {
    fsync_calls = 0;
    fsync_errno = error;
    // Set last, so that the error and the cleared call count are already in place when the first
    // failure can be taken.
    fsync_failures = times;
  }
  // Cancels failures that were not used, which would otherwise hit the store of a later case.
  ~FsyncFault() { fsync_failures = 0; }
  int calls() const { return fsync_calls.load(); }
};

class RecordFileTest : public ::testing::Test {
 protected:
  ScopedHome home;
  std::filesystem::path dir() const { return home.path() / "Library/Preferences/com.brivane.Kestrune"; }
  std::filesystem::path file() const { return dir() / "Kestrune_sample.toml"; }
  void put(const std::string& content) {
    std::filesystem::create_directories(dir());
    write_file(file(), content);
  }
};

}  // namespace

TEST_F(RecordFileTest, PathsFollowTheApplicationName) {
  EXPECT_EQ(config_dir(), dir());
  EXPECT_EQ(config_file_path(""), dir() / "Kestrune.toml");
  EXPECT_EQ(config_file_path("2"), dir() / "Kestrune2.toml");
  set_app_name("My App");
  // The space becomes a hyphen in the folder name only; the file name keeps "My App" as it is.
  EXPECT_EQ(config_file_path("_local"),
            home.path() / "Library/Preferences/com.brivane.My-App/My App_local.toml");
  set_app_name("Kest.rune");
  // The dot in the name must not be taken for the start of an extension, which would turn the file
  // into "Kest.toml".
  EXPECT_EQ(config_file_path("").filename(), "Kest.rune.toml");
  set_app_name("");
  // With no name, the dot before it goes too, so the folder is "com.brivane" and not
  // "com.brivane.".
  EXPECT_EQ(config_dir(), home.path() / "Library/Preferences/com.brivane");
}

TEST(RecordFilePaths, ApplicationSupportBecomesPreferencesEverywhere) {
  ScopedHome home;
  auto odd = home.path() / "Application Support";
  setenv("HOME", odd.c_str(), 1);
  // The replacement works on the whole path, so a home folder that itself is named "Application
  // Support" is changed as well.
  EXPECT_EQ(config_dir(), home.path() / "Preferences/Library/Preferences/com.brivane.Kestrune");
}

TEST_F(RecordFileTest, ReadingRules) {
  struct Case {
    const char* what;
    std::string content;
    std::string error;  // "" = no error line
    std::string name;
    bool flag;
    size_t data_size;
    size_t flags_size;
  };
  // The [flags] table stands last, so cases can add a top-level key in front of this text without
  // it landing inside the table.
  const std::string good = "name = 'x'\nflag = true\ndata = [1, 2]\n[flags]\na = true\n";
  std::vector<Case> cases = {
      {"all keys", good, "", "x", true, 2, 1},
      {"byte-order mark", "\xEF\xBB\xBF" + good, "", "x", true, 2, 1},
      {"unknown key dropped", "other = 5\n" + good, "", "x", true, 2, 1},
      {"wrong type keeps others", "name = 'x'\nflag = 'yes'\ndata = [1]\n", "", "x", false, 1, 0},
      {"byte above 255", "name = 'x'\ndata = [1, 256]\n", "", "x", false, 0, 0},
      {"negative byte", "data = [-1]\n", "", "", false, 0, 0},
      {"byte as text", "data = ['a']\n", "", "", false, 0, 0},
      {"one non-bool empties map", "[flags]\na = true\nb = 1\n", "", "", false, 0, 0},
      {"key twice", "name = 'x'\nname = 'y'\n", "Bad TOML data", "", false, 0, 0},
      {"not toml", "name = \n", "Bad TOML data", "", false, 0, 0},
      {"not utf-8", "name = '\xFF\xFE'\n", "Failed to read configuration file", "", false, 0, 0},
      {"empty file", "", "", "", false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    put(c.content);
    // Made anew for each case, so the line count starts at zero.
    Captured log;
    auto s = read_sample();
    EXPECT_EQ(s.name, c.name);
    EXPECT_EQ(s.flag, c.flag);
    EXPECT_EQ(s.data.size(), c.data_size);
    EXPECT_EQ(s.flags.size(), c.flags_size);
    if (c.error.empty()) {
      EXPECT_TRUE(log.lines.empty());
    } else {
      // Exactly one line for each bad file. Text that is not UTF-8 fails while reading, before the
      // TOML parser, and so has a different message from bad TOML.
      ASSERT_EQ(log.lines.size(), 1u);
      EXPECT_EQ(log.lines[0], "Failed to load config '" + file().string() + "': " + c.error);
    }
  }
}

TEST_F(RecordFileTest, MissingFileGivesDefaultsSilently) {
  Captured log;
  auto s = read_sample();
  EXPECT_EQ(s.name, "");
  EXPECT_TRUE(log.lines.empty());
}

TEST_F(RecordFileTest, UnreadableFileIsAGeneralLoadError) {
  std::filesystem::create_directories(file());  // a folder where the file should be
  Captured log;
  read_sample();
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_NE(log.lines[0].find("Failed to read configuration file"), std::string::npos);
}

TEST_F(RecordFileTest, FolderNameTooLongForTheFileSystem) {
  // Works as root too: the open fails for a reason other than a missing file.
  set_app_name(std::string(250, 'k'));
  // The folders above exist, so the lookup reaches the long name.
  std::filesystem::create_directories(home.path() / "Library/Preferences");
  {
    Captured log;
    EXPECT_EQ(read_sample().name, "");
    ASSERT_EQ(log.lines.size(), 1u);
    // A name of 250 characters with "com.brivane." in front makes a folder name of 262, over the
    // usual limit of 255. This is another failure than a missing file, so it must be logged and
    // not pass as a first start.
    EXPECT_EQ(log.lines[0], "Failed to load config '" + config_file_path("_sample").string() +
                                "': Failed to load configuration file");
  }
  Captured log;
  EXPECT_FALSE(write_record_file("_sample", "name = 'x'\n"));
  ASSERT_EQ(log.lines.size(), 1u);
  // The store fails one step earlier than an open would: the folder itself cannot be made.
  EXPECT_EQ(log.lines[0], "Failed to store _sample config: Failed to create directory");
}

TEST_F(RecordFileTest, ParserCanRejectTheWholeDocument) {
  put("name = 'x'\n");
  Captured log;
  // The parser fills the record and then refuses the document. The caller must get a default
  // record, not the half-accepted one, so name is "" although 'x' was read.
  auto s = read_record_file<Sample>("_sample", [](const toml::table& t, Sample& r) {
    parse_sample(t, r);
    return false;
  });
  EXPECT_EQ(s.name, "");
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_NE(log.lines[0].find("Bad TOML data"), std::string::npos);
}

TEST_F(RecordFileTest, WriteIsMode0600WhateverTheUmask) {
  // The widest and the tightest masks are both needed. Mask 0 would leave a loosely made file open
  // to others, and 0777 would strip every permission from a file whose mode is set only when it is
  // created.
  for (mode_t mask : {mode_t(0), mode_t(022), mode_t(077), mode_t(0777)}) {
    SCOPED_TRACE(mask);
    // Removes the folders of the previous round, so they are made again under the new mask.
    std::filesystem::remove_all(home.path() / "Library");
    mode_t old = umask(mask);
    bool ok = write_record_file("_sample", "name = 'x'\n");
    // The mask belongs to the whole process, so it is put back before any check can leave the case
    // early.
    umask(old);
    ASSERT_TRUE(ok);
    struct stat st;
    ASSERT_EQ(stat(file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(read_file(file()), "name = 'x'\n");
    // Only we may enter the folders made for it, not even to rename a file over it.
    for (auto d = dir(); d != home.path(); d = d.parent_path()) {
      ASSERT_EQ(stat(d.c_str(), &st), 0);
      // Every folder from the record's own up to, but not including, the home folder was made by
      // the store, so each of them must have this mode.
      EXPECT_EQ(st.st_mode & 07777, 0700u) << d;
    }
  }
}

TEST_F(RecordFileTest, TemporaryNameHoldsProcessThreadAndTime) {
  auto tmp = temporary_record_path(file(), 1734790000123456789);
  EXPECT_EQ(tmp.parent_path(), dir());
  // The ".toml" ending is replaced, so a temporary file cannot be mistaken for a record, and the
  // process id in the name lets a later start see who wrote it.
  EXPECT_EQ(tmp.filename().string(), "Kestrune_sample." + std::to_string(getpid()) + "_ThreadId(" +
                                         std::to_string(platform::thread_number()) + ")_1734790000123456789");
}

TEST(TemporaryRecordOwner, OnlyTheWritersOwnNamesAreRecognised) {
  const std::pair<const char*, std::optional<pid_t>> rows[] = {
      {"Kestrune.4242_ThreadId(1)_1734790000123456789", 4242},
      {"My App_local.7_ThreadId(12)_3", 7},
      {"Kest.rune2.99_ThreadId(2)_0", 99},
      {"Kestrune.toml", std::nullopt},
      {"Kestrune.4242_ThreadId(1)_", std::nullopt},
      {"Kestrune.4242_ThreadId()_5", std::nullopt},
      {"Kestrune.4242_ThreadId(x)_5", std::nullopt},
      {"Kestrune.4242_Thread(1)_5", std::nullopt},
      {"Kestrune.42a_ThreadId(1)_5", std::nullopt},
      {"Kestrune.0_ThreadId(1)_5", std::nullopt},
      {"Kestrune.4242_ThreadId(1)_5x", std::nullopt},
      {"Kestrune.99999999999_ThreadId(1)_5", std::nullopt},
      {".4242_ThreadId(1)_5", std::nullopt},
      {"4242_ThreadId(1)_5", std::nullopt},
  };
  // A name counts only if every part fits to the last character. An id of 0, an id too large for
  // pid_t such as 99999999999, and a name with nothing in front of the id give no owner. Since
  // leftovers are deleted by this test, a loose match could delete a user's own file.
  for (const auto& [name, pid] : rows) EXPECT_EQ(temporary_record_owner(name), pid) << name;
}

namespace {
// The id of a process that has ended (and been reaped).
pid_t dead_pid() {
  pid_t child = fork();
  // Uses _exit so that the child does not run the test program's exit handlers or flush its copied
  // output a second time.
  if (child == 0) _exit(0);
  // Without the wait the child would remain as a zombie, and its id would still belong to an
  // existing process.
  waitpid(child, nullptr, 0);
  return child;
}

std::vector<std::string> temporaries_in(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (auto& e : std::filesystem::directory_iterator(dir))
    if (temporary_record_owner(e.path().filename().string())) out.push_back(e.path().filename());
  // A folder is listed in no fixed order, so the names are sorted to compare with a fixed list.
  std::sort(out.begin(), out.end());
  return out;
}
}  // namespace

TEST_F(RecordFileTest, FirstStoreRemovesLeftoversOfEndedWriters) {
  std::filesystem::create_directories(dir());
  const std::string dead = std::to_string(dead_pid());
  // The parent of the test program is a process that is sure to be running apart from this one.
  const std::string live = std::to_string(getppid());
  const std::string self = std::to_string(getpid());
  auto at = [&](const std::string& name) { return dir() / name; };
  // Removed: ended writers of any record, and one with our own id (an earlier process
  // that had it: none of ours can exist before our first store).
  write_file(at("Kestrune_sample." + dead + "_ThreadId(1)_17"), "old");
  write_file(at("Kestrune2." + dead + "_ThreadId(3)_18"), "");
  write_file(at("Kestrune_sample." + self + "_ThreadId(9)_19"), "old");
  // Kept: a writer still running, names of another form, and anything but a plain file.
  write_file(at("Kestrune_sample." + live + "_ThreadId(1)_20"), "busy");
  write_file(at("Kestrune_sample.toml.bak"), "mine");
  write_file(at("notes." + dead + "_ThreadId(1)_x"), "mine");
  auto victim = home.path() / "victim";
  write_file(victim, "keep");
  // The link has a name that would be removed if it were a plain file. It must stay, and the
  // content of its target must stay too.
  std::filesystem::create_symlink(victim, at("Kestrune." + dead + "_ThreadId(1)_21"));
  std::filesystem::create_directory(at("Kestrune." + dead + "_ThreadId(1)_22"));

  ASSERT_TRUE(write_record_file("_sample", "name = 'x'\n"));
  // The new record is not in this list, because its final name is not a temporary one. What
  // remains is the link, the folder and the file of the running writer.
  EXPECT_EQ(temporaries_in(dir()),
            (std::vector<std::string>{"Kestrune." + dead + "_ThreadId(1)_21",
                                      "Kestrune." + dead + "_ThreadId(1)_22",
                                      "Kestrune_sample." + live + "_ThreadId(1)_20"}));
  EXPECT_TRUE(std::filesystem::exists(at("Kestrune_sample.toml.bak")));
  EXPECT_TRUE(std::filesystem::exists(at("notes." + dead + "_ThreadId(1)_x")));
  EXPECT_EQ(read_file(victim), "keep");
  EXPECT_EQ(read_file(file()), "name = 'x'\n");

  // Once per process and folder: later stores do not look again.
  write_file(at("Kestrune_sample." + dead + "_ThreadId(1)_23"), "later");
  // The first store above already did the clearing, so this one must leave the newly planted
  // leftover where it is.
  ASSERT_TRUE(write_record_file("_sample", "name = 'y'\n"));
  EXPECT_TRUE(std::filesystem::exists(at("Kestrune_sample." + dead + "_ThreadId(1)_23")));
}

// A writer killed in the middle of its stores, with several threads storing records at
// once: at most one temporary file of it is left, and the next process's first store
// removes it.
TEST_F(RecordFileTest, KilledWriterLeavesAtMostOneTemporaryAndTheNextStartClearsIt) {
  std::filesystem::create_directories(dir());
  // Records of about 200 KB keep each writer busy for longer, which makes it likelier that the
  // kill lands in the middle of a store.
  const std::string big = "name = '" + std::string(200000, 'x') + "'\n";
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    if (child == 0) {
      std::vector<std::thread> threads;
      for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
          // Each thread has its own record name and stores without end, so the joins below do not
          // return and the child ends only by the signal.
          for (;;) write_record_file("_t" + std::to_string(t), big);
        });
      // One byte through the pipe tells the parent that all four threads have been started.
      // Without it the kill could come before any store began.
      char c = 1;
      (void)!write(ready[1], &c, 1);
      for (auto& t : threads) t.join();
      _exit(0);
    }
    // The parent must close its copy of the writing end. If the child died early, the read below
    // then returns 0 and fails the case; with the copy open it would wait forever.
    close(ready[1]);
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    // The delay grows from 5 ms in the first round to 54 ms in the last, so the kill falls at
    // different points of a store.
    std::this_thread::sleep_for(std::chrono::milliseconds(5 + 7 * round));
    kill(child, SIGKILL);
    // Reaps the child before the folder is read, so nothing is still being written and its id
    // counts as ended for the later clearing.
    waitpid(child, nullptr, 0);
    size_t of_child = 0;
    for (const auto& name : temporaries_in(dir())) {
      of_child += temporary_record_owner(name) == child;
      struct stat st{};
      // Looks at the entry itself and not at what a link would lead to. The mode must already be
      // 0600 on a half-written file, not just after the rename.
      ASSERT_EQ(lstat((dir() / name).c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0600u) << name;
    }
    // Four threads were storing, yet at most one file may be left, so the stores of one process
    // must not have their temporary files in place at the same time.
    EXPECT_LE(of_child, 1u);
  }
  // This process has not stored in this folder before, so here its first store clears what all
  // eight children left.
  ASSERT_TRUE(write_record_file("_sample", "name = 'x'\n"));
  EXPECT_EQ(temporaries_in(dir()), std::vector<std::string>{});
}

TEST_F(RecordFileTest, FailedWriteLeavesTheOldFile) {
  put("name = 'old'\n");
  // A folder that cannot take new entries makes the temporary file fail.
  if (geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
  // Without the write permission the old file can still be read, but no new entry can be made
  // beside it.
  chmod(dir().c_str(), 0500);
  Captured log;
  EXPECT_FALSE(write_record_file("_sample", "name = 'new'\n"));
  // Put back before the checks, so that the temporary home can be removed even when one of them
  // fails.
  chmod(dir().c_str(), 0700);
  EXPECT_EQ(read_file(file()), "name = 'old'\n");
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0], "Failed to store _sample config: Failed to open configuration file");
}

TEST_F(RecordFileTest, FailedRenameLeavesOldFileAndNoTemporary) {
  // A non-empty folder in the file's place makes the final rename fail.
  std::filesystem::create_directories(file() / "inner");
  Captured log;
  EXPECT_FALSE(write_record_file("_sample", "name = 'new'\n"));
  EXPECT_TRUE(std::filesystem::is_directory(file() / "inner"));
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0], "Failed to store _sample config: Failed to write configuration file");
  size_t entries = 0;
  // Counts everything except the record's own path, so a temporary file of any name would be
  // found.
  for (auto& e : std::filesystem::directory_iterator(dir())) entries += e.path() != file();
  EXPECT_EQ(entries, 0u) << "temporary file left behind";
}

TEST_F(RecordFileTest, FailedFlushLeavesOldFileAndNoTemporary) {
  struct Case {
    int error;
    int failures;
    bool stored;
    int calls;
  };
  // A real error ends the store at the first call. EINTR with two failures gives three calls: two
  // interrupted and one that succeeds. The exact count also shows that a store flushes just once
  // when nothing interrupts it.
  const Case cases[] = {
      {EIO, 1, false, 1},    // the disk refused: nothing replaces the record
      {ENOSPC, 1, false, 1},
      {EINTR, 2, true, 3},   // interrupted: asked again until it answers
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::strerror(c.error));
    put("name = 'old'\n");
    Captured log;
    // Armed after the old content is in place, so the count covers the store alone. The destructor
    // disarms it at the end of each round.
    FsyncFault fault(c.error, c.failures);
    EXPECT_EQ(write_record_file("_sample", "name = 'new'\n"), c.stored);
    EXPECT_EQ(fault.calls(), c.calls);
    EXPECT_EQ(read_file(file()), c.stored ? "name = 'new'\n" : "name = 'old'\n");
    if (c.stored) {
      EXPECT_TRUE(log.lines.empty());
    } else {
      ASSERT_EQ(log.lines.size(), 1u);
      EXPECT_EQ(log.lines[0], "Failed to store _sample config: Failed to write configuration file");
    }
    size_t entries = 0;
    for (auto& e : std::filesystem::directory_iterator(dir())) entries += e.path() != file();
    EXPECT_EQ(entries, 0u) << "temporary file left behind";
  }
}

TEST_F(RecordFileTest, ClockBeforeTheEpochCountsAttemptsAndSkipsTakenNames) {
  // A first store clears leftovers; what is planted after it is another writer's file.
  ASSERT_TRUE(write_record_file("_sample", "name = 'first'\n"));
  // A time before 1970 cannot serve in the name, so the writer numbers its attempts 1, 2, 3 and so
  // on instead.
  platform::override_clock_ns(-5);
  // Occupies the name of attempt 1, so the store has to move on to attempt 2.
  write_file(temporary_record_path(file(), 1), "taken");
  EXPECT_TRUE(write_record_file("_sample", "name = 'x'\n"));
  // The planted file must be neither overwritten nor renamed into the record's place.
  EXPECT_EQ(read_file(temporary_record_path(file(), 1)), "taken");
  EXPECT_EQ(read_file(file()), "name = 'x'\n");
  platform::override_clock_ns(std::nullopt);
}

TEST_F(RecordFileTest, NeverWritesThroughALinkAtTheTemporaryName) {
  put("name = 'old'\n");
  auto victim = home.path() / "victim";
  // Any time before the epoch makes the name predictable: the first attempt uses number 1, which
  // is where the link is placed.
  platform::override_clock_ns(-1);
  // A dangling link does not count as taken, so the writer picks this name and must
  // refuse to follow it rather than create the link's target.
  std::filesystem::create_symlink(victim, temporary_record_path(file(), 1));
  Captured log;
  EXPECT_FALSE(write_record_file("_sample", "name = 'x'\n"));
  platform::override_clock_ns(std::nullopt);
  // The target did not exist before, so its absence shows that nothing was written through the
  // link.
  EXPECT_FALSE(std::filesystem::exists(victim));
  EXPECT_EQ(read_file(file()), "name = 'old'\n");
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0], "Failed to store _sample config: Failed to open configuration file");
}

TEST_F(RecordFileTest, TemporaryNameThatCannotBeLookedUpFailsInsteadOfLooping) {
  // The record's own name fits, but the temporary name beside it is too long for the file
  // system: the lookup fails every time, which must not count as a taken name.
  set_app_name(std::string(230, 'k'));
  auto path = config_file_path("_sample");
  // The record's file name has 230 + 12 = 242 characters and fits.
  ASSERT_LT(path.filename().string().size(), 255u);
  // The temporary name has 238 characters up to the process id. With at least one digit each for
  // process and thread, the fixed parts and a time of 19 digits, it comes to 271 or more.
  ASSERT_GT(temporary_record_path(path, platform::now_ns()).filename().string().size(), 255u);
  Captured log;
  // Shared with the thread, so the promise stays alive for whichever side finishes last.
  auto done = std::make_shared<std::promise<bool>>();
  auto result = done->get_future();
  // Detached, because joining a thread that never stops choosing names would hang the whole test
  // run.
  std::thread([done] { done->set_value(write_record_file("_sample", "name = 'x'\n")); }).detach();
  if (result.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "the store never gave up choosing a temporary name";
    // The thread may still be running and using objects that belong to this case, so the process
    // ends at once instead of destroying them.
    std::_Exit(1);
  }
  EXPECT_FALSE(result.get());
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0], "Failed to store _sample config: Failed to open configuration file");
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(RecordFileNoHome, StoreFailsWithBadConfigDirectory) {
  // With HOME unset, the home folder has to come from the user database, which knows the ordinary
  // user running the tests but not the id 54321.
  testing_support::ScopedEnv no_home("HOME", nullptr);
  if (geteuid() != 0 && !config_dir().empty())
    GTEST_SKIP() << "needs root to act as a user the database does not know";
  // A user the database does not know has no home folder at all.
  EXPECT_EXIT(
      {
        if (geteuid() == 0 && (::setgid(54321) != 0 || ::setuid(54321) != 0)) std::_Exit(3);
        if (!config_dir().empty()) {
          // The exit codes tell the outcomes apart: 3 when the user could not be switched, 2 when
          // a folder was found after all, 1 when the store or its log line was wrong, and 0 for
          // success. It runs in a child process because a dropped user id could not be taken back
          // here.
          std::fprintf(stderr, "config dir: %s\n", config_dir().c_str());
          std::_Exit(2);
        }
        Captured log;
        const bool stored = write_record_file("", "a = 1\n");
        const bool ok = !stored && log.lines.size() == 1 &&
                        log.lines[0] ==
                            "Failed to store  config: Bad configuration directory: \"\" is a root or prefix";
        for (const auto& l : log.lines) std::fprintf(stderr, "line: %s\n", l.c_str());
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(RecordFileExplicit, EmptyOrRootPathIsABadDirectory) {
  for (std::string p : {"", "/"}) {
    // Neither path has a parent folder to hold the temporary file, so the call reports the path
    // itself instead of trying to create anything.
    auto err = write_file_atomically(p, "a = 1\n");
    ASSERT_TRUE(err.has_value());
    EXPECT_EQ(err->text(), "Bad configuration directory: \"" + p + "\" is a root or prefix");
  }
  Captured log;
  EXPECT_FALSE(write_record_file(std::filesystem::path(), "", "a = 1\n"));
  ASSERT_EQ(log.lines.size(), 1u);
  // The double space is expected: the record's suffix is empty and stands between the two words.
  EXPECT_EQ(log.lines[0], "Failed to store  config: Bad configuration directory: \"\" is a root or prefix");
}

TEST_F(RecordFileTest, TwoThreadsStoringAtOnceLeaveOneCompleteRecord) {
  // The two contents differ in letter and in length, so a file mixed from both, or one cut short,
  // equals neither of them.
  std::string a = "name = '" + std::string(20000, 'a') + "'\n";
  std::string b = "name = '" + std::string(30000, 'b') + "'\n";
  std::atomic<int> failures{0};
  // Each thread stores fifty times under the same record name, so a clash between temporary names
  // would show up as a failed store.
  std::thread ta([&] { for (int i = 0; i < 50; ++i) failures += !write_record_file("_sample", a); });
  std::thread tb([&] { for (int i = 0; i < 50; ++i) failures += !write_record_file("_sample", b); });
  ta.join();
  tb.join();
  EXPECT_EQ(failures.load(), 0);
  auto content = read_file(file());
  // Which thread stores last is open, so either content is right as long as it is complete.
  EXPECT_TRUE(content == a || content == b);
  size_t entries = 0;
  for (auto& e : std::filesystem::directory_iterator(dir())) entries += e.path() != file();
  EXPECT_EQ(entries, 0u);
}

TEST(TomlWriter, LayoutAndQuoting) {
  TomlWriter w;
  // The inputs cover the layout choices. Plain text goes in single quotes; a single quote or a
  // control character moves it to double quotes with escapes. A list of none or one stays on one
  // line, and from two values on each has its own line.
  w.text("plain", "a b").text("quote", "it's").text("ctl", "a\tb\x01\x7f\"\\")
      .integer("n", -5).boolean("b", false)
      .byte_list("empty", {}).byte_list("one", {7}).byte_list("two", {0, 255})
      .byte_list_pair("pair", {{1, 2}, {}})
      .text_list("list", {"x", "y"})
      .bool_map("map", {{"k", true}, {"needs quotes", false}, {"", true}});
  // Map entries come out sorted by key, not in the order given: "" first, then "k", then "needs
  // quotes". A key is quoted when it is empty or holds a space.
  EXPECT_EQ(w.str(),
            "plain = 'a b'\n"
            "quote = \"it's\"\n"
            "ctl = \"a\\tb\\u0001\\u007F\\\"\\\\\"\n"
            "n = -5\n"
            "b = false\n"
            "empty = []\n"
            "one = [7]\n"
            "two = [\n    0,\n    255,\n]\n"
            "pair = [\n    [\n        1,\n        2,\n    ],\n    [],\n]\n"
            "list = [\n    'x',\n    'y',\n]\n"
            "\n[map]\n\"\" = true\nk = true\n\"needs quotes\" = false\n");
}

TEST(TomlWriter, EveryTextReadsBack) {
  // The single zero byte is built with a length, because a plain "\0" literal would end at once
  // and only repeat the empty text.
  std::vector<std::string> texts = {"", "'", "''", "\"", "\\", "\n", "\r\n", "\x7f", std::string(1, '\0'),
                                    "\xC3\xA9\xE2\x82\xAC", "tab\there", "\x1b[0m", "a'b\"c"};
  for (const auto& key : texts) {
    // Each of the 13 texts is used as key and as value with every other one, 169 pairs in all,
    // since keys and values have different quoting rules.
    for (const auto& value : texts) {
      TomlWriter w;
      w.text("v", value).text_map("m", {{key, value}});
      toml::table t;
      // Puts the written text into the message, so a parser failure shows which output caused it.
      ASSERT_NO_THROW(t = toml::parse(w.str())) << w.str();
      EXPECT_EQ(*toml_fields::text(t, "v"), value);
      auto m = toml_fields::text_map(t, "m");
      // Checked first, because the next line reads through the optional.
      ASSERT_TRUE(m.has_value());
      EXPECT_EQ(m->at(key), value);
    }
  }
}

TEST(TomlFields, TypedReads) {
  auto t = toml::parse(
      "i = 2147483647\nbig = 2147483648\nneg = -2147483648\nf = 1.5\n"
      "pair = [[1], [2, 3]]\nthree = [[1], [2], [3]]\nmixed = [[1], ['a']]\n"
      "strs = ['a', 'b']\nbad_strs = ['a', 1]\nints = [1, -2]\n"
      "[opts]\na = 'x'\n[bad_opts]\na = 'x'\nb = 2\n");
  // The readers give a value only when it fits entirely: 2147483647 is the last that does,
  // 2147483648 is refused and not cut down, and 1.5 is not rounded.
  EXPECT_EQ(toml_fields::i32(t, "i"), 2147483647);
  EXPECT_EQ(toml_fields::i32(t, "big"), std::nullopt);
  EXPECT_EQ(toml_fields::i32(t, "neg"), -2147483648);
  EXPECT_EQ(toml_fields::i32(t, "f"), std::nullopt);
  // A pair needs exactly two lists of bytes. Three lists, or one text among the numbers, give
  // nothing at all instead of the part that would fit.
  EXPECT_EQ(toml_fields::byte_list_pair(t, "pair"), std::make_pair(Bytes{1}, Bytes{2, 3}));
  EXPECT_EQ(toml_fields::byte_list_pair(t, "three"), std::nullopt);
  EXPECT_EQ(toml_fields::byte_list_pair(t, "mixed"), std::nullopt);
  EXPECT_EQ(toml_fields::text_list(t, "strs"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(toml_fields::text_list(t, "bad_strs"), std::nullopt);
  EXPECT_EQ(toml_fields::i32_list(t, "ints"), (std::vector<int32_t>{1, -2}));
  EXPECT_EQ(toml_fields::text_map(t, "opts")->at("a"), "x");
  EXPECT_EQ(toml_fields::text_map(t, "bad_opts"), std::nullopt);
  // The key exists but holds a number, which gives the same answer as a missing key.
  EXPECT_EQ(toml_fields::text_map(t, "i"), std::nullopt);
  EXPECT_EQ(toml_fields::text(t, "missing"), std::nullopt);
}
