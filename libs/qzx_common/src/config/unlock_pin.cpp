// The unlock PIN, kept in Config2 (protected in its file).
#include "option_maps.h"
#include "qzx_common/config/second_record.h"
#include "qzx_common/config/option_keys.h"

namespace qzx::config {
namespace {
bool unlock_pin_disabled() {
  return get_option_map_value(OptionMap::Builtin, keys::kDisableUnlockPin) == "Y";
}
}  // namespace

// Gives an empty string when the built-in option disables the PIN, even if one is still stored.
std::string get_unlock_pin() {
  if (unlock_pin_disabled()) return {};
  std::string pin;
  read_config2([&](const Config2& c) { pin = c.unlock_pin; });
  return pin;
}

// Ignored while the PIN is disabled. The callback returns false for an unchanged PIN, so Config2
// isn't written needlessly.
void set_unlock_pin(const std::string& pin) {
  if (unlock_pin_disabled()) return;
  modify_config2([&](Config2& c) {
    if (c.unlock_pin == pin) return false;
    c.unlock_pin = pin;
    return true;
  });
}

}  // namespace qzx::config
