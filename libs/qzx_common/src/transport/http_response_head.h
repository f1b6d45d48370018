// The response head an HTTP proxy sends to CONNECT: status line and header fields, read
// as HTTP/1.x with room for a fixed number of fields.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qzx::transport_detail {

struct HeadParse {
  std::optional<uint16_t> code;      // absent when the head holds nothing but empty lines
  std::optional<std::string> error;  // "invalid HTTP version", "too many headers", ...
};

// `head` is complete: it ends with its empty line. The fields themselves are not kept.
HeadParse parse_response_head(std::string_view head);

}  // namespace qzx::transport_detail
