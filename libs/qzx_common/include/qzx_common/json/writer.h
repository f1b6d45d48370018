// Compact JSON writing: no white space, strings escaped minimally (quote, backslash and
// control characters only; everything else as UTF-8 bytes).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "qzx_common/json/value.h"

namespace qzx::json {

void write_string(std::string& out, std::string_view s);
void write_u64(std::string& out, uint64_t v);
void write_i64(std::string& out, int64_t v);
inline void write_bool(std::string& out, bool v) { out += v ? "true" : "false"; }
inline void write_null(std::string& out) { out += "null"; }
// Shortest digits that read back as the same float; NaN and infinities as null.
void write_f32(std::string& out, float v);
// [1,2,255]
void write_bytes(std::string& out, std::span<const uint8_t> bytes);
// A tree, compact, members in their order (duplicates too).
void write_value(std::string& out, const Value& v);
std::string to_string(const Value& v);

// Appends members to an object under construction: "{" on creation, "," before every
// member but the first, "}" on end().
class ObjectWriter {
 public:
  explicit ObjectWriter(std::string& out) : out_(out) { out_ += '{'; }
  // Writes the member's name and colon; the caller appends the value.
  std::string& key(std::string_view name) {
    if (!first_) out_ += ',';
    first_ = false;
    write_string(out_, name);
    out_ += ':';
    return out_;
  }
  void field_u64(std::string_view name, uint64_t v) { write_u64(key(name), v); }
  void field_i64(std::string_view name, int64_t v) { write_i64(key(name), v); }
  void field_i32(std::string_view name, int32_t v) { write_i64(key(name), v); }
  void field_bool(std::string_view name, bool v) { write_bool(key(name), v); }
  void field_string(std::string_view name, std::string_view v) { write_string(key(name), v); }
  void end() { out_ += '}'; }

 private:
  std::string& out_;
  bool first_ = true;
};

// Member writers for texts built by hand: a "," first unless `first`, then "name":value.
void write_u64_field(std::string& out, bool first, std::string_view name, uint64_t v);
void write_i32_field(std::string& out, bool first, std::string_view name, int32_t v);

}  // namespace qzx::json
