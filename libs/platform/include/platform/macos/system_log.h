// The system log with printf-style formats, as the native units use it.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace platform {

__attribute__((format(printf, 1, 2))) void system_log(const char* format, ...);

// Lines written so far (the formatted texts, without prefix).
std::vector<std::string> system_log_lines();
void system_log_clear();
// Also written to stderr with a time, process and thread prefix unless turned off.
void system_log_to_stderr(bool on);

}  // namespace platform
