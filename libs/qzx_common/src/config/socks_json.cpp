/*
 * Converts proxy settings to and from JSON; an outer nullopt means the text failed to parse, an
 * inner one that no proxy is set.
 */
#include "qzx_common/config/socks_json.h"

namespace qzx::config {

std::optional<std::optional<Socks5Server>> parse_socks_json(std::string_view text) {
  try {
    json::Reader r(text);
    auto v = read_socks_json(r);
    r.finish();
    return v;
  } catch (const json::Error&) {
    return std::nullopt;
  }
}

std::string socks_to_json(const std::optional<Socks5Server>& s) {
  std::string out;
  write_socks_json(out, s);
  return out;
}

}  // namespace qzx::config
