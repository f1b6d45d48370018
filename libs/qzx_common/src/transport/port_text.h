// The port part of "host:port" text: one to five decimal digits, at most 65535 (no sign,
// no spaces).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace qzx::transport_detail {

inline std::optional<uint16_t> read_port_digits(std::string_view port) {
  if (port.empty() || port.size() > 5) return std::nullopt;
  uint32_t v = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + uint32_t(c - '0');
  }
  if (v > 65535) return std::nullopt;
  return uint16_t(v);
}

}  // namespace qzx::transport_detail
