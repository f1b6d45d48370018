// The main record: file form, first-use set-up, whole-record get and set.
#include <fmt/format.h>

#include <mutex>
#include <shared_mutex>

#include "config/forget.h"
#include "config/key_pair_cache.h"
#include "config/lazy_record.h"
#include "qzx_common/config/config.h"
#include "qzx_common/config/main_record.h"
#include "qzx_common/config/record_file.h"
#include "qzx_common/config/toml_fields.h"
#include "qzx_common/config/toml_writer.h"
#include "qzx_common/log.h"
#include "qzx_common/password_security.h"

namespace qzx::config {
namespace {
// Keeps the main record once per process, loaded and repaired at first use, then read under a
// shared lock and changed under an exclusive one. In memory the id and password are plain; on the
// way to the file store_config passes both through encryption and writes the id only as enc_id.
// load_config and store_config work on the file without taking the record's lock, which lets the
// set-up and the key pair cache use them.
constexpr const char* kTarget = "qzx_common::config";
namespace ps = password_security;

Config init_config();

// For log text only: a"b becomes "a\"b", and line breaks pass through unchanged.
std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + '"';
}

// Never destroyed, because the detached key pair store may still use the record while the process
// exits. It does not load, so forget_main_record can reset the record without reading the file
// first.
LazyRecord<Config>& main_state() {
  static auto* s = new LazyRecord<Config>(init_config);
  return *s;
}
// Made at the first use by any thread; others wait until the set-up has finished.
LazyRecord<Config>& shared() { return main_state().ready(); }

// Runs inside ready() with its load mutex held, so it must not reach the record through
// modify_config, read_config or get_id; each would wait on that same mutex.
Config init_config() {
  Config c = load_config();
  auto password = ps::decrypt_str_or_original(c.password);
  c.password = password.text;
  auto id = ps::decrypt_str_or_original(c.enc_id);
  if (id.opened) {
    c.id = id.text;
    if (password.store_again) store_config(c);
    return c;
  }
  // A plain id without an enc_id is kept and stored at once, which moves it to enc_id. An id that
  // itself opens as encrypted text is not accepted and is replaced below.
  if (!c.id.empty() && c.enc_id.empty() && !ps::decrypt_str_or_original(c.id).opened) {
    store_config(c);
    return c;
  }
  LOG_WARN(kTarget, "ID is invalid, generating new one");
  // A successful try also stores the password, so the separate store below serves only the case
  // where all three tries fail. The id then stays as it was read.
  for (int call = 0; call < 3; ++call) {
    if (auto fresh = generate_id()) {
      c.id = *fresh;
      store_config(c);
      return c;
    }
    LOG_ERROR(kTarget, "Failed to generate new id");
  }
  if (password.store_again) store_config(c);
  return c;
}

}  // namespace

std::string config_to_toml(const Config& c) {
  TomlWriter w;
  w.text("enc_id", c.enc_id)
      .text("password", c.password)
      .text("salt", c.salt)
      .byte_list_pair("key_pair", c.key_pair)
      .boolean("key_confirmed", c.key_confirmed)
      .bool_map("keys_confirmed", c.keys_confirmed);
  return w.take();
}

bool parse_config(const toml::table& t, Config& c) {
  using namespace toml_fields;
  assign(c.id, text(t, "id"));
  assign(c.enc_id, text(t, "enc_id"));
  assign(c.password, text(t, "password"));
  assign(c.salt, text(t, "salt"));
  assign(c.key_pair, byte_list_pair(t, "key_pair"));
  assign(c.key_confirmed, boolean(t, "key_confirmed"));
  assign(c.keys_confirmed, bool_map(t, "keys_confirmed"));
  return true;
}

std::string config_debug_text(const Config& c) {
  std::string flags;
  for (const auto& [k, v] : c.keys_confirmed) {
    if (!flags.empty()) flags += ", ";
    flags += quoted(k) + ": " + (v ? "true" : "false");
  }
  return fmt::format(
      "Config {{ id: {}, enc_id: {}, password: .., salt: {}, key_pair: .., key_confirmed: {}, "
      "keys_confirmed: {{{}}} }}",
      quoted(c.id), quoted(c.enc_id), quoted(c.salt), c.key_confirmed, flags);
}

Config load_config() {
  Config c = read_record_file<Config>("", parse_config);
  LOG_TRACE(kTarget, "{}", config_debug_text(c));
  return c;
}

// Works on a copy so that the caller's record stays plain. enc_id is always made anew from id;
// whatever the record held there is ignored.
void store_config(const Config& config) {
  Config copy = config;
  copy.password = ps::encrypt_str_or_original(copy.password, ps::kSecretLimit);
  copy.enc_id = ps::encrypt_str_or_original(copy.id, ps::kSecretLimit);
  copy.id.clear();
  write_record_file("", config_to_toml(copy));
}

// The file is written before the lock is released, so files follow the order of the changes.
// `change` must leave the record untouched when it returns false, since nothing is stored then,
// and must not call back into the functions that lock this record.
bool modify_config(const std::function<bool(Config&)>& change) {
  auto& s = shared();
  std::unique_lock lock(s.mu);
  if (!change(s.value)) return false;
  store_config(s.value);
  return true;
}

void read_config(const std::function<void(const Config&)>& reader) {
  auto& s = shared();
  std::shared_lock lock(s.mu);
  reader(s.value);
}

Config get_config() {
  auto& s = shared();
  std::shared_lock lock(s.mu);
  return s.value;
}

bool set_config(const Config& config) {
  std::pair<Bytes, Bytes> pair;
  {
    auto& s = shared();
    std::unique_lock lock(s.mu);
    if (s.value == config) return false;
    s.value = config;
    store_config(s.value);
    // Copied under the lock, because the cache check below runs after its release, when another
    // thread may already be changing the record.
    pair = s.value.key_pair;
  }
  // The Config lock is released first: the cache is never locked together with it.
  invalidate_key_pair_cache_unless(pair);
  return true;
}

void forget_main_record() { main_state().forget(); }

}  // namespace qzx::config
