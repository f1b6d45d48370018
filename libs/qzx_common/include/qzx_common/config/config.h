// The configuration store's public operations. Records are process-wide values behind
// reader/writer locks; setters store the whole record when it changed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qzx_common/config/records.h"

namespace qzx::config {

using StringMap = std::map<std::string, std::string>;

// --- application identity and paths
std::string app_name();
void set_app_name(const std::string& name);
std::string org_name();
std::filesystem::path config_dir();
std::filesystem::path config_file_path(const std::string& suffix);
std::filesystem::path log_path();
// The endpoint path of a postfix in the IPC folder "/tmp/<app>", which is made ready
// first: created sticky and open to every user (01777), never used through a symbolic
// link, owned by root or by us (a root process takes over a folder another user made).
// A folder that cannot be used is logged and gives the empty text, with the reason in
// `refusal` when asked for.
std::string ipc_path(const std::string& postfix, std::string* refusal = nullptr);

// --- whole records
Config get_config();
bool set_config(const Config& config);
Config2 get_config2();
bool set_config2(const Config2& config);

// --- option maps (filled once at start-up by the custom-client settings)
enum class OptionMap {
  Override, Default, LocalOverride, LocalDefault, DisplayOverride, DisplayDefault, Preset, Builtin
};
StringMap get_option_map(OptionMap which);
void set_option_map_value(OptionMap which, const std::string& key, const std::string& value);
std::string get_option_map_value(OptionMap which, const std::string& key);  // "" when absent
bool option_map_has(OptionMap which, const std::string& key);

std::string get_option(const std::string& key);
StringMap get_options();
void set_option(const std::string& key, const std::string& value);
void set_options(const StringMap& options);
std::string get_local_option(const std::string& key);
void set_local_option(const std::string& key, const std::string& value);
bool hide_cm();
// The save rule: false when `overriding` holds the key (any value) or `defaults` holds
// it with exactly this value; such a value is never kept in the stored layer.
bool option_can_save(OptionMap overriding, const std::string& key, OptionMap defaults,
                     const std::string& value);
// True when DefaultOptions holds the key with exactly this value.
bool option_equals_default(const std::string& key, const std::string& value);

// --- identity and secrets
std::string get_id();
void set_id(const std::string& id);
std::string get_salt();
void set_salt(const std::string& salt);
bool get_key_confirmed();
void set_key_confirmed(bool confirmed);
std::pair<Bytes, Bytes> get_key_pair();  // secret key, public key
std::string get_permanent_password();
void set_permanent_password(const std::string& password);
std::string temporary_password();
void update_temporary_password();
// A new temporary password by the options "temporary-password-length" and
// "allow-numeric-one-time-password".
std::string temporary_password_rule();
// `length` characters drawn uniformly from `alphabet` by a secure generator.
std::string random_string(size_t length, std::string_view alphabet);
inline constexpr std::string_view kPasswordAlphabet = "23456789abcdefghijkmnpqrstuvwxyz";
inline constexpr std::string_view kDigitAlphabet = "0123456789";
std::string get_unlock_pin();
void set_unlock_pin(const std::string& pin);

// --- trusted devices
std::vector<TrustedDevice> get_trusted_devices();
std::string get_trusted_devices_json();
void set_trusted_devices(const std::vector<TrustedDevice>& devices);
void remove_trusted_devices(const std::vector<Bytes>& hwids);

// --- proxy and network settings
std::optional<Socks5Server> get_socks();
void set_socks(const std::optional<Socks5Server>& socks);
// The proxy record an options map describes ("proxy-url", "proxy-username",
// "proxy-password"); none without "proxy-url".
std::optional<Socks5Server> socks_from_options(const StringMap& options);
int32_t get_nat_type();
void set_nat_type(int32_t nat_type);
int32_t get_serial();
void set_serial(int32_t serial);

// --- rendezvous servers
constexpr int kRendezvousPort = 21116;
std::string get_rendezvous_server();
std::vector<std::string> get_rendezvous_servers();
void update_latency(const std::string& server, int64_t latency_us);
void reset_latencies();
std::map<std::string, int64_t> get_latencies();

// --- atomic record write: logs "Failed to store {suffix} config: ..." on failure
bool write_record_file(const std::filesystem::path& path, const std::string& suffix,
                       const std::string& toml_text);

}  // namespace qzx::config
