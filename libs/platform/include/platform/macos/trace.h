// Recording of platform calls: one JSON object per call. Kept in memory for unit tests
// and, when the environment names a file (KESTRUNE_PLATFORM_TRACE), appended to it line
// by line so black-box tests can read what a running service asked of the platform.
// File lines also carry "ms", the system-wide monotonic time in milliseconds.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class TraceEntry {
 public:
  explicit TraceEntry(std::string_view call);
  TraceEntry& num(std::string_view key, std::int64_t value);
  TraceEntry& unum(std::string_view key, std::uint64_t value);
  TraceEntry& real(std::string_view key, double value);
  TraceEntry& flag(std::string_view key, bool value);
  TraceEntry& str(std::string_view key, std::string_view value);
  TraceEntry& strs(std::string_view key, const std::vector<std::string>& values);
  std::string json() const { return text_ + "}"; }

 private:
  void key(std::string_view k);
  std::string text_;
};

void trace_record(const TraceEntry& entry);
std::vector<std::string> trace_lines();
void trace_clear();
// Whether lines are also kept in memory (on by default, for tests).
void trace_keep_in_memory(bool on);
// Sets (or, with an empty path, clears) the file that receives every line.
void trace_set_file(const std::string& path);

std::string json_escape(std::string_view text);

}  // namespace platform
