// Reading the members of a session event: texts, with "true"/"false" for booleans. A
// member of the wrong type throws, which fails that event's handler only.
#pragma once
#include <QString>
#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>

namespace kestrune::event {

inline std::optional<QString> member(const nlohmann::json& e, const char* key) {
  auto it = e.find(key);
  if (it == e.end()) return std::nullopt;
  if (!it->is_string()) throw std::runtime_error(std::string("\"") + key + "\" is not a text");
  return QString::fromStdString(it->get<std::string>());
}

inline QString text(const nlohmann::json& e, const char* key, const QString& fallback = {}) {
  return member(e, key).value_or(fallback);
}

inline bool isTrue(const nlohmann::json& e, const char* key) { return text(e, key) == "true"; }

// A member whose text is an integer; throws when it is missing or is not one.
inline int integer(const nlohmann::json& e, const char* key) {
  auto it = e.find(key);
  if (it == e.end()) throw std::runtime_error(std::string("no \"") + key + "\"");
  if (it->is_number_integer()) {
    const int64_t v = it->get<int64_t>();
    if (v >= INT32_MIN && v <= INT32_MAX) return static_cast<int>(v);
  } else if (it->is_string()) {
    bool ok = false;
    const int v = QString::fromStdString(it->get<std::string>()).trimmed().toInt(&ok);
    if (ok) return v;
  }
  throw std::runtime_error(std::string("\"") + key + "\" is not an integer");
}

// A number from a peer or the core, clamped into [lo, hi] before any arithmetic: an integer
// of either sign or size, or a finite float (NaN reads as lo). Anything else throws.
inline int64_t clampedNumber(const nlohmann::json& v, int64_t lo, int64_t hi, const char* key) {
  if (v.is_number_unsigned()) {
    const uint64_t u = v.get<uint64_t>();
    return u > uint64_t(hi) ? hi : std::max(int64_t(u), lo);
  }
  if (v.is_number_integer()) return std::clamp(v.get<int64_t>(), lo, hi);
  if (v.is_number_float()) {
    const double d = v.get<double>();
    if (!(d >= double(lo))) return lo;  // also NaN
    if (d >= double(hi)) return hi;
    return std::clamp(static_cast<int64_t>(d), lo, hi);
  }
  throw std::runtime_error(std::string("\"") + key + "\" is not a number");
}

// Byte counts: at most 2^53 (sums and per-mille products stay within 64 bits).
inline constexpr int64_t kMaxByteCount = int64_t(1) << 53;
// Seconds since the epoch that a date can show: the years 1 to 9999.
inline constexpr int64_t kMinEpochSeconds = -62135596800, kMaxEpochSeconds = 253402300799;

// Any member as text (a JSON value other than a text in its JSON form).
inline QString anyText(const nlohmann::json& e, const char* key) {
  auto it = e.find(key);
  if (it == e.end()) return {};
  return QString::fromStdString(it->is_string() ? it->get<std::string>() : it->dump());
}

}  // namespace kestrune::event
