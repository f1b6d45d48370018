/*
 * Answers questions about the host and process: home folder, user, machine id, host name, link
 * address, executable path, clock and thread numbers. Values come from the environment, system
 * calls or files, and a missing one is reported as an empty optional, an error text or "Unknown".
 * Host name, link address and clock consult process-wide overrides first; the first two sit behind
 * a mutex, the clock in atomics. Names of users and hosts must pass is_utf8 before they are
 * returned.
 */
#include "platform/system.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

namespace platform {
namespace {

// The returned record's strings point into buf, so the caller must keep buf alive and unchanged
// while it uses them.
std::optional<passwd> lookup_user(uid_t uid, std::vector<char>& buf) {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  buf.resize(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd pw{};
  passwd* out = nullptr;
  while (true) {
    int rc = getpwuid_r(uid, &pw, buf.data(), buf.size(), &out);
    // ERANGE means the buffer was too small. It doubles, for example from 16384 to 32768, until it
    // has reached 1 MiB; after that the lookup gives up.
    if (rc == ERANGE && buf.size() < (1u << 20)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    // A return code of 0 with a null result means that no such user exists.
    if (rc != 0 || out == nullptr) return std::nullopt;
    return pw;
  }
}

std::string trim(std::string s) {
  const char* ws = " \t\r\n";
  auto b = s.find_first_not_of(ws);
  if (b == std::string::npos) return {};
  auto e = s.find_last_not_of(ws);
  // Both positions are inclusive, hence the + 1: "  ab\n" gives b = 2, e = 3 and a length of 2.
  return s.substr(b, e - b + 1);
}

Result<std::string> read_id_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {std::nullopt, std::string(path) + ": " + std::strerror(errno)};
  std::ostringstream ss;
  ss << in.rdbuf();
  std::string id = trim(ss.str());
  // A file holding only whitespace counts as a failure, which lets machine_id go on to its next
  // candidate.
  if (id.empty()) return {std::nullopt, std::string(path) + ": empty machine identifier"};
  return {id, {}};
}

struct Overrides {
  std::mutex mu;
  std::optional<Result<std::string>> host;
  // The outer optional says whether an override is set, the inner one is the answer to give, so a
  // test can also force "no address".
  std::optional<std::optional<std::array<uint8_t, 6>>> link;
};
std::atomic<bool> clock_overridden{false};
std::atomic<int64_t> clock_value{0};
Overrides& overrides() {
  static auto* o = new Overrides;
  return *o;
}

}  // namespace

std::optional<std::filesystem::path> home_dir() {
  const char* h = std::getenv("HOME");
  if (h && *h) return std::filesystem::path(h);
  std::vector<char> buf;
  // Uses the real user id, while effective_user_name looks up the effective one; the two differ in
  // a set-user-ID process.
  auto pw = lookup_user(getuid(), buf);
  if (pw && pw->pw_dir && *pw->pw_dir) return std::filesystem::path(pw->pw_dir);
  return std::nullopt;
}

std::string effective_user_name() {
  std::vector<char> buf;
  auto pw = lookup_user(geteuid(), buf);
  if (!pw || !pw->pw_name) return "Unknown";
  std::string name = pw->pw_name;
  while (!name.empty() && name.back() == '\0') name.pop_back();
  if (name.empty() || !is_utf8(name)) return "Unknown";
  return name;
}

Result<std::string> machine_id() {
  // When the variable names a file, that file is the only source: its failure is returned without
  // trying the system paths.
  if (const char* f = std::getenv("KESTRUNE_MACHINE_ID_FILE"); f && *f) return read_id_file(f);
  auto r = read_id_file("/etc/machine-id");
  if (r) return r;
  auto r2 = read_id_file("/var/lib/dbus/machine-id");
  if (r2) return r2;
  return {std::nullopt, r.error + "; " + r2.error};
}

Result<std::string> host_name() {
  {
    std::lock_guard l(overrides().mu);
    if (overrides().host) return *overrides().host;
  }
  char buf[256] = {};
  // One byte is held back from the call, so the zeroed buffer stays terminated even if the name
  // fills the rest.
  if (gethostname(buf, sizeof buf - 1) != 0) return {std::nullopt, std::strerror(errno)};
  std::string name(buf, strnlen(buf, sizeof buf));
  if (!is_utf8(name)) return {std::nullopt, "host name is not valid UTF-8"};
  return {name, {}};
}

std::optional<std::array<uint8_t, 6>> link_address() {
  {
    std::lock_guard l(overrides().mu);
    if (overrides().link) return *overrides().link;
  }
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return std::nullopt;
  std::optional<std::array<uint8_t, 6>> found;
  for (ifaddrs* it = list; it && !found; it = it->ifa_next) {
    // An interface may have no address at all, so the pointer is tested before the family. Only
    // packet-level entries carry a hardware address.
    if (!it->ifa_addr || it->ifa_addr->sa_family != AF_PACKET) continue;
    auto* ll = reinterpret_cast<const sockaddr_ll*>(it->ifa_addr);
    if (ll->sll_halen != 6) continue;
    std::array<uint8_t, 6> mac{};
    std::memcpy(mac.data(), ll->sll_addr, 6);
    bool zero = true;
    for (auto b : mac) zero = zero && b == 0;
    // All-zero addresses, such as the loopback's, are skipped; the first other six-byte address
    // ends the loop.
    if (!zero) found = mac;
  }
  freeifaddrs(list);
  return found;
}

std::optional<std::filesystem::path> executable_path() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return p;
}

int64_t now_ns() {
  if (clock_overridden.load(std::memory_order_relaxed)) return clock_value.load();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

int64_t now_ms() {
  if (clock_overridden.load(std::memory_order_relaxed)) {
    int64_t ns = clock_value.load();
    // Rounds toward minus infinity for times before 1970, where plain division would round toward
    // zero: -1,500,000 ns gives -(2,499,999 / 1,000,000) = -2, not -1.
    return ns >= 0 ? ns / 1'000'000 : -((-ns + 999'999) / 1'000'000);
  }
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

int process_id() { return static_cast<int>(getpid()); }

uint64_t thread_number() {
  static std::atomic<uint64_t> next{1};
  // Drawn once per thread at its first call, so numbers start at 1, follow the order of first use
  // and are not handed out again when a thread ends.
  thread_local uint64_t mine = next.fetch_add(1);
  return mine;
}

std::string thread_id_text() { return "ThreadId(" + std::to_string(thread_number()) + ")"; }

void override_host_name(std::optional<Result<std::string>> value) {
  std::lock_guard l(overrides().mu);
  overrides().host = std::move(value);
}

void override_link_address(std::optional<std::optional<std::array<uint8_t, 6>>> value) {
  std::lock_guard l(overrides().mu);
  overrides().link = std::move(value);
}

void override_clock_ns(std::optional<int64_t> ns) {
  // The value is stored before the flag that switches readers over to it.
  clock_value.store(ns.value_or(0));
  clock_overridden.store(ns.has_value());
}

bool is_utf8(std::string_view s) {
  size_t i = 0, n = s.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    uint32_t cp;
    if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text is invalid; this check also keeps the loop below
    // within bounds.
    if (i + len > n) return false;
    for (size_t k = 1; k < len; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: E2 82 AC goes from 0x2 through 0x82 to 0x20AC.
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Refuses overlong forms, surrogates and values past the Unicode range. C0 80 decodes to 0,
    // which fits in one byte, so it fails the two-byte minimum of 0x80.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
        cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

}  // namespace platform
