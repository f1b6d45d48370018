/*
 * Appends the two configuration records to a caller's string as JSON objects, field by field in a
 * fixed order. Nested objects write into the same string, so each is ended before its parent
 * continues.
 */
#include "ipc_wire/config_json.h"

#include "qzx_common/json/writer.h"

namespace ipc_wire {

void write_config_json(std::string& out, const qzx::config::Config& c) {
  namespace j = qzx::json;
  j::ObjectWriter w(out);
  // An empty id drops the key altogether; the other strings are written even when empty.
  if (!c.id.empty()) w.field_string("id", c.id);
  w.field_string("enc_id", c.enc_id);
  w.field_string("password", c.password);
  w.field_string("salt", c.salt);
  // key() returns the string that takes the value, so the two-element array is punctuated by hand.
  std::string& kp = w.key("key_pair");
  kp += '[';
  j::write_bytes(kp, c.key_pair.first);
  kp += ',';
  j::write_bytes(kp, c.key_pair.second);
  kp += ']';
  w.field_bool("key_confirmed", c.key_confirmed);
  j::ObjectWriter m(w.key("keys_confirmed"));
  for (const auto& [k, v] : c.keys_confirmed) m.field_bool(k, v);
  m.end();
  w.end();
}

void write_config2_json(std::string& out, const qzx::config::Config2& c) {
  namespace j = qzx::json;
  j::ObjectWriter w(out);
  w.field_string("rendezvous_server", c.rendezvous_server);
  w.field_i32("nat_type", c.nat_type);
  w.field_i32("serial", c.serial);
  w.field_string("unlock_pin", c.unlock_pin);
  w.field_string("trusted_devices", c.trusted_devices);
  qzx::config::write_socks_json(w.key("socks"), c.socks);
  j::ObjectWriter m(w.key("options"));
  for (const auto& [k, v] : c.options) m.field_string(k, v);
  // Must come before w.end(), or the braces would close in the wrong order.
  m.end();
  w.end();
}

}  // namespace ipc_wire
