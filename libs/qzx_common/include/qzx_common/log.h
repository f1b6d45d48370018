// Logging front end used by every part of the service. Records carry a level, a target
// (the module path, used by the filter but never printed) and the source place.
#pragma once

#include <fmt/format.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace qzx::log {

enum class Level { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// True when a record of this level and target passes the filter. Before init_log no
// logger exists and nothing is enabled, so records are dropped.
bool enabled(Level level, std::string_view target);
void write(Level level, std::string_view target, const char* file, int line, std::string message);

// Seen by tests: every record that passes the filter, after it was written.
using Observer = std::function<void(Level, std::string_view target, std::string_view message)>;
void set_observer(Observer observer);

// Handle of the running file logger; dropping it flushes the current log file, and
// logging goes on afterwards.
class LoggerHandle {
 public:
  ~LoggerHandle();
};

// Starts logging to files under log_path()/name, once per process. The call that starts
// it gets a handle; every other call gets none and changes nothing.
std::unique_ptr<LoggerHandle> init_log(const std::string& name);

}  // namespace qzx::log

#define KLOG(level, target, ...)                                                             \
  do {                                                                                       \
    if (::qzx::log::enabled(level, target))                                                  \
      ::qzx::log::write(level, target, __FILE__, __LINE__, ::fmt::format(__VA_ARGS__));      \
  } while (0)
#define LOG_ERROR(target, ...) KLOG(::qzx::log::Level::Error, target, __VA_ARGS__)
#define LOG_WARN(target, ...) KLOG(::qzx::log::Level::Warn, target, __VA_ARGS__)
#define LOG_INFO(target, ...) KLOG(::qzx::log::Level::Info, target, __VA_ARGS__)
#define LOG_DEBUG(target, ...) KLOG(::qzx::log::Level::Debug, target, __VA_ARGS__)
#define LOG_TRACE(target, ...) KLOG(::qzx::log::Level::Trace, target, __VA_ARGS__)
