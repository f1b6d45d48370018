/*
 * Maps item names to configuration reads and writes, and derives some of the values the request
 * handler reports. Reading and writing accept different names: "fingerprint" and the rendezvous
 * servers, for instance, can be read but not written. No value is cached here, so a read reflects
 * what the underlying modules return at that moment.
 */
#include "ipc/config_items.h"

#include <vector>

#include "privacy_mode/privacy_mode.h"
#include "qzx_common/config/config.h"
#include "settings/option_side_effects.h"
#include "qzx_common/config/option_keys.h"

namespace service {
namespace {

namespace cfg = qzx::config;
constexpr const char* kDefaultAppName = "Kestrune";

std::string join(const std::vector<std::string>& parts, const char* sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

}  // namespace

std::optional<std::string> read_config_item(const std::string& name) {
  if (name == "id") return cfg::get_id();
  if (name == "salt") return cfg::get_salt();
  if (name == "hide_cm") {
    // Without the privacy flag or a custom client the answer is none, which a caller can tell
    // apart from "false".
    if (privacy_shared_flag() || is_custom_client()) return cfg::hide_cm() ? "true" : "false";
    return std::nullopt;
  }
  if (name == "unlock-pin") return cfg::get_unlock_pin();
  if (name == "fingerprint") {
    if (!cfg::get_key_confirmed()) return std::nullopt;
    return key_fingerprint(cfg::get_key_pair().second);
  }
  if (name == "trusted-devices") return cfg::get_trusted_devices_json();
  if (name == cfg::keys::kVoiceCallInput) return voice_call_input_device();
  // The server in use comes first, then the whole list, so a name can appear twice: a with the
  // list a, b gives "a,a,b".
  if (name == "rendezvous_server")
    return cfg::get_rendezvous_server() + "," + join(cfg::get_rendezvous_servers(), ",");
  if (name == "rendezvous_servers") return join(cfg::get_rendezvous_servers(), ",");
  if (name == "temporary-password") return cfg::temporary_password();
  if (name == "permanent-password") return cfg::get_permanent_password();
  return std::nullopt;
}

bool write_config_item(const std::string& name, const std::string& value) {
  if (name == "id") {
    // A new id needs a fresh confirmation; until then the fingerprint reads as none.
    cfg::set_key_confirmed(false);
    cfg::set_id(value);
  } else if (name == "salt") {
    cfg::set_salt(value);
  } else if (name == "unlock-pin") {
    cfg::set_unlock_pin(value);
  } else if (name == cfg::keys::kVoiceCallInput) {
    set_voice_call_input_device(value, true);
  } else if (name == "temporary-password") {
    // The supplied value is ignored; the request only triggers the update.
    cfg::update_temporary_password();
  } else if (name == "permanent-password") {
    cfg::set_permanent_password(value);
  } else {
    return false;
  }
  return true;
}

int64_t online_state() {
  int64_t best = 0;
  bool any = false;
  for (const auto& [server, latency] : cfg::get_latencies()) {
    // The flag lets the first entry replace the initial 0 even when it is negative: a lone -1
    // gives -1, not 0.
    if (!any || latency > best) best = latency;
    any = true;
  }
  return any ? best : 0;
}

std::string public_service_domain() { return KESTRUNE_PUBLIC_DOMAIN; }

bool is_custom_client() { return cfg::app_name() != kDefaultAppName; }

std::string key_fingerprint(std::span<const uint8_t> key) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < key.size(); ++i) {
    // A space goes before every even index except 0, so the bytes ab cd 12 become "abcd 12".
    if (i && i % 2 == 0) out += ' ';
    out += kHex[key[i] >> 4];
    out += kHex[key[i] & 15];
  }
  return out;
}

std::string punch_option_default(const std::string& name) {
  std::string value = cfg::get_local_option(name);
  if ((name == cfg::keys::kEnableUdpPunch || name == cfg::keys::kEnableIpv6Punch) &&
      value.empty()) {
    const std::string server = cfg::get_rendezvous_server();
    const std::string domain = public_service_domain();
    // A match is the domain followed by "/" anywhere, or the domain at the very end. The size test
    // must come before the subtraction, which would wrap around for a server name shorter than the
    // domain.
    const bool public_service =
        server.find(domain + "/") != std::string::npos ||
        (server.size() >= domain.size() &&
         server.compare(server.size() - domain.size(), domain.size(), domain) == 0);
    if (!public_service) value = "N";
  }
  return value;
}

}  // namespace service
