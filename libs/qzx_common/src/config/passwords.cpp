// The permanent password and the salt, kept in Config.
#include "option_maps.h"
#include "qzx_common/config/config.h"
#include "qzx_common/config/main_record.h"
#include "qzx_common/config/option_keys.h"

namespace qzx::config {

std::string get_salt() {
  std::string salt;
  read_config([&](const Config& c) { salt = c.salt; });
  if (!salt.empty()) return salt;
  std::string fresh = random_string(6, kPasswordAlphabet);
  // Checked again under the write lock: of two first callers, the one that stores first
  // wins and both hand out the salt that is stored.
  modify_config([&](Config& c) {
    if (!c.salt.empty()) {
      salt = c.salt;
      return false;
    }
    c.salt = salt = fresh;
    return true;
  });
  return salt;
}

void set_salt(const std::string& salt) {
  modify_config([&](Config& c) {
    if (c.salt == salt) return false;
    c.salt = salt;
    return true;
  });
}

std::string get_permanent_password() {
  std::string password;
  read_config([&](const Config& c) { password = c.password; });
  if (!password.empty()) return password;
  std::string preset;
  find_option(OptionMap::Preset, "password", &preset);
  return preset;
}

void set_permanent_password(const std::string& password) {
  if (get_option_map_value(OptionMap::Builtin, keys::kDisableChangePermanentPassword) == "Y")
    return;
  std::string preset;
  if (find_option(OptionMap::Preset, "password", &preset) && preset == password) {
    bool stored_empty = false;
    read_config([&](const Config& c) { stored_empty = c.password.empty(); });
    if (stored_empty) return;  // the preset already applies
  }
  modify_config([&](Config& c) {
    if (c.password == password) return false;
    c.password = password;
    store_config(c);
    // Still under the Config write lock: Config, then Config2, then the device cache.
    set_trusted_devices({});
    return false;  // stored above
  });
}

}  // namespace qzx::config
