#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "platform/folders.h"
#include "test_support.h"

namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

constexpr uid_t kNobody = 65534;

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : mode_t(-1);
}

// Sets the creation mask for one scope, as a process started under "umask 000" has it.
struct ScopedUmask {
  explicit ScopedUmask(mode_t m) : old(::umask(m)) {}
  ~ScopedUmask() { ::umask(old); }
  mode_t old;
};

}  // namespace

// Under umask 000 every level made gets exactly the mode asked for; levels that were there
// keep theirs, the last level loses what the mode does not grant.
TEST(PlatformFolders, MadeWithTheirModeWhateverTheUmask) {
  TempDir dir;
  ScopedUmask open_mask(0);
  for (mode_t mode : {mode_t(0700), mode_t(0755)}) {
    SCOPED_TRACE(mode);
    const fs::path top = dir.path() / std::to_string(mode);
    ASSERT_EQ(::mkdir(top.c_str(), 0751), 0);
    ASSERT_FALSE(platform::make_folders(top / "a/b/c", mode));
    EXPECT_EQ(mode_of(top), mode_t(0751)) << "a level that was there is left as it is";
    for (const char* level : {"a", "a/b", "a/b/c"}) EXPECT_EQ(mode_of(top / level), mode) << level;

    ASSERT_EQ(::chmod((top / "a/b/c").c_str(), 0777), 0);
    ASSERT_FALSE(platform::make_folders(top / "a/b/c", mode));
    EXPECT_EQ(mode_of(top / "a/b/c"), mode) << "an open last level is closed again";
    EXPECT_EQ(mode_of(top / "a/b"), mode);
  }
  write_file(dir.path() / "file", "x");
  EXPECT_EQ(platform::make_folders(dir.path() / "file/below", 0700), std::errc::not_a_directory);
}

// The folder for what other users must neither read nor plant: made or closed when it is
// ours, refused when it is anything else.
TEST(PlatformFolders, PrivateFolderTable) {
  TempDir dir;
  TempDir elsewhere;
  ScopedUmask open_mask(0);
  const fs::path at = dir.path() / "private";
  struct Row {
    const char* what;
    std::function<void()> plant;
    std::optional<std::string> refusal;
    bool needs_root = false;
  } rows[] = {
      {"missing", [] {}, std::nullopt},
      {"ours, open to others", [&] { ::mkdir(at.c_str(), 0777); }, std::nullopt},
      {"a link to a folder of ours", [&] { fs::create_symlink(elsewhere.path(), at); },
       "it is a symbolic link"},
      {"a file", [&] { write_file(at, ""); }, "it is not a folder"},
      {"another user's",
       [&] {
         ::mkdir(at.c_str(), 0700);
         (void)!::chown(at.c_str(), kNobody, kNobody);
       },
       "it is owned by nobody (uid 65534)", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    if (row.needs_root && ::geteuid() != 0) continue;
    row.plant();
    EXPECT_EQ(platform::prepare_private_folder(at.string()), row.refusal);
    EXPECT_EQ(platform::is_private_folder(at.string()), !row.refusal);
    if (!row.refusal) {
      EXPECT_EQ(mode_of(at), mode_t(0700));
    }
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));
    std::error_code ec;
    fs::remove_all(at, ec);
  }
  EXPECT_FALSE(platform::is_private_folder((dir.path() / "missing").string()));
  ASSERT_EQ(::mkdir(at.c_str(), 0750), 0);
  EXPECT_FALSE(platform::is_private_folder(at.string())) << "checked, never changed";
  EXPECT_EQ(mode_of(at), mode_t(0750));
}

// A planted tree goes with everything in it, but nothing a link inside points at.
TEST(PlatformFolders, RemovalFollowsNoLink) {
  TempDir dir;
  TempDir outside;
  write_file(outside.path() / "keep", "precious");
  const fs::path planted = dir.path() / "planted";
  fs::create_directories(planted / "a/b");
  write_file(planted / "a/b/file", "x");
  fs::create_symlink(outside.path(), planted / "a/to-outside");
  fs::create_symlink(outside.path() / "keep", planted / "a/b/to-file");
  EXPECT_FALSE(platform::remove_entry(planted.string()));
  EXPECT_FALSE(fs::exists(fs::symlink_status(planted)));
  EXPECT_EQ(testing_support::read_file(outside.path() / "keep"), "precious");

  fs::create_symlink(outside.path(), planted);
  EXPECT_FALSE(platform::remove_entry(planted.string()));
  EXPECT_FALSE(fs::exists(fs::symlink_status(planted)));
  EXPECT_TRUE(fs::exists(outside.path() / "keep"));

  fs::path deep = planted;
  for (int i = 0; i < 40; ++i) deep /= "d";
  fs::create_directories(deep);
  EXPECT_TRUE(platform::remove_entry(planted.string(), 32)) << "deeper than the limit";
  EXPECT_FALSE(platform::remove_entry(planted.string(), 64));
  EXPECT_FALSE(fs::exists(planted));
}
