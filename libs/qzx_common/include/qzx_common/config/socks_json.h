// JSON form of the proxy record inside IPC messages and records:
//   null, or {"proxy":…,"username":…,"password":…}
// Read leniently: members in any order, a missing member or one that is a number, a
// boolean or null gives the empty text, other members are skipped, a member given twice
// fails; an array of at most three values is [proxy, username, password]. A member
// that is an array or an object fails.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "qzx_common/config/records.h"
#include "qzx_common/json/reader.h"
#include "qzx_common/json/typed.h"
#include "qzx_common/json/writer.h"

namespace qzx::config {

namespace socks_json_detail {
inline constexpr std::array<std::string_view, 3> kNames = {"proxy", "username", "password"};

template <class R>
std::string lenient_text(R& r) {
  switch (r.peek()) {
    case json::Type::String: return r.read_string();
    case json::Type::Null:
    case json::Type::Bool:
    case json::Type::Number: r.skip(); return {};
    default: json::fail(json::ErrorKind::InvalidType, "expected a string");
  }
}

inline std::string* member(Socks5Server& s, std::size_t i) {
  return i == 0 ? &s.proxy : i == 1 ? &s.username : &s.password;
}
}  // namespace socks_json_detail

// The record itself (object or array form).
template <class R>
Socks5Server read_socks_record(R& r) {
  using namespace socks_json_detail;
  Socks5Server s;
  json::Type t = r.peek();
  if (t == json::Type::Array) {
    r.begin_array();
    std::size_t i = 0;
    while (r.next_element()) {
      if (i == 3) json::fail(json::ErrorKind::InvalidLength, "more than three members");
      *member(s, i++) = lenient_text(r);
    }
    return s;
  }
  if (t != json::Type::Object) json::fail(json::ErrorKind::InvalidType, "expected struct Socks5Server");
  json::read_record_members(r, kNames, [&](R& in, std::size_t i) { *member(s, i) = lenient_text(in); });
  return s;
}

// null or the record.
template <class R>
std::optional<Socks5Server> read_socks_json(R& r) {
  return json::read_optional(r, [](R& rr) { return read_socks_record(rr); });
}

inline void write_socks_record(std::string& out, const Socks5Server& s) {
  json::ObjectWriter w(out);
  w.field_string("proxy", s.proxy);
  w.field_string("username", s.username);
  w.field_string("password", s.password);
  w.end();
}

inline void write_socks_json(std::string& out, const std::optional<Socks5Server>& s) {
  if (s)
    write_socks_record(out, *s);
  else
    json::write_null(out);
}

// Whole text: nullopt when it is not a valid form; otherwise the optional record.
std::optional<std::optional<Socks5Server>> parse_socks_json(std::string_view text);
std::string socks_to_json(const std::optional<Socks5Server>& s);

}  // namespace qzx::config
