/*
 * Checks the platform's answers about the machine and the process: home folder, machine id, thread
 * numbers, clocks, executable path, UTF-8 validity and host data. Where it can, a test compares
 * the answer with the matching system call; elsewhere it steers the answer through an environment
 * variable or an override. Overrides stay in force until they are reset, so the test that sets
 * them also removes them.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <set>
#include <thread>

#include "platform/system.h"
#include "test_support.h"

using testing_support::TempDir;
using testing_support::write_file;

TEST(PlatformHome, HomeVariableThenUserDatabase) {
  {
    testing_support::ScopedEnv home("HOME", "/some/where");
    auto h = platform::home_dir();
    ASSERT_TRUE(h.has_value());
    EXPECT_EQ(h->string(), "/some/where");
  }
  // An empty HOME counts as not set, so the answer must come from the user database entry of the
  // current uid.
  testing_support::ScopedEnv home("HOME", "");
  passwd* pw = getpwuid(getuid());
  ASSERT_NE(pw, nullptr);
  auto h = platform::home_dir();
  ASSERT_TRUE(h.has_value());
  EXPECT_EQ(h->string(), pw->pw_dir);
}

TEST(PlatformMachineId, OverrideFileIsTrimmedAndMissingFileFails) {
  TempDir dir;
  auto file = dir.path() / "machine-id";
  write_file(file, "  0123456789abcdef0123456789abcdef\n");
  testing_support::ScopedEnv id_file("KESTRUNE_MACHINE_ID_FILE", file.c_str());
  auto id = platform::machine_id();
  ASSERT_TRUE(id) << id.error;
  EXPECT_EQ(*id.value, "0123456789abcdef0123456789abcdef");

  // Only white space is left in the file, so trimming yields an empty id, which is a failure and
  // not a valid value.
  write_file(file, "\n");
  EXPECT_FALSE(platform::machine_id());
  testing_support::ScopedEnv none("KESTRUNE_MACHINE_ID_FILE", (dir.path() / "none").c_str());
  auto missing = platform::machine_id();
  EXPECT_FALSE(missing);
  // The path ends in "none", so finding that word shows that the error tells which file could not
  // be read.
  EXPECT_NE(missing.error.find("none"), std::string::npos);
}

TEST(PlatformThreads, EveryThreadGetsItsOwnStableNumber) {
  auto mine = platform::thread_number();
  EXPECT_EQ(platform::thread_number(), mine);
  EXPECT_EQ(platform::thread_id_text(), "ThreadId(" + std::to_string(mine) + ")");
  // Starts with this thread's number; eight workers with numbers of their own bring the set to 9,
  // and a shared number would leave it smaller.
  std::set<uint64_t> seen{mine};
  std::mutex mu;
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      auto n = platform::thread_number();
      std::lock_guard l(mu);
      seen.insert(n);
    });
  // After the joins no worker can touch the set, so it is read below without the lock.
  for (auto& t : threads) t.join();
  EXPECT_EQ(seen.size(), 9u);
}

TEST(PlatformClock, MillisecondsAndNanosecondsAgree) {
  auto ms = platform::now_ms();
  auto ns = platform::now_ns();
  EXPECT_GT(ms, 1'600'000'000'000);
  // The milliseconds were read first, so they cannot be ahead of the later nanosecond reading on
  // the same clock; the next check allows less than a second between the two.
  EXPECT_LE(ms, ns / 1'000'000);
  EXPECT_LT(ns / 1'000'000 - ms, 1000);
}

TEST(PlatformSelf, ExecutablePathAndProcessId) {
  auto exe = platform::executable_path();
  ASSERT_TRUE(exe.has_value());
  // Ties the test to the name of its binary: renaming the test target breaks this line.
  EXPECT_EQ(exe->filename(), "unit_platform");
  EXPECT_EQ(platform::process_id(), getpid());
}

TEST(PlatformUtf8, ValidationTable) {
  struct Case {
    std::string text;
    bool ok;
  };
  std::vector<Case> cases = {
      {"", true},
      {"plain", true},
      {"\xC3\xA9", true},
      {"\xF0\x9F\x98\x80", true},
      {"\xFF\xFE", false},
      {"\xC3", false},            // cut short
      {"\xC0\xAF", false},        // overlong
      {"\xED\xA0\x80", false},    // surrogate
      {"\xF4\x90\x80\x80", false} // above U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(platform::is_utf8(c.text), c.ok) << c.text;
}

TEST(PlatformHost, OverridesServeTests) {
  platform::override_host_name(platform::Result<std::string>{"name", {}});
  EXPECT_EQ(*platform::host_name().value, "name");
  platform::override_link_address(std::optional<std::array<uint8_t, 6>>{{0, 0x11, 0x22, 0x33, 0x44, 0x55}});
  EXPECT_EQ((*platform::link_address())[5], 0x55);
  // An empty optional removes the override, so the real host name can be compared below.
  platform::override_host_name(std::nullopt);
  platform::override_link_address(std::nullopt);
  auto real = platform::host_name();
  ASSERT_TRUE(real) << real.error;
  char buf[256] = {};
  // One byte is held back from the zeroed buffer, so the text stays terminated even if a long name
  // is cut.
  gethostname(buf, sizeof buf - 1);
  EXPECT_EQ(*real.value, buf);
}
