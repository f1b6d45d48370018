// The log file writer: lines go to "<base>_rCURRENT.log"; when the local date of a
// record differs from the current file's creation date, that file is renamed to
// "<base>_r<creation time %Y-%m-%d_%H-%M-%S>.log" and a new current file is started.
// At most 31 renamed files are kept.
#pragma once

#include <spdlog/sinks/base_sink.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>

namespace qzx::log {

constexpr size_t kKeptLogFiles = 31;

class DailyFileSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  DailyFileSink(std::filesystem::path dir, std::string base);
  ~DailyFileSink() override;
  bool ok() const { return fd_ >= 0; }
  std::filesystem::path current_path() const;

  // "[%Y-%m-%d %H:%M:%S%.6f %:z] LEVEL [file:line] message\n" in local time.
  static std::string format_line(std::chrono::system_clock::time_point when, spdlog::level::level_enum level,
                                 const char* file, int line, std::string_view message);

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override;

 private:
  bool open_current();
  void rotate();
  void prune();

  std::filesystem::path dir_;
  std::string base_;
  int fd_ = -1;
  std::chrono::system_clock::time_point created_;
};

}  // namespace qzx::log
