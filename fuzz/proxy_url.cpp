// Fuzzes the URL reading behind proxy settings. A proxy text is read as a URL, or failing
// that as "socks5://" followed by the text; every URL read must serialise to a text that
// reads back to the same URL, and its host must have the shape the proxy code relies on.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "qzx_common/url.h"

namespace {

using qzx::url::HostKind;
using qzx::url::Url;

[[noreturn]] void finding(const char* what, const std::string& text) {
  std::fprintf(stderr, "%s: %s\n", what, text.c_str());
  std::abort();
}

bool same(const Url& a, const Url& b) {
  return a.scheme == b.scheme && a.username == b.username && a.password == b.password &&
         a.host_kind == b.host_kind && a.host == b.host && a.port == b.port &&
         a.serialization == b.serialization;
}

void check(const std::string& text) {
  auto r = qzx::url::parse(text);
  if (!r.url) {
    if (r.error.text.empty()) finding("refused without a reason", text);
    return;
  }
  const Url& u = *r.url;
  if (u.scheme.empty() || u.serialization.compare(0, u.scheme.size() + 1, u.scheme + ":") != 0)
    finding("serialisation does not start with the scheme", text);
  if (u.host_kind == HostKind::Ipv6 &&
      (u.host.size() < 4 || u.host.front() != '[' || u.host.back() != ']'))
    finding("IPv6 host without its brackets", text);
  if ((u.host_kind == HostKind::Domain || u.host_kind == HostKind::Ipv4) && u.host.empty())
    finding("empty domain", text);
  if (u.port && ((u.scheme == "http" && *u.port == 80) || (u.scheme == "https" && *u.port == 443)))
    finding("default port kept", text);
  if (!u.has_host() && (u.port || !u.username.empty() || u.password))
    finding("port or credentials without a host", text);
  auto again = qzx::url::parse(u.serialization);
  if (!again.url) finding("serialisation does not read back", u.serialization);
  if (!same(*again.url, u)) finding("serialisation reads back to another URL", u.serialization);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(bytes), size);
  check(text);
  if (!qzx::url::parse(text).url) check("socks5://" + text);
  return 0;
}
