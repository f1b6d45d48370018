/*
 * Formats a printf-style message, hands it to the call trace, prints it to stderr with a UTC time
 * when that is switched on, and keeps it in memory. The kept lines and the stderr switch share one
 * mutex-guarded state, which the reading, clearing and switching functions lock too.
 */
#include "platform/macos/system_log.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "platform/macos/trace.h"

namespace platform {
namespace {
struct LogState {
  std::mutex mutex;
  std::vector<std::string> lines;
  bool to_stderr = true;
};
LogState& state() {
  // Never deleted, so logging from static destructors still finds a live state.
  static auto* s = new LogState;
  return *s;
}
}  // namespace

void system_log(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // The measuring pass uses up its argument list, so it gets a copy and the writing pass keeps the
  // original. "%d" with 42 measures 2.
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(text.data(), text.size() + 1, format, args);
  va_end(args);

  trace_record(TraceEntry("system_log").str("text", text));
  auto& s = state();
  std::lock_guard lock(s.mutex);
  if (s.to_stderr) {
    std::timespec ts{};
    std::timespec_get(&ts, TIME_UTC);
    std::tm tm{};
    gmtime_r(&ts.tv_sec, &tm);
    char when[32];
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &tm);
    std::fprintf(stderr, "%s.%03ld service[%d:%ld] %s\n", when, ts.tv_nsec / 1000000L,
                 static_cast<int>(::getpid()), static_cast<long>(::syscall(SYS_gettid)),
                 text.c_str());
  }
  s.lines.push_back(std::move(text));
}

std::vector<std::string> system_log_lines() {
  std::lock_guard lock(state().mutex);
  return state().lines;
}

void system_log_clear() {
  std::lock_guard lock(state().mutex);
  state().lines.clear();
}

void system_log_to_stderr(bool on) {
  std::lock_guard lock(state().mutex);
  state().to_stderr = on;
}

}  // namespace platform
