// File logging on spdlog: our filter, our line format, and a sink that keeps one current
// file per program and rotates it when the local date changes.
#include "qzx_common/log.h"

#include <fcntl.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>

#include "platform/system.h"
#include "qzx_common/config/config.h"
#include "qzx_common/log_filter.h"
#include "qzx_common/log_sink.h"

namespace qzx::log {
namespace {

// Process-wide logging state. The two atomics let enabled and write see without a lock whether
// there is anyone to log to; observer_mu guards the observer and init_mu guards init_done.
struct State {
  std::once_flag filter_once;
  const Filter* filter = nullptr;
  std::mutex observer_mu;
  Observer observer;
  std::atomic<bool> observed{false};
  std::mutex init_mu;
  bool init_done = false;
  std::atomic<spdlog::logger*> logger{nullptr};
};
// Never destroyed, so logging still works from threads that run during process exit.
State& st() {
  static auto* s = new State;
  return *s;
}

const Filter& filter() {
  auto& s = st();
  // The environment is read once, on first use; later changes to it have no effect.
  std::call_once(s.filter_once, [&] { s.filter = new Filter(Filter::from_environment()); });
  return *s.filter;
}

spdlog::level::level_enum to_spdlog(Level l) {
  switch (l) {
    case Level::Error: return spdlog::level::err;
    case Level::Warn: return spdlog::level::warn;
    case Level::Info: return spdlog::level::info;
    case Level::Debug: return spdlog::level::debug;
    case Level::Trace: return spdlog::level::trace;
  }
  return spdlog::level::trace;
}

}  // namespace

bool enabled(Level level, std::string_view target) {
  auto& s = st();
  // With neither a logger nor an observer, records are refused before the filter is consulted.
  if (!s.observed.load(std::memory_order_acquire) && !s.logger.load(std::memory_order_acquire))
    return false;
  return filter().enabled(level, target);
}

// Doesn't test the level again, so callers ask enabled first. Only the message pattern is applied
// here, since it needs the finished text; then the record goes to the logger and to the observer.
void write(Level level, std::string_view target, const char* file, int line, std::string message) {
  auto& s = st();
  const Filter& f = filter();
  if (f.has_pattern() && !f.matches_message(message)) return;
  if (auto* logger = s.logger.load(std::memory_order_acquire)) {
    auto when = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::nanoseconds(platform::now_ns())));
    logger->log(when, spdlog::source_loc{file, line, nullptr}, to_spdlog(level), message);
  }
  if (s.observed.load(std::memory_order_acquire)) {
    // The observer runs with this lock held, so it must not call set_observer or log a record that
    // would reach it again: either would deadlock.
    std::lock_guard lock(s.observer_mu);
    // Checked again because the observer may have been cleared after the flag was read.
    if (s.observer) s.observer(level, target, message);
  }
}

void set_observer(Observer o) {
  auto& s = st();
  std::lock_guard lock(s.observer_mu);
  s.observer = std::move(o);
  // An empty observer clears the flag, so write stops taking the lock.
  s.observed.store(static_cast<bool>(s.observer), std::memory_order_release);
}

LoggerHandle::~LoggerHandle() {
  // Only flushes; the logger stays in place and later records are still written.
  if (auto* logger = st().logger.load()) logger->flush();
}

// Only the first call can succeed. A null result means logging was already initialised or the sink
// couldn't be set up.
std::unique_ptr<LoggerHandle> init_log(const std::string& name) {
  auto& s = st();
  std::lock_guard lock(s.init_mu);
  if (s.init_done) return nullptr;
  // Set before the work starts, so a failed attempt isn't repeated by a later call.
  s.init_done = true;
  filter();

  std::filesystem::path dir = config::log_path();
  // A name selects a subdirectory and names the logger; the sink still gets the executable's stem
  // as its base.
  if (!name.empty()) dir /= name;
  std::string base = "service";
  if (auto exe = platform::executable_path()) base = exe->stem().string();
  try {
    auto sink = std::make_shared<DailyFileSink>(dir, base);
    if (!sink->ok()) return nullptr;
    // Kept for the life of the process: records may be logged from threads that outlive
    // any owner.
    auto* logger = new spdlog::logger(name.empty() ? base : name, std::move(sink));
    // spdlog's own level is opened fully because the filter has already decided.
    logger->set_level(spdlog::level::trace);
    s.logger.store(logger, std::memory_order_release);
  } catch (const std::exception&) {
    return nullptr;
  }
  return std::make_unique<LoggerHandle>();
}

}  // namespace qzx::log
