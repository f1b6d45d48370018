// A fresh home and store, a known machine identifier and a known link address per test,
// with the log records captured.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/system.h"
#include "qzx_common/config/config.h"
#include "qzx_common/config/process_state.h"
#include "qzx_common/log.h"
#include "test_support.h"

// Gives each store test an isolated environment and records what the store logs. SetUp drops the
// state held in the process, then points the machine identifier, link address and log observer at
// fixed inputs, and TearDown undoes this. Tests seed the record with put, run the store, then
// inspect the file through content and the log through the counting helpers. The observer and
// those helpers share one mutex, because log calls can come from several threads.
struct LogLine {
  qzx::log::Level level;
  std::string target;
  std::string message;
};

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qzx::config::forget_process_state();
    id_file = home.path() / "machine-id";
    testing_support::write_file(id_file, "3f1c0b9e8d7a46e2b5c4d3e2f1a0b9c8\n");
    id_env.emplace("KESTRUNE_MACHINE_ID_FILE", id_file.c_str());
    // The last four bytes, 0x22334455, cut to 29 bits give 0x02334455, the id 36914261 that the
    // tests expect.
    platform::override_link_address(std::optional<std::array<uint8_t, 6>>{{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}});
    qzx::log::set_observer([this](qzx::log::Level l, std::string_view t, std::string_view m) {
      std::lock_guard g(mu);
      lines.push_back({l, std::string(t), std::string(m)});
    });
  }
  void TearDown() override {
    qzx::config::forget_process_state();
    // The observer captures this fixture, so it must be detached before the object is destroyed.
    qzx::log::set_observer(nullptr);
    platform::override_link_address(std::nullopt);
    id_env.reset();
  }

  std::filesystem::path dir() const { return home.path() / "Library/Preferences/com.brivane.Kestrune"; }
  std::filesystem::path file() const { return dir() / "Kestrune.toml"; }
  void put(const std::string& content) {
    // A new home has no preferences directory until the store or a test creates it.
    std::filesystem::create_directories(dir());
    testing_support::write_file(file(), content);
  }
  std::string content() const { return testing_support::read_file(file()); }

  size_t count(const std::string& message) {
    std::lock_guard g(mu);
    size_t n = 0;
    for (const auto& l : lines) n += l.message == message;
    return n;
  }
  size_t count_prefix(const std::string& prefix) {
    std::lock_guard g(mu);
    size_t n = 0;
    // Searching backwards from position 0 can match only at the start of the message.
    for (const auto& l : lines) n += l.message.rfind(prefix, 0) == 0;
    return n;
  }
  std::vector<LogLine> snapshot() {
    std::lock_guard g(mu);
    return lines;
  }

  testing_support::ScopedHome home;
  std::filesystem::path id_file;
  std::optional<testing_support::ScopedEnv> id_env;
  std::mutex mu;
  std::vector<LogLine> lines;
};
