// System facilities the service needs from the host: folders, identity, clocks, threads.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace platform {

// A value or the system's description of why it could not be obtained.
template <class T>
struct Result {
  std::optional<T> value;
  std::string error;
  explicit operator bool() const { return value.has_value(); }
};

// HOME when set and not empty, else the home directory of the real user in the user
// database when not empty, else none.
std::optional<std::filesystem::path> home_dir();

// Login name of the effective user from the user database, trailing NULs dropped;
// "Unknown" when it cannot be read or is empty or not valid UTF-8.
std::string effective_user_name();

// The machine identifier: /etc/machine-id, then /var/lib/dbus/machine-id, trimmed.
// KESTRUNE_MACHINE_ID_FILE, when set, names the only file consulted (tests use it to
// simulate another computer or an unreadable identifier).
Result<std::string> machine_id();

// Host name as the system reports it (at most 255 bytes, must be UTF-8).
Result<std::string> host_name();

// The first non-zero six-byte link-layer address in the system's interface order.
std::optional<std::array<uint8_t, 6>> link_address();

// The running program's own file, symbolic links resolved.
std::optional<std::filesystem::path> executable_path();

// Wall clock since 1970-01-01 00:00 UTC (negative when the clock reads earlier).
int64_t now_ns();
int64_t now_ms();

int process_id();

// A number unique to the calling thread within the process (1 for the first thread
// that asks), and its text form "ThreadId(n)".
uint64_t thread_number();
std::string thread_id_text();

// Test seams: replace what host_name / link_address report for this process.
void override_host_name(std::optional<Result<std::string>> value);
void override_link_address(std::optional<std::optional<std::array<uint8_t, 6>>> value);
// Test seam: make now_ns / now_ms read a fixed time (nanoseconds since the epoch).
void override_clock_ns(std::optional<int64_t> ns);

// True when the bytes are valid UTF-8.
bool is_utf8(std::string_view text);

}  // namespace platform
