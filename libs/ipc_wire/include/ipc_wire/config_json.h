// JSON form of the configuration records carried by SyncConfig. Read strictly: a member of
// the wrong JSON type fails the whole message (a lenient read could blank the key pair and
// make the service generate a new identity).
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "qzx_common/config/records.h"
#include "qzx_common/config/socks_json.h"
#include "qzx_common/json/reader.h"
#include "qzx_common/json/typed.h"

namespace ipc_wire {

inline constexpr std::array<std::string_view, 7> kConfigFieldNames = {
    "id", "enc_id", "password", "salt", "key_pair", "key_confirmed", "keys_confirmed"};
inline constexpr std::array<std::string_view, 7> kConfig2FieldNames = {
    "rendezvous_server", "nat_type", "serial", "unlock_pin", "trusted_devices", "socks",
    "options"};

namespace config_json_detail {

template <class R>
void read_member(R& r, qzx::config::Config& c, std::size_t i) {
  namespace j = qzx::json;
  switch (i) {
    case 0: c.id = j::read_text(r); break;
    case 1: c.enc_id = j::read_text(r); break;
    case 2: c.password = j::read_text(r); break;
    case 3: c.salt = j::read_text(r); break;
    case 4:
      r.begin_array();
      j::expect_element(r);
      c.key_pair.first = j::read_byte_list(r);
      j::expect_element(r);
      c.key_pair.second = j::read_byte_list(r);
      j::expect_array_end(r);
      break;
    case 5: c.key_confirmed = j::read_flag(r); break;
    case 6: c.keys_confirmed = j::read_flag_map(r); break;
  }
}

template <class R>
void read_member(R& r, qzx::config::Config2& c, std::size_t i) {
  namespace j = qzx::json;
  switch (i) {
    case 0: c.rendezvous_server = j::read_text(r); break;
    case 1: c.nat_type = j::read_i32(r); break;
    case 2: c.serial = j::read_i32(r); break;
    case 3: c.unlock_pin = j::read_text(r); break;
    case 4: c.trusted_devices = j::read_text(r); break;
    case 5: c.socks = qzx::config::read_socks_json(r); break;
    case 6: c.options = j::read_text_map(r); break;
  }
}

// Object (any order, every member optional, none twice, others skipped) or array (values
// in declaration order, trailing ones may be missing).
template <class Rec, class R>
Rec read_record(R& r, const std::array<std::string_view, 7>& names) {
  namespace j = qzx::json;
  Rec rec;
  j::Type t = r.peek();
  if (t == j::Type::Array) {
    r.begin_array();
    std::size_t i = 0;
    while (r.next_element()) {
      if (i == names.size()) j::fail(j::ErrorKind::InvalidLength, "too many record values");
      read_member(r, rec, i++);
    }
    return rec;
  }
  if (t != j::Type::Object) j::fail(j::ErrorKind::InvalidType, "expected a record");
  r.begin_object();
  unsigned seen = 0;
  std::string_view key;
  while (r.next_key(key)) {
    int idx = j::find_name(names, key);
    if (idx < 0) {
      r.skip();
      continue;
    }
    if (seen & (1u << idx)) j::fail(j::ErrorKind::DuplicateField, names[idx]);
    seen |= 1u << idx;
    read_member(r, rec, static_cast<std::size_t>(idx));
  }
  return rec;
}

}  // namespace config_json_detail

template <class R>
qzx::config::Config read_config_json(R& r) {
  return config_json_detail::read_record<qzx::config::Config>(r, kConfigFieldNames);
}
template <class R>
qzx::config::Config2 read_config2_json(R& r) {
  return config_json_detail::read_record<qzx::config::Config2>(r, kConfig2FieldNames);
}

void write_config_json(std::string& out, const qzx::config::Config& c);
void write_config2_json(std::string& out, const qzx::config::Config2& c);

}  // namespace ipc_wire
