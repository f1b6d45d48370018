/*
 * Splits an absolute URL into scheme, user info, host and port, and rebuilds a normalised text
 * from them. parse cuts out the authority, takes off the user info, separates the port and gives
 * the host to parse_host, which sorts it into IPv6, IPv4, domain or opaque. Special schemes get
 * strict host rules with percent-decoding and international names, while others keep their host as
 * encoded text. The first problem found ends the parse with a message.
 */
#include "qzx_common/url.h"

#include <arpa/inet.h>
#include <idn2.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace qzx::url {

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// Also serves as the list of special schemes; file is special too but has no default port, so
// is_special adds it.
std::optional<uint16_t> default_port(const std::string& scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_special(const std::string& scheme) {
  return default_port(scheme).has_value() || scheme == "file";
}

// Takes an unsigned char so that both table indexes stay within 0 to 15. Byte 0x2F gives 2 and 15,
// hence %2F.
void percent_encode_into(std::string& out, unsigned char c) {
  static const char* d = "0123456789ABCDEF";
  out += '%';
  out += d[c >> 4];
  out += d[c & 15];
}

// C0 control set: controls and everything above '~'.
std::string encode_c0(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c < 0x20 || c > 0x7E)
      percent_encode_into(out, c);
    else
      out += char(c);
  }
  return out;
}

std::string encode_userinfo(const std::string& s) {
  // The percent sign is not in the set, so escapes already present pass through and are not
  // encoded twice.
  static const std::string set = " \"#<>?`{}/:;=@[\\]^|";
  std::string out;
  for (unsigned char c : s) {
    if (c < 0x20 || c > 0x7E || set.find(char(c)) != std::string::npos)
      percent_encode_into(out, c);
    else
      out += char(c);
  }
  return out;
}

int hexval(char c) {
  if (is_digit(c)) return c - '0';
  c = lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string percent_decode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // An escape needs two hex digits after the sign, otherwise the sign is copied as it stands.
    // Decoded output is not scanned again, so %2541 becomes %41 and goes no further.
    if (s[i] == '%' && i + 2 < s.size() && hexval(s[i + 1]) >= 0 && hexval(s[i + 2]) >= 0) {
      out += char(hexval(s[i + 1]) * 16 + hexval(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

bool forbidden_host_char(unsigned char c) {
  // The explicit length of 17 is needed because the list starts with a NUL, which would otherwise
  // end the string at once. Update it when adding a character.
  static const std::string set = std::string("\0\t\n\r #/:<>?@[\\]^|", 17);
  return set.find(char(c)) != std::string::npos;
}

bool forbidden_domain_char(unsigned char c) {
  return forbidden_host_char(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

std::string ipv6_text(const uint8_t (&b)[16]) {
  uint16_t g[8];
  for (int i = 0; i < 8; ++i) g[i] = uint16_t(b[2 * i] << 8 | b[2 * i + 1]);
  // Starting at 1 leaves a single zero group written out; only runs of two or more shrink. The
  // strict comparison below keeps the first of equally long runs.
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (g[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && g[j] == 0) ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  std::string out;
  char buf[8];
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      // A group printed before the run has already added one colon, so one more completes the
      // pair. Groups 1, 0, 0, 2 come out as 1::2, while a run at the very start must write both
      // itself.
      out += i == 0 ? "::" : ":";
      // The loop's own increment steps over the last group of the run.
      i += best_len - 1;
      continue;
    }
    std::snprintf(buf, sizeof buf, "%x", g[i]);
    out += buf;
    if (i != 7) out += ':';
  }
  return out;
}

// WHATWG IPv4 number: decimal, 0x hex or leading-0 octal.
std::optional<uint64_t> ipv4_number(const std::string& s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  std::string digits = s;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    digits = s.substr(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    radix = 8;
    digits = s.substr(1);
  }
  // Only a bare 0x gets here, and it counts as zero. A lone 0 is too short for either prefix and
  // is read as decimal.
  if (digits.empty()) return 0;
  uint64_t v = 0;
  for (char c : digits) {
    int d = hexval(c);
    // A digit outside the radix makes the number invalid, as the 8 in 08 does in octal.
    if (d < 0 || d >= radix) return std::nullopt;
    v = v * uint64_t(radix) + uint64_t(d);
    // Testing after each digit keeps v far too small for the next multiplication to wrap.
    if (v > 0xFFFFFFFFFFull) return std::nullopt;  // far beyond any valid part
  }
  return v;
}

// Returns at least one part, even for empty input, so callers may use back() freely. Neighbouring
// dots give an empty part between them.
std::vector<std::string> split_dots(const std::string& s) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t dot = s.find('.', start);
    parts.push_back(s.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return parts;
}

// Decides whether a host must be read as IPv4. One trailing dot is ignored. A last part of 09
// counts as a number here although it is no valid octal, so such a host is rejected instead of
// passing as a domain.
bool ends_in_number(const std::string& host) {
  auto parts = split_dots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string& last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
  if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X'))
    return std::all_of(last.begin() + 2, last.end(), [](char c) { return hexval(c) >= 0; });
  return false;
}

std::optional<std::string> parse_ipv4(const std::string& host) {
  auto parts = split_dots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<uint64_t> nums;
  for (const auto& p : parts) {
    auto n = ipv4_number(p);
    if (!n) return std::nullopt;
    nums.push_back(*n);
  }
  for (size_t i = 0; i + 1 < nums.size(); ++i)
    if (nums[i] > 255) return std::nullopt;
  size_t n = nums.size();
  // The last part fills all the bytes the earlier parts leave. With 2 parts that is 3 bytes, so
  // the limit is 1 << 24; with 4 parts it is 256.
  uint64_t limit = 1ull << (8 * (5 - n));
  if (nums.back() >= limit) return std::nullopt;
  uint64_t v = nums.back();
  // Parts 1 and 2 alone give 2 + (1 << 24), which prints as the four bytes 1, 0, 0 and 2.
  for (size_t i = 0; i + 1 < n; ++i) v += nums[i] << (8 * (3 - i));
  return std::to_string(v >> 24) + "." + std::to_string((v >> 16) & 255) + "." +
         std::to_string((v >> 8) & 255) + "." + std::to_string(v & 255);
}

bool needs_idna(const std::string& s) {
  for (unsigned char c : s)
    if (c >= 0x80) return true;
  auto parts = split_dots(s);
  for (auto& p : parts) {
    // Labels starting with xn-- are already encoded, but they still go through the library to be
    // checked.
    if (p.size() >= 4 && lower(p[0]) == 'x' && lower(p[1]) == 'n' && p[2] == '-' && p[3] == '-')
      return true;
  }
  return false;
}

struct HostOut {
  HostKind kind = HostKind::None;
  std::string text;
};

// Returns nothing and sets err on failure. The input carries no port, and IPv6 must keep its
// brackets.
std::optional<HostOut> parse_host(const std::string& input, bool special, std::string& err) {
  if (!input.empty() && input[0] == '[') {
    if (input.back() != ']') {
      err = "invalid IPv6 address";
      return std::nullopt;
    }
    std::string inside = input.substr(1, input.size() - 2);
    uint8_t b[16];
    // Zone identifiers, which follow a percent sign, are refused before inet_pton sees them.
    if (inside.find('%') != std::string::npos || inet_pton(AF_INET6, inside.c_str(), b) != 1) {
      err = "invalid IPv6 address";
      return std::nullopt;
    }
    return HostOut{HostKind::Ipv6, "[" + ipv6_text(b) + "]"};
  }
  if (!special) {
    for (unsigned char c : input) {
      if (forbidden_host_char(c)) {
        err = "invalid domain character";
        return std::nullopt;
      }
    }
    return HostOut{HostKind::Opaque, encode_c0(input)};
  }
  // Decoding comes first so that the checks below see the real characters: an escaped slash, %2F,
  // is caught as a forbidden one.
  std::string domain = percent_decode(input);
  std::string ascii;
  if (needs_idna(domain)) {
    char* out = nullptr;
    int rc = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(domain.c_str()),
                            reinterpret_cast<uint8_t**>(&out), IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
    if (rc != IDN2_OK || !out) {
      err = "invalid international domain name";
      return std::nullopt;
    }
    // The library allocated this buffer, so it is copied and then released with the library's own
    // function.
    ascii = out;
    idn2_free(out);
  } else {
    ascii.reserve(domain.size());
    for (char c : domain) ascii += lower(c);
  }
  // Name conversion may leave nothing, so emptiness is tested on the result, not on the input.
  if (ascii.empty()) {
    err = "empty host";
    return std::nullopt;
  }
  for (unsigned char c : ascii) {
    if (forbidden_domain_char(c)) {
      err = "invalid domain character";
      return std::nullopt;
    }
  }
  if (ends_in_number(ascii)) {
    auto v4 = parse_ipv4(ascii);
    if (!v4) {
      err = "invalid IPv4 address";
      return std::nullopt;
    }
    return HostOut{HostKind::Ipv4, *v4};
  }
  return HostOut{HostKind::Domain, ascii};
}

ParseResult fail(const char* text) { return ParseResult{std::nullopt, ParseError{text}}; }

}  // namespace

ParseResult parse(const std::string& raw) {
  // Leading and trailing C0 controls and spaces go, tabs and newlines anywhere.
  size_t b = 0, e = raw.size();
  while (b < e && static_cast<unsigned char>(raw[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(raw[e - 1]) <= 0x20) --e;
  std::string in;
  for (size_t i = b; i < e; ++i)
    if (raw[i] != '\t' && raw[i] != '\n' && raw[i] != '\r') in += raw[i];

  size_t i = 0;
  if (in.empty() || !is_alpha(in[0])) return fail("relative URL without a base");
  while (i < in.size() && (is_alpha(in[i]) || is_digit(in[i]) || in[i] == '+' || in[i] == '-' ||
                           in[i] == '.'))
    ++i;
  if (i >= in.size() || in[i] != ':') return fail("relative URL without a base");

  Url url;
  for (size_t k = 0; k < i; ++k) url.scheme += lower(in[k]);
  std::string rest = in.substr(i + 1);
  bool special = is_special(url.scheme);

  size_t at = 0;
  if (special) {
    while (at < rest.size() && (rest[at] == '/' || rest[at] == '\\')) ++at;
  } else if (rest.compare(0, 2, "//") == 0) {
    at = 2;
  } else {
    // Without two slashes there is no authority to take apart; the text after the colon is kept
    // whole, with only controls and non-ASCII bytes encoded.
    url.serialization = url.scheme + ":" + encode_c0(rest);
    return ParseResult{std::move(url), {}};
  }

  size_t auth_end = at;
  while (auth_end < rest.size()) {
    char c = rest[auth_end];
    if (c == '/' || c == '?' || c == '#' || (special && c == '\\')) break;
    ++auth_end;
  }
  std::string authority = rest.substr(at, auth_end - at);
  std::string hostport = authority;
  bool has_userinfo = false;
  // The last @ separates user info from host, so a@b@c has host c and user a%40b.
  if (size_t a = authority.rfind('@'); a != std::string::npos) {
    has_userinfo = true;
    std::string userinfo = authority.substr(0, a);
    hostport = authority.substr(a + 1);
    size_t colon = userinfo.find(':');
    url.username = encode_userinfo(userinfo.substr(0, colon));
    // An empty password is no password, as the URL's serialisation has it.
    if (colon != std::string::npos && colon + 1 < userinfo.size())
      url.password = encode_userinfo(userinfo.substr(colon + 1));
  }

  std::string host_text = hostport;
  std::string port_text;
  bool has_port = false;
  {
    bool in_brackets = false;
    for (size_t k = 0; k < hostport.size(); ++k) {
      char c = hostport[k];
      if (c == '[') in_brackets = true;
      if (c == ']') in_brackets = false;
      // Colons inside brackets belong to an IPv6 address. The first one outside starts the port,
      // and any further colon then fails the digit check.
      if (c == ':' && !in_brackets) {
        host_text = hostport.substr(0, k);
        port_text = hostport.substr(k + 1);
        has_port = true;
        break;
      }
    }
  }

  if (host_text.empty()) {
    if (special && url.scheme != "file") return fail("empty host");
    if (has_userinfo || (has_port && !port_text.empty())) return fail("empty host");
  }
  if (!port_text.empty()) {
    uint32_t v = 0;
    for (char c : port_text) {
      if (!is_digit(c)) return fail("invalid port number");
      v = v * 10 + uint32_t(c - '0');
      // Tested on each digit, so v never passes 655359 and cannot wrap however long the text is.
      if (v > 65535) return fail("invalid port number");
    }
    // An empty optional differs from every number, so a scheme with no default keeps its port.
    // Port 443 on https equals the default and is left unset.
    if (default_port(url.scheme) != uint16_t(v)) url.port = uint16_t(v);
  }

  if (!host_text.empty() || !special) {
    std::string err;
    auto host = parse_host(host_text, special, err);
    if (!host) return fail(err.c_str());
    url.host_kind = host->kind;
    url.host = host->text;
  }
  if (url.scheme == "file" && url.host.empty()) url.host_kind = HostKind::None;

  url.serialization = url.scheme + ":";
  if (url.has_host() || !special) {
    url.serialization += "//";
    // A password without a user name still needs the @, giving a colon, the password and then the
    // sign.
    if (!url.username.empty() || url.password) {
      url.serialization += url.username;
      if (url.password) url.serialization += ":" + *url.password;
      url.serialization += "@";
    }
    url.serialization += url.host;
    if (url.port) url.serialization += ":" + std::to_string(*url.port);
  }
  return ParseResult{std::move(url), {}};
}

}  // namespace qzx::url
