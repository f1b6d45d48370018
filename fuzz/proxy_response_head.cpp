// Fuzzes the reading of the head an HTTP proxy answers CONNECT with. The input is taken as
// the lines up to an empty one, as the proxy tunnel hands them over; any such head must
// give a status code, no code, or a refusal, and a refusal must say why.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "http_response_head.h"

namespace {

[[noreturn]] void finding(const char* what, std::string_view head) {
  std::fprintf(stderr, "%s: %.*s\n", what, int(head.size()), head.data());
  std::abort();
}

void check(std::string_view head) {
  auto r = qzx::transport_detail::parse_response_head(head);
  if (r.error && r.code) finding("both a code and a refusal", head);
  if (r.error && r.error->empty()) finding("refusal without a reason", head);
  if (r.code && *r.code > 999) finding("code beyond three digits", head);
  if (r.code && head.find("HTTP/1.") == std::string_view::npos) finding("code without a version", head);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(bytes), size);
  check(text);
  // The tunnel stops at the first empty line; give the parser that form as well.
  if (size_t end = text.find("\r\n\r\n"); end != std::string_view::npos)
    check(text.substr(0, end + 4));
  else
    check(std::string(text) + "\r\n\r\n");
  return 0;
}
