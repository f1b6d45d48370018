// Config2 and LocalSettings: file forms and process-wide instances. Each instance is
// loaded at its first use (a thread that needs it meanwhile waits) and lives until the
// process ends.
#include "qzx_common/config/second_record.h"

#include <mutex>
#include <shared_mutex>

#include "config/forget.h"
#include "config/lazy_record.h"
#include "qzx_common/config/config.h"
#include "qzx_common/config/record_file.h"
#include "qzx_common/config/toml_fields.h"
#include "qzx_common/config/toml_writer.h"
#include "qzx_common/password_security.h"

namespace qzx::config {
namespace {

using password_security::decrypt_str_or_original;
using password_security::encrypt_str_or_original;

// Handed to encrypt_str_or_original for both the proxy password and the unlock PIN, so a change
// here affects both.
constexpr size_t kProtectLimit = 128;

// Allocated once and not deleted, so no destructor runs at process exit while another thread may
// still hold the lock. Code that needs the value goes through config2_state; forget_second_records
// uses the bare holder.
LazyRecord<Config2>& config2_record() {
  static auto* s = new LazyRecord<Config2>(load_config2);
  return *s;
}
LazyRecord<Config2>& config2_state() { return config2_record().ready(); }

LazyRecord<LocalSettings>& local_record() {
  static auto* s = new LazyRecord<LocalSettings>(load_local_settings);
  return *s;
}
LazyRecord<LocalSettings>& local_state() { return local_record().ready(); }

}  // namespace

// ---- Config2

bool parse_config2(const toml::table& t, Config2& c) {
  using namespace toml_fields;
  // A missing or mistyped key yields nullopt from the field readers and does not fail the parse.
  assign(c.rendezvous_server, text(t, "rendezvous_server"));
  assign(c.nat_type, i32(t, "nat_type"));
  assign(c.serial, i32(t, "serial"));
  assign(c.unlock_pin, text(t, "unlock_pin"));
  assign(c.trusted_devices, text(t, "trusted_devices"));
  if (const toml::node* node = t.get("socks")) {
    // Anything but a table (a string, number, flag, array or date) spoils the whole file.
    const toml::table* s = node->as_table();
    // The fields read above are already assigned to c by now, so c is not to be used after a false
    // result.
    if (!s) return false;
    Socks5Server socks;
    assign(socks.proxy, text(*s, "proxy"));
    assign(socks.username, text(*s, "username"));
    assign(socks.password, text(*s, "password"));
    c.socks = std::move(socks);
  }
  assign(c.options, text_map(t, "options"));
  return true;
}

// The plain keys must come first: in TOML a key written after a [socks] or [options] header
// belongs to that table.
std::string config2_to_toml(const Config2& c) {
  TomlWriter w;
  w.text("rendezvous_server", c.rendezvous_server)
      .integer("nat_type", c.nat_type)
      .integer("serial", c.serial)
      .text("unlock_pin", c.unlock_pin)
      .text("trusted_devices", c.trusted_devices);
  if (c.socks) {
    w.table("socks")
        .text("proxy", c.socks->proxy)
        .text("username", c.socks->username)
        .text("password", c.socks->password);
  }
  w.text_map("options", c.options);
  return w.take();
}

// Secrets are plain in memory and protected only in the file, so both are opened here. If either
// asks to be stored again, the whole record is rewritten once, after both are open.
Config2 load_config2() {
  Config2 c = read_record_file<Config2>("2", parse_config2);
  bool store_again = false;
  if (c.socks) {
    auto opened = decrypt_str_or_original(c.socks->password);
    c.socks->password = std::move(opened.text);
    store_again |= opened.store_again;
  }
  auto pin = decrypt_str_or_original(c.unlock_pin);
  c.unlock_pin = std::move(pin.text);
  store_again |= pin.store_again;
  // Stores directly: modify_config2 would ask for the very record that this function is loading.
  if (store_again) store_config2(c);
  return c;
}

// Protects the secrets in a copy, so the caller's record, usually the live one, keeps its plain
// text.
void store_config2(const Config2& config) {
  Config2 copy = config;
  if (copy.socks) copy.socks->password = encrypt_str_or_original(copy.socks->password, kProtectLimit);
  copy.unlock_pin = encrypt_str_or_original(copy.unlock_pin, kProtectLimit);
  write_record_file("2", config2_to_toml(copy));
}

// The exclusive lock covers both the change and the store, so files are written in the order the
// changes were made. The callback must not call back into the Config2 functions, which take the
// same lock. If it edits and returns false, the edit stays in memory unstored; true means the
// change was accepted, not that the write succeeded.
bool modify_config2(const std::function<bool(Config2&)>& change) {
  auto& s = config2_state();
  std::unique_lock lock(s.mu);
  if (!change(s.value)) return false;
  store_config2(s.value);
  return true;
}

// The reference is good only during the call, as the shared lock ends with it. Calling
// modify_config2 from the reader would deadlock.
void read_config2(const std::function<void(const Config2&)>& reader) {
  auto& s = config2_state();
  std::shared_lock lock(s.mu);
  reader(s.value);
}

Config2 get_config2() {
  auto& s = config2_state();
  std::shared_lock lock(s.mu);
  return s.value;
}

bool set_config2(const Config2& config) {
  // The trusted-device cache is left as it is: it follows its own stores only.
  return modify_config2([&](Config2& c) {
    if (c == config) return false;
    c = config;
    return true;
  });
}

// ---- LocalSettings

bool parse_local_settings(const toml::table& t, LocalSettings& s) {
  using namespace toml_fields;
  assign(s.remote_id, text(t, "remote_id"));
  assign(s.kb_layout_type, text(t, "kb_layout_type"));
  // Only a list of exactly four numbers is taken; one of three or five leaves s.size as it was.
  if (auto size = i32_list(t, "size"); size && size->size() == 4)
    std::copy(size->begin(), size->end(), s.size.begin());
  assign(s.fav, text_list(t, "fav"));
  assign(s.options, text_map(t, "options"));
  assign(s.ui_options, text_map(t, "ui_options"));
  return true;
}

std::string local_settings_to_toml(const LocalSettings& s) {
  TomlWriter w;
  w.text("remote_id", s.remote_id)
      .text("kb_layout_type", s.kb_layout_type)
      .i32_list("size", std::vector<int32_t>(s.size.begin(), s.size.end()))
      .text_list("fav", s.fav)
      .text_map("options", s.options)
      .text_map("ui_options", s.ui_options);
  return w.take();
}

LocalSettings load_local_settings() {
  return read_record_file<LocalSettings>("_local", parse_local_settings);
}

void store_local_settings(const LocalSettings& settings) {
  write_record_file("_local", local_settings_to_toml(settings));
}

LocalSettings get_local_settings() {
  auto& s = local_state();
  std::shared_lock lock(s.mu);
  return s.value;
}

// Same contract as modify_config2: the callback runs under the exclusive lock, and only a true
// result stores.
bool modify_local_settings(const std::function<bool(LocalSettings&)>& change) {
  auto& s = local_state();
  std::unique_lock lock(s.mu);
  if (!change(s.value)) return false;
  store_local_settings(s.value);
  return true;
}

void read_local_settings(const std::function<void(const LocalSettings&)>& reader) {
  auto& s = local_state();
  std::shared_lock lock(s.mu);
  reader(s.value);
}

// Takes the holders rather than the ready states, which would load a record just to drop it.
void forget_second_records() {
  config2_record().forget();
  local_record().forget();
}

}  // namespace qzx::config
