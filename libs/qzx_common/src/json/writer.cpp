/*
 * Writes compact JSON by appending to a string the caller owns. write_value walks a Value tree
 * recursively and hands each leaf to the matching writer, while the single-type functions can also
 * be called directly. Real numbers keep a fraction or exponent so that they read back as real, and
 * values JSON can't express become null.
 */
#include "qzx_common/json/writer.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace qzx::json {

namespace {

// 0 = written as is; otherwise the character after the backslash ('u' for \u00XX).
constexpr char escape_of(unsigned char c) {
  switch (c) {
    case '"': return '"';
    case '\\': return '\\';
    case '\b': return 'b';
    case '\t': return 't';
    case '\n': return 'n';
    case '\f': return 'f';
    case '\r': return 'r';
    default: return c < 0x20 ? 'u' : 0;
  }
}

// Holds escape_of for all 256 byte values, computed at compile time, so write_string needs one
// lookup per byte.
struct EscapeTable {
  char t[256];
  constexpr EscapeTable() : t{} {
    for (int i = 0; i < 256; ++i) t[i] = escape_of(static_cast<unsigned char>(i));
  }
};
constexpr EscapeTable kEscapes;

}  // namespace

void write_string(std::string& out, std::string_view s) {
  out += '"';
  const char* run = s.data();
  const char* end = s.data() + s.size();
  // Unescaped bytes are gathered into a run and appended together. For a"b the run "a" is copied,
  // then the escaped quote, and the run restarts at b. Bytes from 0x80 up pass through without a
  // UTF-8 check.
  for (const char* p = run; p != end; ++p) {
    char e = kEscapes.t[static_cast<unsigned char>(*p)];
    if (e == 0) continue;
    out.append(run, static_cast<std::size_t>(p - run));
    out += '\\';
    out += e;
    if (e == 'u') {
      static constexpr char hex[] = "0123456789abcdef";
      unsigned char c = static_cast<unsigned char>(*p);
      out += "00";
      out += hex[c >> 4];
      out += hex[c & 0xF];
    }
    run = p + 1;
  }
  out.append(run, static_cast<std::size_t>(end - run));
  out += '"';
}

void write_u64(std::string& out, uint64_t v) {
  // Large enough for the 20 digits of UINT64_MAX, so the conversion can't fail.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void write_i64(std::string& out, int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// Lays out the shortest digits that read back as the same float, in plain notation for moderate
// exponents and with an e otherwise.
void write_f32(std::string& out, float v) {
  if (std::isnan(v) || std::isinf(v)) {
    out += "null";
    return;
  }
  // The sign goes out first and the digits come from the absolute value, so negative zero is
  // written as -0.0.
  if (std::signbit(v)) out += '-';
  if (v == 0) {
    out += "0.0";
    return;
  }
  char buf[48];
  auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific);
  // buf holds d[.ddd]e(+|-)XX: collect the digits and the exponent.
  char digits[16];
  int n = 0;
  const char* p = buf;
  for (; p != r.ptr && *p != 'e'; ++p)
    if (*p != '.') digits[n++] = *p;
  int exp10 = 0;
  // from_chars accepts a minus but no plus, so a plus is stepped over.
  std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), r.ptr, exp10);
  int e = exp10 + 1;  // value = 0.D x 10^e
  // Whole numbers: 1500 has digits 15 and e = 4, so two zeros and .0 are added, giving 1500.0.
  if (e >= n && e <= 13) {
    out.append(digits, static_cast<std::size_t>(n));
    out.append(static_cast<std::size_t>(e - n), '0');
    out += ".0";
  } else if (e >= 1 && e <= 13) {
    // The point falls inside the digits: 1.5 has digits 15 and e = 1.
    out.append(digits, static_cast<std::size_t>(e));
    out += '.';
    out.append(digits + e, static_cast<std::size_t>(n - e));
  } else if (e >= -5 && e <= 0) {
    out += "0.";
    // Small values: 0.00015 has digits 15 and e = -3, so three zeros follow the point.
    out.append(static_cast<std::size_t>(-e), '0');
    out.append(digits, static_cast<std::size_t>(n));
  } else {
    out += digits[0];
    if (n > 1) {
      out += '.';
      out.append(digits + 1, static_cast<std::size_t>(n - 1));
    }
    out += 'e';
    // Exponent form has one digit before the point, hence e - 1: 1e-7 has e = -6 and is written as
    // 1e-7.
    write_i64(out, e - 1);
  }
}

// Writes the bytes as an array of decimal numbers, such as [1,255]; no bytes give [].
void write_bytes(std::string& out, std::span<const uint8_t> bytes) {
  out += '[';
  bool first = true;
  for (uint8_t b : bytes) {
    if (!first) out += ',';
    first = false;
    char buf[4];
    auto r = std::to_chars(buf, buf + sizeof buf, static_cast<unsigned>(b));
    out.append(buf, r.ptr);
  }
  out += ']';
}

void write_value(std::string& out, const Value& v) {
  switch (v.type()) {
    case Type::Null: write_null(out); break;
    case Type::Bool: write_bool(out, v.as_bool()); break;
    case Type::Number: {
      const Number& n = v.as_number();
      if (n.kind == Number::Kind::U64) {
        write_u64(out, n.u);
      } else if (n.kind == Number::Kind::I64) {
        write_i64(out, n.i);
      } else if (std::isfinite(n.d)) {
        char buf[32];
        // Shortest form that reads back as the same double; 2.0 comes out as "2" and gets its .0
        // below.
        auto r = std::to_chars(buf, buf + sizeof buf, n.d);
        std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
        out += s;
        // Keep it a real number when read back.
        if (s.find_first_of(".e") == std::string_view::npos) out += ".0";
      } else {
        write_null(out);
      }
      break;
    }
    case Type::String: write_string(out, v.as_string()); break;
    case Type::Array: {
      out += '[';
      bool first = true;
      for (const auto& e : v.as_array()) {
        if (!first) out += ',';
        first = false;
        write_value(out, e);
      }
      out += ']';
      break;
    }
    case Type::Object: {
      ObjectWriter w(out);
      for (const auto& m : v.as_object()) write_value(w.key(m.first), m.second);
      w.end();
      break;
    }
  }
}

std::string to_string(const Value& v) {
  std::string out;
  write_value(out, v);
  return out;
}

// Writes one member without braces. The caller passes first as true for the opening member, which
// suppresses the comma.
void write_u64_field(std::string& out, bool first, std::string_view name, uint64_t v) {
  if (!first) out += ',';
  write_string(out, name);
  out += ':';
  write_u64(out, v);
}

void write_i32_field(std::string& out, bool first, std::string_view name, int32_t v) {
  if (!first) out += ',';
  write_string(out, name);
  out += ':';
  write_i64(out, v);
}

}  // namespace qzx::json
