// The items of the Config request: what each name reads and writes, and the values
// some of them are made of.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace service {

// The value of a Config item; none for a name without a readable value.
std::optional<std::string> read_config_item(const std::string& name);
// Stores a Config item; false for a name that cannot be written (nothing changes).
bool write_config_item(const std::string& name, const std::string& value);

// Largest latency recorded by the latency test; 0 when none was.
int64_t online_state();
// True when the application name is not the product's default "Kestrune".
bool is_custom_client();
// Lower-case hex in groups of four, one space between groups.
std::string key_fingerprint(std::span<const uint8_t> public_key);
// A local option; the two punch options read "N" when unset, unless the rendezvous
// server in use belongs to the product's public service.
std::string punch_option_default(const std::string& name);
// The product's public service domain (a build setting).
std::string public_service_domain();

}  // namespace service
