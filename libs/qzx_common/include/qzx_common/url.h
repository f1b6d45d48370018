// The part of URL parsing (WHATWG rules) that proxy settings need: scheme, credentials,
// host and port. Path, query and fragment are not kept.
#pragma once

#include <optional>
#include <string>

namespace qzx::url {

enum class HostKind { None, Domain, Ipv4, Ipv6, Opaque };

struct Url {
  std::string scheme;    // lower case
  std::string username;  // percent-escaped as serialised
  std::optional<std::string> password;
  HostKind host_kind = HostKind::None;
  std::string host;  // serialised: lower-case ASCII domain, dotted IPv4, [v6]
  std::optional<uint16_t> port;  // absent when not given or equal to the scheme's default
  std::string serialization;     // scheme ":" ... as far as this parser keeps it
  bool has_host() const { return host_kind != HostKind::None; }
};

struct ParseError {
  std::string text;  // "empty host", "invalid port number", "relative URL without a base", ...
};

// Either a Url or the parser's error.
struct ParseResult {
  std::optional<Url> url;
  ParseError error;
};

ParseResult parse(const std::string& input);

}  // namespace qzx::url
