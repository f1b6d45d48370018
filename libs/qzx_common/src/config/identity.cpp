// Device identity: the id and the Ed25519 key pair with its process-wide cache.
#include <sodium.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "config/forget.h"
#include "config/key_pair_cache.h"
#include "platform/system.h"
#include "qzx_common/config/config.h"
#include "qzx_common/config/main_record.h"
#include "qzx_common/log.h"
#include "qzx_common/config/option_keys.h"

namespace qzx::config {
namespace {
// Hands out the device id and key pair, making them when none is stored. The pair lives in a cache
// with its own mutex and is read straight from the file, while the id and the confirmation flags
// go through the shared record with read_config and modify_config. A new pair is returned at once
// and written by a background thread; a caller that needs it on disk must use
// wait_for_key_pair_stores.
constexpr const char* kTarget = "qzx_common::config";

// `mu` guards the pair, `stores_mu` the count. The store thread takes only `stores_mu`, so it can
// finish while another thread holds `mu`.
struct Cache {
  std::mutex mu;
  std::optional<std::pair<Bytes, Bytes>> pair;
  std::mutex stores_mu;
  std::condition_variable stores_done;
  int pending_stores = 0;
};
// Never destroyed: the background store may still run while the process exits.
Cache& cache() {
  static auto* c = new Cache;
  return *c;
}

// With the cache mutex held.
std::pair<Bytes, Bytes> fill_from_file_or_generate() {
  Config stored = load_config();
  if (!stored.key_pair.first.empty()) return stored.key_pair;

  LOG_INFO(kTarget, "Generated new keypair for id: {}", stored.id);
  if (sodium_init() < 0) std::abort();
  Bytes sk(crypto_sign_SECRETKEYBYTES), pk(crypto_sign_PUBLICKEYBYTES);
  crypto_sign_keypair(pk.data(), sk.data());
  std::pair<Bytes, Bytes> pair{sk, pk};

  auto& c = cache();
  {
    std::lock_guard l(c.stores_mu);
    // Counted before the thread exists, so a wait begun right after get_key_pair returns cannot
    // see zero too early.
    ++c.pending_stores;
  }
  try {
    // modify_config takes the record's lock while the caller still holds the cache mutex; a thread
    // of its own keeps one thread from holding both.
    std::thread([pair]() mutable {
      modify_config([&](Config& config) {
        config.key_pair = pair;
        return true;
      });
      sodium_memzero(pair.first.data(), pair.first.size());
      auto& c = cache();
      std::lock_guard l(c.stores_mu);
      --c.pending_stores;
      c.stores_done.notify_all();
    }).detach();
  } catch (const std::system_error& e) {
    // The pair still serves this process; the next start makes another one.
    LOG_ERROR(kTarget, "Failed to start the key pair store: {}", e.what());
    // Without taking the count back here, wait_for_key_pair_stores would block forever.
    std::lock_guard l(c.stores_mu);
    --c.pending_stores;
    c.stores_done.notify_all();
  }
  sodium_memzero(sk.data(), sk.size());
  return pair;
}

}  // namespace

std::optional<Bytes> public_key_for_opening() {
  auto& c = cache();
  std::lock_guard l(c.mu);
  if (c.pair) return c.pair->second;
  Config stored = load_config();
  if (stored.key_pair.first.empty()) return std::nullopt;
  c.pair = stored.key_pair;
  return c.pair->second;
}

void invalidate_key_pair_cache_unless(const std::pair<Bytes, Bytes>& pair) {
  auto& c = cache();
  std::lock_guard l(c.mu);
  if (c.pair && *c.pair != pair) {
    c.pair.reset();
    LOG_INFO(kTarget, "key pair cache invalidated");
  }
}

// The mutex stays held while a pair is generated, so two first callers cannot end up with
// different pairs.
std::pair<Bytes, Bytes> get_key_pair() {
  auto& c = cache();
  std::lock_guard l(c.mu);
  if (!c.pair) c.pair = fill_from_file_or_generate();
  return *c.pair;
}

// Must not be called with the main record's lock held: the store thread needs that lock to finish.
void wait_for_key_pair_stores() {
  auto& c = cache();
  std::unique_lock l(c.stores_mu);
  c.stores_done.wait(l, [&] { return c.pending_stores == 0; });
}

std::optional<std::string> auto_id() {
  auto mac = platform::link_address();
  if (!mac) return std::nullopt;
  const auto& m = *mac;
  // The low 29 bits of the address's last four bytes, so at most 536870911. Bytes E2 03 04 05 give
  // 0x02030405, which is id 33752069.
  uint32_t n = (static_cast<uint32_t>(m[2] & 0x1F) << 24) | (static_cast<uint32_t>(m[3]) << 16) |
               (static_cast<uint32_t>(m[4]) << 8) | m[5];
  LOG_INFO(kTarget, "Generated id {}", n);
  return std::to_string(n);
}

std::optional<std::string> generate_id() {
  if (get_option_map_value(OptionMap::Builtin, keys::kAllowHostnameAsId) != "Y") return auto_id();
  auto host = platform::host_name();
  if (!host) {
    LOG_WARN(kTarget, "Failed to get hostname, \"{}\", fallback to auto id", host.error);
    return auto_id();
  }
  std::string id = *host.value;
  for (auto& ch : id)
    if (ch == ' ') ch = '-';
  return id;
}

std::string get_id() {
  std::string id;
  read_config([&](const Config& c) { id = c.id; });
  // The read lock is already released here; set_id takes the same lock for writing and would
  // deadlock inside the reader. When no id can be made the result is empty and nothing is stored,
  // so the next call tries again.
  if (!id.empty()) return id;
  auto fresh = generate_id();
  if (!fresh) return {};
  set_id(*fresh);
  return *fresh;
}

void set_id(const std::string& id) {
  modify_config([&](Config& c) {
    if (c.id == id) return false;
    c.id = id;
    return true;
  });
}

bool get_key_confirmed() {
  bool v = false;
  read_config([&](const Config& c) { v = c.key_confirmed; });
  return v;
}

void set_key_confirmed(bool confirmed) {
  modify_config([&](Config& c) {
    if (c.key_confirmed == confirmed) return false;
    c.key_confirmed = confirmed;
    if (!confirmed) c.keys_confirmed.clear();
    return true;
  });
}

void forget_key_pair() {
  auto& c = cache();
  std::lock_guard l(c.mu);
  c.pair.reset();
}

}  // namespace qzx::config
