/*
 * Builds one-line JSON records of calls and stores them in memory, in an append-only file, or
 * both. A TraceEntry starts with the call name, its chained methods append fields in call order,
 * and trace_record takes the finished text. The descriptor, kept lines and memory switch share one
 * mutex.
 */
#include "platform/macos/trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <mutex>

namespace platform {
namespace {
struct TraceState {
  std::mutex mutex;
  std::vector<std::string> lines;
  int fd = -1;
  bool keep = true;
  TraceState() {
    // Read once, at the first use of the state; later changes of the variable have no effect. A
    // path that cannot be opened leaves fd at -1, which turns file output off.
    if (const char* path = std::getenv("KESTRUNE_PLATFORM_TRACE"); path && *path)
      fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  }
};
TraceState& state() {
  static auto* s = new TraceState;
  return *s;
}
}  // namespace

std::string json_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

TraceEntry::TraceEntry(std::string_view call) {
  text_ = "{\"call\":\"" + json_escape(call) + "\"";
}
// The leading comma is always right because the constructor has already written the "call" field.
void TraceEntry::key(std::string_view k) { text_ += ",\"" + json_escape(k) + "\":"; }
TraceEntry& TraceEntry::num(std::string_view k, std::int64_t v) {
  key(k);
  text_ += std::to_string(v);
  return *this;
}
TraceEntry& TraceEntry::unum(std::string_view k, std::uint64_t v) {
  key(k);
  text_ += std::to_string(v);
  return *this;
}
TraceEntry& TraceEntry::real(std::string_view k, double v) {
  key(k);
  char buf[64];
  // 17 significant digits let a finite double be read back exactly; 0.1 is written as
  // 0.10000000000000001.
  std::snprintf(buf, sizeof buf, "%.17g", v);
  text_ += buf;
  return *this;
}
TraceEntry& TraceEntry::flag(std::string_view k, bool v) {
  key(k);
  text_ += v ? "true" : "false";
  return *this;
}
TraceEntry& TraceEntry::str(std::string_view k, std::string_view v) {
  key(k);
  text_ += "\"" + json_escape(v) + "\"";
  return *this;
}
TraceEntry& TraceEntry::strs(std::string_view k, const std::vector<std::string>& vs) {
  key(k);
  text_ += "[";
  for (std::size_t i = 0; i < vs.size(); ++i) {
    if (i) text_ += ",";
    text_ += "\"" + json_escape(vs[i]) + "\"";
  }
  text_ += "]";
  return *this;
}

void trace_record(const TraceEntry& entry) {
  auto& s = state();
  std::string line = entry.json();
  std::lock_guard lock(s.mutex);
  if (s.fd >= 0) {
    // File lines carry the system-wide monotonic time so another process can order them.
    std::timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    std::int64_t ms = static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
    // The last character is cut off and put back after the added field, so the entry's text must
    // end in its closing brace. 12 s and 345678901 ns give "ms":12345.
    std::string out = line.substr(0, line.size() - 1) + ",\"ms\":" + std::to_string(ms) + "}\n";
    // One write per line so a reader never sees half a line from this process.
    [[maybe_unused]] auto n = ::write(s.fd, out.data(), out.size());
  }
  if (s.keep) s.lines.push_back(std::move(line));
}

std::vector<std::string> trace_lines() {
  std::lock_guard lock(state().mutex);
  return state().lines;
}

void trace_clear() {
  std::lock_guard lock(state().mutex);
  state().lines.clear();
}

// Switching off stops new lines from being kept but leaves those already stored; file output is
// unaffected.
void trace_keep_in_memory(bool on) {
  std::lock_guard lock(state().mutex);
  state().keep = on;
}

void trace_set_file(const std::string& path) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  // The old file is closed before the new one is opened, so a failed open ends file output rather
  // than continuing in the old file.
  if (s.fd >= 0) ::close(s.fd);
  s.fd = path.empty() ? -1 : ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
}

}  // namespace platform
