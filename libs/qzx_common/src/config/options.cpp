// Option lookup over three layers (override, stored, default) and the save rule that
// keeps the stored layer free of values an override or a default already decides.
#include <array>
#include <mutex>

#include "config/forget.h"
#include "option_maps.h"
#include "qzx_common/config/second_record.h"
#include "qzx_common/config/option_keys.h"

namespace qzx::config {
namespace {

const std::string* find_in(const StringMap& m, const std::string& key) {
  auto it = m.find(key);
  return it == m.end() ? nullptr : &it->second;
}

// Record lock (held by the caller), then the overriding map, then the default map; all
// three lookups are made, the first layer holding the key wins.
std::string layered_lookup(OptionMap overriding, const StringMap& stored, OptionMap defaults,
                           const std::string& key) {
  auto& o = option_map(overriding);
  std::shared_lock lo(o.mu);
  const std::string* ov = find_in(o.map, key);
  const std::string* sv = find_in(stored, key);
  auto& d = option_map(defaults);
  std::shared_lock ld(d.mu);
  const std::string* dv = find_in(d.map, key);
  if (ov) return *ov;
  if (sv) return *sv;
  if (dv) return *dv;
  return {};
}

// The change that set_option and set_local_option make to a stored layer; true when the
// layer changed and must be stored.
bool apply_single(StringMap& stored, const std::string& key, const std::string& value,
                  bool can_save) {
  if (!can_save || value.empty()) return stored.erase(key) > 0;
  auto it = stored.find(key);
  if (it != stored.end() && it->second == value) return false;
  stored.insert_or_assign(key, value);
  return true;
}

}  // namespace

OptionMapState& option_map(OptionMap which) {
  static auto* maps = new std::array<OptionMapState, 8>;
  return (*maps)[static_cast<size_t>(which)];
}

void forget_option_maps() {
  for (int i = 0; i <= static_cast<int>(OptionMap::Builtin); ++i) {
    auto& m = option_map(static_cast<OptionMap>(i));
    std::unique_lock l(m.mu);
    m.map.clear();
  }
}

bool find_option(OptionMap which, const std::string& key, std::string* value) {
  auto& m = option_map(which);
  std::shared_lock l(m.mu);
  auto it = m.map.find(key);
  if (it == m.map.end()) return false;
  if (value) *value = it->second;
  return true;
}

StringMap get_option_map(OptionMap which) {
  auto& m = option_map(which);
  std::shared_lock l(m.mu);
  return m.map;
}

void set_option_map_value(OptionMap which, const std::string& key, const std::string& value) {
  auto& m = option_map(which);
  std::unique_lock l(m.mu);
  m.map.insert_or_assign(key, value);
}

std::string get_option_map_value(OptionMap which, const std::string& key) {
  std::string v;
  find_option(which, key, &v);
  return v;
}

bool option_map_has(OptionMap which, const std::string& key) {
  return find_option(which, key, nullptr);
}

bool option_can_save(OptionMap overriding, const std::string& key, OptionMap defaults,
                     const std::string& value) {
  if (find_option(overriding, key, nullptr)) return false;
  auto& d = option_map(defaults);
  std::shared_lock l(d.mu);
  auto it = d.map.find(key);
  return it == d.map.end() || it->second != value;
}

std::string get_option(const std::string& key) {
  std::string result;
  read_config2([&](const Config2& c) {
    result = layered_lookup(OptionMap::Override, c.options, OptionMap::Default, key);
  });
  return result;
}

StringMap get_options() {
  StringMap result = get_option_map(OptionMap::Default);
  read_config2([&](const Config2& c) {
    for (const auto& [k, v] : c.options) result.insert_or_assign(k, v);
  });
  auto& o = option_map(OptionMap::Override);
  std::shared_lock l(o.mu);
  for (const auto& [k, v] : o.map) result.insert_or_assign(k, v);
  return result;
}

void set_option(const std::string& key, const std::string& value) {
  // The save rule is decided before the record's write lock is taken.
  bool can_save = option_can_save(OptionMap::Override, key, OptionMap::Default, value);
  modify_config2([&](Config2& c) { return apply_single(c.options, key, value, can_save); });
}

void set_options(const StringMap& options) {
  StringMap kept;
  for (const auto& [k, v] : options)
    if (option_can_save(OptionMap::Override, k, OptionMap::Default, v)) kept.emplace(k, v);
  modify_config2([&](Config2& c) {
    if (c.options == kept) return false;
    c.options = std::move(kept);
    return true;
  });
}

std::string get_local_option(const std::string& key) {
  std::string result;
  read_local_settings([&](const LocalSettings& s) {
    result = layered_lookup(OptionMap::LocalOverride, s.options, OptionMap::LocalDefault, key);
  });
  return result;
}

void set_local_option(const std::string& key, const std::string& value) {
  bool can_save = option_can_save(OptionMap::LocalOverride, key, OptionMap::LocalDefault, value);
  modify_local_settings([&](LocalSettings& s) {
    if (can_save && key == "lang" && value == "default") {
      // Stored (and written) every time, even when it already holds the empty text.
      s.options.insert_or_assign("lang", "");
      return true;
    }
    return apply_single(s.options, key, value, can_save);
  });
}

bool hide_cm() {
  return get_option(keys::kApproveMode) == "password" &&
         get_option(keys::kVerificationMethod) == "use-permanent-password" &&
         get_option("allow-hide-cm") == "Y";
}

}  // namespace qzx::config
