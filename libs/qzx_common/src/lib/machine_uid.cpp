// The machine identifier that binds stored secrets to this computer.
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "platform/system.h"
#include "qzx_common/config/config.h"
#include "qzx_common/log.h"
#include "qzx_common/password_security.h"

namespace qzx {
namespace {
constexpr const char* kTarget = "qzx_common";
constexpr int kLoggedFailures = 30;

// Allocated once by st() and not destroyed, so it stays usable while other static objects are torn
// down at exit.
struct State {
  std::once_flag startup;
  std::mutex mu;
  std::optional<std::string> id;
  std::atomic<int> failures{0};
};
State& st() {
  static auto* s = new State;
  return *s;
}

void keep(const std::string& id) {
  std::lock_guard l(st().mu);
  // The first identifier stored wins, so threads that read one at the same time all end up with
  // the same value.
  if (!st().id) st().id = id;
}

std::optional<std::string> held() {
  std::lock_guard l(st().mu);
  return st().id;
}

void startup_read() {
  int tries = platform::effective_user_name() == "root" ? 16 : 8;
  for (int i = 0; i < tries; ++i) {
    auto r = platform::machine_id();
    if (r) {
      keep(*r.value);
      return;
    }
    LOG_ERROR(kTarget, "Failed to get machine uid in macOS retry #{}: {}", i, r.error);
    // No pause follows the last try, so 8 tries wait at most 350 ms and 16 at most 750 ms.
    if (i + 1 < tries) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

config::Bytes bytes_of(const std::string& s) { return config::Bytes(s.begin(), s.end()); }

}  // namespace

config::Bytes get_machine_uid() {
  // Callers that arrive during the first read block until it has ended, whether it succeeded or
  // not.
  std::call_once(st().startup, startup_read);
  if (auto id = held()) return bytes_of(*id);
  auto r = platform::machine_id();
  if (r) {
    keep(*r.value);
    // Returns the held value and not r.value, because another thread may have stored one first.
    return bytes_of(*held());
  }
  int before = st().failures.load();
  // Stops counting at the limit, so the counter cannot overflow; a failed exchange reloads before.
  while (before < kLoggedFailures && !st().failures.compare_exchange_weak(before, before + 1)) {
  }
  if (before < kLoggedFailures) LOG_ERROR(kTarget, "Failed to get machine uid: {}", r.error);
  // The public half of the key pair stands in for this call and is not kept, so the next call asks
  // the system again.
  return config::get_key_pair().second;
}

}  // namespace qzx
