// The main record Config: its file form, first-use set-up and the operations that the
// field-level getters and setters build on.
#pragma once

#include <toml++/toml.h>

#include <functional>
#include <optional>
#include <string>

#include "qzx_common/config/records.h"

namespace qzx::config {

// Reads Config straight from its file (defaults on failure); never touches the
// process-wide record.
Config load_config();
// Writes a copy of the record with the password and the id protected; takes no lock.
void store_config(const Config& config);
// The TOML text that store_config writes (the record as given, nothing protected here).
std::string config_to_toml(const Config& config);
// Fills the record from a parsed file; wrong types leave a field's default.
bool parse_config(const toml::table& table, Config& config);
// Debug text of the record without the values of the password and the key pair.
std::string config_debug_text(const Config& config);

// The process-wide Config under its write lock: `change` returns true when it changed
// the record, which is then stored while the lock is held. Returns what `change` gave.
bool modify_config(const std::function<bool(Config&)>& change);
// Reads the process-wide Config under its read lock.
void read_config(const std::function<void(const Config&)>& reader);

// A fresh id (the host name when the built-in switch "allow-hostname-as-id" is exactly
// "Y", otherwise auto_id), not stored.
std::optional<std::string> generate_id();
// The number derived from the first non-zero link-layer address.
std::optional<std::string> auto_id();

// Blocks until every background store of a newly generated key pair has finished.
void wait_for_key_pair_stores();

}  // namespace qzx::config
