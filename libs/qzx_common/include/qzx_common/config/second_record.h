// The second record Config2 and the local settings LocalSettings: their file forms, their
// process-wide instances and the locked access that the field-level operations build on.
#pragma once

#include <toml++/toml.h>

#include <functional>
#include <string>

#include "qzx_common/config/records.h"

namespace qzx::config {

// Reads Config2 from its file and opens the unlock PIN and the proxy password; writes the
// file back at once when either was found in plain text. Never touches the process-wide
// record (a fresh load, as at the next start).
Config2 load_config2();
// Writes a copy of the record with the unlock PIN and the proxy password protected; takes
// no lock (the caller holds the process-wide record's write lock or owns the record).
void store_config2(const Config2& config);
// The TOML text of the record exactly as given (nothing protected here).
std::string config2_to_toml(const Config2& config);
// Fills the record from a parsed file; false rejects the whole file.
bool parse_config2(const toml::table& table, Config2& config);

// The process-wide Config2 under its write lock: when `change` returns true the record
// is stored while the lock is still held. Returns what `change` gave.
bool modify_config2(const std::function<bool(Config2&)>& change);
// The process-wide Config2 under its read lock.
void read_config2(const std::function<void(const Config2&)>& reader);

LocalSettings load_local_settings();
void store_local_settings(const LocalSettings& settings);
std::string local_settings_to_toml(const LocalSettings& settings);
bool parse_local_settings(const toml::table& table, LocalSettings& settings);

LocalSettings get_local_settings();
bool modify_local_settings(const std::function<bool(LocalSettings&)>& change);
void read_local_settings(const std::function<void(const LocalSettings&)>& reader);

}  // namespace qzx::config
