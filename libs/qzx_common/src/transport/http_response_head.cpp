/*
 * Checks a complete HTTP/1.x response head in one forward pass and extracts the status code. The
 * index i moves through optional empty lines, the version, the three digits, the reason text and
 * then the header fields, which are validated but not stored. The first violation ends the parse
 * with an error text, and the code is filled in at the very end, so a result does not carry both.
 * A head of nothing but empty lines gives neither.
 */
#include "http_response_head.h"

#include <cctype>

namespace qzx::transport_detail {

namespace {

constexpr size_t kMaxHeaderFields = 16;

// These are the characters HTTP allows in a header name. Space and colon are not among them, so
// the scan of a name stops there.
bool is_token(unsigned char c) {
  static const std::string extra = "!#$%&'*+-.^_`|~";
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         extra.find(char(c)) != std::string::npos;
}

}  // namespace

HeadParse parse_response_head(std::string_view head) {
  HeadParse out;
  size_t i = 0, n = head.size();
  // Moves k just on success. A lone "\n" is accepted like "\r\n", while "\r" without "\n" is
  // reported as -1 so that callers can name the error.
  auto line_end = [&](size_t& k) -> int {  // 1 ok, 0 not a line end, -1 bad CR
    if (k < n && head[k] == '\n') {
      ++k;
      return 1;
    }
    if (k < n && head[k] == '\r') {
      if (k + 1 < n && head[k + 1] == '\n') {
        k += 2;
        return 1;
      }
      return -1;
    }
    return 0;
  };
  for (;;) {  // leading empty lines
    // Works on a copy, so i stays at the first character that is not part of an empty line.
    size_t k = i;
    if (line_end(k) == 1) i = k;
    else break;
  }
  if (i >= n) return out;  // nothing but empty lines: no status code
  static const std::string v = "HTTP/1.";
  if (head.compare(i, v.size(), v) != 0 || i + v.size() >= n ||
      (head[i + v.size()] != '0' && head[i + v.size()] != '1')) {
    out.error = "invalid HTTP version";
    return out;
  }
  // Skips the prefix and the minor version digit that was just checked.
  i += v.size() + 1;
  if (i >= n || head[i] != ' ') {
    out.error = "invalid HTTP version";
    return out;
  }
  ++i;
  if (i + 3 > n || !isdigit((unsigned char)head[i]) || !isdigit((unsigned char)head[i + 1]) ||
      !isdigit((unsigned char)head[i + 2])) {
    out.error = "invalid response status";
    return out;
  }
  uint16_t code = uint16_t((head[i] - '0') * 100 + (head[i + 1] - '0') * 10 + (head[i + 2] - '0'));
  i += 3;
  // The reason text is optional: "HTTP/1.1 200" may end right after the digits. With "2000" the
  // fourth digit is neither a space nor a line end, so the check below rejects it.
  if (i < n && head[i] == ' ') {
    ++i;
    while (i < n && head[i] != '\r' && head[i] != '\n') {
      unsigned char c = (unsigned char)head[i];
      // Control characters other than tab are refused; bytes from 0x80 up are allowed.
      if ((c < 0x20 && c != '\t') || c == 0x7F) {
        out.error = "invalid response status";
        return out;
      }
      ++i;
    }
  }
  {
    int le = line_end(i);
    if (le != 1) {
      out.error = le < 0 ? "invalid new line" : "invalid response status";
      return out;
    }
  }
  size_t fields = 0;
  for (;;) {
    if (i >= n) break;  // the caller only passes complete heads
    size_t k = i;
    int le = line_end(k);
    if (le == 1) {
      i = k;
      break;
    }
    if (le < 0) {
      out.error = "invalid new line";
      return out;
    }
    size_t name_start = i;
    while (i < n && is_token((unsigned char)head[i])) ++i;
    // The colon must follow the name directly, so "Name : x" fails. A continuation line that
    // starts with a space fails too, because its name would be empty.
    if (i == name_start || i >= n || head[i] != ':') {
      out.error = "invalid header name";
      return out;
    }
    ++i;
    // Counted once the name and colon are valid: 16 fields pass, and the 17th ends the parse.
    if (++fields > kMaxHeaderFields) {
      out.error = "too many headers";
      return out;
    }
    while (i < n && head[i] != '\r' && head[i] != '\n') {
      unsigned char c = (unsigned char)head[i];
      if ((c < 0x20 && c != '\t') || c == 0x7F) {
        out.error = "invalid header value";
        return out;
      }
      ++i;
    }
    // The value scan also stops at the end of the input, where line_end returns 0, so a field
    // without a line end is an error.
    le = line_end(i);
    if (le != 1) {
      out.error = "invalid new line";
      return out;
    }
  }
  out.code = code;
  return out;
}

}  // namespace qzx::transport_detail
