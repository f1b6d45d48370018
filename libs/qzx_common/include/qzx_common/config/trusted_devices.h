// The trusted-device list's JSON form and expiry, beside the operations of config.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qzx_common/config/records.h"

namespace qzx::config {

// An entry is dropped 90 days after it was trusted.
inline constexpr int64_t kTrustedDeviceLifetimeMs = 7776000000;
// Longest JSON text of a list that is stored.
inline constexpr size_t kTrustedDevicesMaxBytes = 1048576;

// True when an entry trusted at `time` has expired at `now_ms` (never negative).
bool trusted_device_expired(int64_t time, int64_t now_ms);
// Drops the expired entries (reading the clock for each); returns how many.
size_t drop_expired_trusted_devices(std::vector<TrustedDevice>& devices);

// Compact: [{"hwid":[1,2],"time":1000,"id":"…","name":"…","platform":"…"}], "[]" when empty.
std::string trusted_devices_to_json(const std::vector<TrustedDevice>& devices);
// Each element an object with the five members (any order, each once, others skipped) or
// an array of the five values; "hwid" as bytes or a string. None on any failure.
std::optional<std::vector<TrustedDevice>> parse_trusted_devices_json(std::string_view text);

}  // namespace qzx::config
