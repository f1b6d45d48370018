// Typed reads over either reader (Reader or TreeReader), with the usual strict rules:
// integers only as JSON integers within range (a fraction or exponent is the wrong type,
// out of range is an invalid value), flags only true/false, texts only strings.
#pragma once

#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qzx_common/json/error.h"
#include "qzx_common/json/reader.h"

namespace qzx::json {

template <class R>
int64_t read_int_in(R& r, int64_t lo, int64_t hi) {
  if (r.peek() != Type::Number) fail(ErrorKind::InvalidType, "expected an integer");
  Number n = r.read_number();
  switch (n.kind) {
    case Number::Kind::U64:
      if (n.u > static_cast<uint64_t>(hi)) fail(ErrorKind::InvalidValue, "integer out of range");
      return static_cast<int64_t>(n.u);
    case Number::Kind::I64:
      if (n.i < lo) fail(ErrorKind::InvalidValue, "integer out of range");
      return n.i;
    case Number::Kind::Real: break;
  }
  fail(ErrorKind::InvalidType, "expected an integer");
}

template <class R>
uint64_t read_uint_in(R& r, uint64_t hi) {
  if (r.peek() != Type::Number) fail(ErrorKind::InvalidType, "expected an integer");
  Number n = r.read_number();
  switch (n.kind) {
    case Number::Kind::U64:
      if (n.u > hi) fail(ErrorKind::InvalidValue, "integer out of range");
      return n.u;
    case Number::Kind::I64: fail(ErrorKind::InvalidValue, "negative integer");
    case Number::Kind::Real: break;
  }
  fail(ErrorKind::InvalidType, "expected an integer");
}

template <class R>
int64_t read_i64(R& r) {
  return read_int_in(r, INT64_MIN, INT64_MAX);
}
template <class R>
int32_t read_i32(R& r) {
  return static_cast<int32_t>(read_int_in(r, INT32_MIN, INT32_MAX));
}
template <class R>
uint64_t read_u64(R& r) {
  return read_uint_in(r, UINT64_MAX);
}
template <class R>
uint32_t read_u32(R& r) {
  return static_cast<uint32_t>(read_uint_in(r, UINT32_MAX));
}
template <class R>
uint16_t read_u16(R& r) {
  return static_cast<uint16_t>(read_uint_in(r, UINT16_MAX));
}
template <class R>
uint8_t read_u8(R& r) {
  return static_cast<uint8_t>(read_uint_in(r, UINT8_MAX));
}

// Nearest single-precision value of a double, without the undefined cast of values
// beyond the float range (they round to the largest float or to infinity).
inline float nearest_float(double d) {
  if (std::isfinite(d) && std::fabs(d) > FLT_MAX) {
    // Half an ulp above FLT_MAX rounds to infinity (FLT_MAX has an odd significand).
    const double limit = static_cast<double>(FLT_MAX) + std::ldexp(1.0, 103);
    float big = std::fabs(d) >= limit ? std::numeric_limits<float>::infinity() : FLT_MAX;
    return d < 0 ? -big : big;
  }
  return static_cast<float>(d);
}

// Any JSON number, taken to the nearest 32-bit float.
template <class R>
float read_f32(R& r) {
  if (r.peek() != Type::Number) fail(ErrorKind::InvalidType, "expected a number");
  return nearest_float(r.read_number().d);
}

template <class R>
bool read_flag(R& r) {
  return r.read_bool();
}

template <class R>
std::string read_text(R& r) {
  return r.read_string();
}

// [0,1,255]
template <class R>
std::vector<uint8_t> read_byte_list(R& r) {
  std::vector<uint8_t> out;
  r.begin_array();
  while (r.next_element()) out.push_back(read_u8(r));
  return out;
}

// A byte list, or a string whose UTF-8 bytes are taken.
template <class R>
std::vector<uint8_t> read_byte_list_or_string(R& r) {
  if (r.peek() == Type::String) {
    std::string_view s = r.read_string_view();
    return std::vector<uint8_t>(s.begin(), s.end());
  }
  return read_byte_list(r);
}

// null, or the value read by f.
template <class R, class F>
auto read_optional(R& r, F&& f) -> std::optional<decltype(f(r))> {
  if (r.peek() == Type::Null) {
    r.read_null();
    return std::nullopt;
  }
  return f(r);
}

// An object of strings; a later member of the same name replaces an earlier one.
template <class R>
std::map<std::string, std::string> read_text_map(R& r) {
  std::map<std::string, std::string> out;
  r.begin_object();
  std::string_view key;
  while (r.next_key(key)) {
    std::string name(key);
    out.insert_or_assign(std::move(name), r.read_string());
  }
  return out;
}

// An object of flags; a later member of the same name replaces an earlier one.
template <class R>
std::map<std::string, bool> read_flag_map(R& r) {
  std::map<std::string, bool> out;
  r.begin_object();
  std::string_view key;
  while (r.next_key(key)) {
    std::string name(key);
    bool v = r.read_bool();
    out.insert_or_assign(std::move(name), v);
  }
  return out;
}

// Array elements of a fixed-length tuple.
template <class R>
void expect_element(R& r) {
  if (!r.next_element()) fail(ErrorKind::InvalidLength, "array too short");
}
template <class R>
void expect_array_end(R& r) {
  if (r.next_element()) fail(ErrorKind::InvalidLength, "array too long");
}

template <std::size_t N>
int find_name(const std::array<std::string_view, N>& names, std::string_view name) {
  for (std::size_t i = 0; i < N; ++i)
    if (names[i] == name) return static_cast<int>(i);
  return -1;
}

// An object record's members: `member(r, index)` reads the value of the member at that
// index of `names`. Other members are skipped and a member given twice fails. Gives the
// mask of the members seen.
template <class R, std::size_t N, class F>
uint64_t read_record_members(R& r, const std::array<std::string_view, N>& names, F&& member) {
  static_assert(N <= 64);
  r.begin_object();
  uint64_t seen = 0;
  std::string_view key;
  while (r.next_key(key)) {
    int idx = find_name(names, key);
    if (idx < 0) {
      r.skip();
      continue;
    }
    uint64_t bit = uint64_t{1} << idx;
    if (seen & bit) fail(ErrorKind::DuplicateField, names[idx]);
    seen |= bit;
    member(r, static_cast<std::size_t>(idx));
  }
  return seen;
}

// The same with every listed member required; the first missing one in table order is
// reported.
template <class R, std::size_t N, class F>
void read_required_record(R& r, const std::array<std::string_view, N>& names, F&& member) {
  uint64_t seen = read_record_members(r, names, member);
  for (std::size_t i = 0; i < N; ++i)
    if (!(seen & (uint64_t{1} << i))) fail(ErrorKind::MissingField, names[i]);
}

}  // namespace qzx::json
