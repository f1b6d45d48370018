// A temporary home with the record files' folder, a fresh store, a log capture and helpers
// that tell whether a record file was rewritten (every store renames a new file into place).
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "qzx_common/config/config.h"
#include "qzx_common/config/process_state.h"
#include "qzx_common/log.h"
#include "test_support.h"

namespace config2_test {

struct LogCapture {
  std::mutex mu;
  std::vector<std::string> lines;
  LogCapture() {
    qzx::log::set_observer([this](qzx::log::Level, std::string_view, std::string_view m) {
      std::lock_guard l(mu);
      lines.emplace_back(m);
    });
  }
  ~LogCapture() { qzx::log::set_observer(nullptr); }
  std::vector<std::string> take() {
    std::lock_guard l(mu);
    return std::move(lines);
  }
  bool contains(const std::string& line) {
    std::lock_guard l(mu);
    for (const auto& s : lines)
      if (s == line) return true;
    return false;
  }
};

class StoreTest : public ::testing::Test {
 protected:
  // Each case meets the store as a fresh process does, even after others in this process.
  void SetUp() override { qzx::config::forget_process_state(); }
  void TearDown() override { qzx::config::forget_process_state(); }

  testing_support::ScopedHome home;
  LogCapture log;

  std::filesystem::path dir() const { return home.path() / "Library/Preferences/com.brivane.Kestrune"; }
  std::filesystem::path file2() const { return dir() / "Kestrune2.toml"; }
  std::filesystem::path local_file() const { return dir() / "Kestrune_local.toml"; }
  void put(const std::filesystem::path& p, const std::string& content) {
    std::filesystem::create_directories(p.parent_path());
    testing_support::write_file(p, content);
  }
  static std::string read(const std::filesystem::path& p) { return testing_support::read_file(p); }
  // Identity of the file now in place: changes with every store, 0 when there is none.
  static ino_t inode(const std::filesystem::path& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
  }
};

}  // namespace config2_test
