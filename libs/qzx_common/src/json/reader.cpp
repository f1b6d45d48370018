/*
 * Reads JSON through two pull readers with the same calling style: BasicReader scans text between
 * p_ and end_, TreeReader walks an already built Value. A caller opens a container with
 * begin_array or begin_object, then calls next_element or next_key until it returns false,
 * consuming one value after each true. Text is checked as it is scanned, including UTF-8, escapes
 * and number syntax, and failures leave through fail as exceptions. parse joins the two worlds by
 * capturing a whole text into a Value tree.
 */
#include "qzx_common/json/reader.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "qzx_common/utf8.h"

namespace qzx::json {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Returns 0 to 15, or -1 for a character that isn't a hex digit.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Length of the valid UTF-8 sequence at p (lead byte >= 0x80), or 0.
std::size_t utf8_sequence(const unsigned char* p, const unsigned char* end) {
  std::size_t avail = static_cast<std::size_t>(end - p);
  unsigned char c = p[0];
  // The bound is tested before the byte is read, so a sequence cut off by the end of input is
  // rejected without reading past it.
  auto cont = [&](std::size_t i) { return i < avail && (p[i] & 0xC0) == 0x80; };
  // C0 and C1 are left out because they could only start overlong forms of ASCII characters.
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (avail < 3 || !cont(1) || !cont(2)) return 0;
    if (c == 0xE0 && p[1] < 0xA0) return 0;  // overlong
    if (c == 0xED && p[1] > 0x9F) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (avail < 4 || !cont(1) || !cont(2) || !cont(3)) return 0;
    if (c == 0xF0 && p[1] < 0x90) return 0;  // overlong
    if (c == 0xF4 && p[1] > 0x8F) return 0;  // beyond U+10FFFF
    return 4;
  }
  return 0;
}

}  // namespace

// Continues a string from p_ once plain scanning no longer suffices; the bytes from start to p_
// are taken over as they are. The result is a view of scratch_, so it holds only until scratch_ is
// next changed.
template <bool B>
std::string_view BasicReader<B>::scan_string_slow(const char* start) {
  scratch_.assign(start, static_cast<std::size_t>(p_ - start));
  while (p_ != end_) {
    unsigned char c = static_cast<unsigned char>(*p_);
    if (c == '"') {
      ++p_;
      return scratch_;
    }
    if (c < 0x20) fail(ErrorKind::Malformed, "control character in string");
    if (c >= 0x80) {
      std::size_t n = utf8_sequence(reinterpret_cast<const unsigned char*>(p_),
                                    reinterpret_cast<const unsigned char*>(end_));
      if (n == 0) fail(ErrorKind::Malformed, "invalid UTF-8");
      scratch_.append(p_, n);
      p_ += n;
      continue;
    }
    if (c != '\\') {
      scratch_ += static_cast<char>(c);
      ++p_;
      continue;
    }
    ++p_;
    // A backslash as the last character leaves the loop and is reported as an unterminated string.
    if (p_ == end_) break;
    char e = *p_++;
    switch (e) {
      case '"': scratch_ += '"'; break;
      case '\\': scratch_ += '\\'; break;
      case '/': scratch_ += '/'; break;
      case 'b': scratch_ += '\b'; break;
      case 'f': scratch_ += '\f'; break;
      case 'n': scratch_ += '\n'; break;
      case 'r': scratch_ += '\r'; break;
      case 't': scratch_ += '\t'; break;
      case 'u': {
        // Reads four hex digits and moves p_ only after all four are valid; "0041" gives 0x41.
        auto read_hex4 = [&]() -> uint32_t {
          if (end_ - p_ < 4) fail(ErrorKind::Malformed, "short \\u escape");
          uint32_t v = 0;
          for (int i = 0; i < 4; ++i) {
            int h = hex_value(p_[i]);
            if (h < 0) fail(ErrorKind::Malformed, "bad \\u escape");
            v = (v << 4) | static_cast<uint32_t>(h);
          }
          p_ += 4;
          return v;
        };
        uint32_t cp = read_hex4();
        if (cp >= 0xDC00 && cp <= 0xDFFF) fail(ErrorKind::Malformed, "lone low surrogate");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u')
            fail(ErrorKind::Malformed, "lone high surrogate");
          p_ += 2;
          uint32_t lo = read_hex4();
          if (lo < 0xDC00 || lo > 0xDFFF) fail(ErrorKind::Malformed, "lone high surrogate");
          cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        }
        qzx::append_utf8(scratch_, static_cast<char32_t>(cp));
        break;
      }
      default: fail(ErrorKind::Malformed, "bad escape");
    }
  }
  fail(ErrorKind::Malformed, "unterminated string");
}

// Needs p_ to be on a character, which the callers ensure by peeking first. It checks the JSON
// grammar by hand, then yields an unsigned, signed or real Number depending on sign, size and the
// presence of a fraction or exponent.
template <bool B>
Number BasicReader<B>::scan_number() {
  const char* s = p_;
  bool neg = false;
  if (*p_ == '-') {
    neg = true;
    ++p_;
  }
  if (p_ == end_) fail(ErrorKind::Malformed, "bad number");
  const char* int_start = p_;
  if (*p_ == '0') {
    ++p_;
    // "0" and "0.5" pass, "01" doesn't.
    if (p_ != end_ && is_digit(*p_)) fail(ErrorKind::Malformed, "leading zero");
  } else if (is_digit(*p_)) {
    while (p_ != end_ && is_digit(*p_)) ++p_;
  } else {
    fail(ErrorKind::Malformed, "bad number");
  }
  const char* int_end = p_;
  bool integer = true;
  if (p_ != end_ && *p_ == '.') {
    ++p_;
    if (p_ == end_ || !is_digit(*p_)) fail(ErrorKind::Malformed, "bad fraction");
    while (p_ != end_ && is_digit(*p_)) ++p_;
    integer = false;
  }
  if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
    ++p_;
    if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    if (p_ == end_ || !is_digit(*p_)) fail(ErrorKind::Malformed, "bad exponent");
    while (p_ != end_ && is_digit(*p_)) ++p_;
    integer = false;
  }
  if (integer) {
    uint64_t mag = 0;
    bool overflow = false;
    for (const char* q = int_start; q != int_end; ++q) {
      uint64_t digit = static_cast<uint64_t>(*q - '0');
      // Tests before multiplying, so mag can't wrap. With mag 1844674407370955161 a next digit 5
      // gives exactly UINT64_MAX and passes, while 6 counts as overflow.
      if (mag > (UINT64_MAX - digit) / 10) {
        overflow = true;
        break;
      }
      mag = mag * 10 + digit;
    }
    if (!overflow) {
      if (!neg) return Number::from_u64(mag);
      // Negative zero stays an integer 0, with the sign kept only in the real part.
      if (mag == 0) return Number{Number::Kind::U64, 0, 0, -0.0};
      if (mag <= (uint64_t{1} << 63)) {
        // 2^63 has no positive int64_t, so INT64_MIN is chosen directly instead of by negation.
        // Larger negative magnitudes fall through to the real path.
        int64_t v = mag == (uint64_t{1} << 63) ? INT64_MIN : -static_cast<int64_t>(mag);
        return Number::from_i64(v);
      }
    }
    // Beyond 64 bits: taken as a real number.
  }
  double d = 0;
  auto res = std::from_chars(s, p_, d);
  if (res.ec == std::errc::result_out_of_range) {
    // from_chars reports underflow the same way as overflow; only overflow is an error.
    std::string copy(s, p_);
    // strtod needs a terminated string, hence the copy. "1e-400" comes back as zero or a tiny
    // value and is accepted; "1e400" gives HUGE_VAL and fails.
    d = std::strtod(copy.c_str(), nullptr);
    if (d == HUGE_VAL || d == -HUGE_VAL) fail(ErrorKind::Malformed, "number out of range");
  } else if (res.ec != std::errc() || res.ptr != p_) {
    fail(ErrorKind::Malformed, "bad number");
  }
  return Number::from_real(d);
}

template <bool B>
void BasicReader<B>::read_null() {
  if (peek() != Type::Null) fail(ErrorKind::InvalidType, "expected null");
  // peek has only settled the type, so the full literal is still compared, after a length check
  // that keeps memcmp inside the input. A wrong spelling is Malformed, another type InvalidType.
  if (end_ - p_ < 4 || std::memcmp(p_, "null", 4) != 0) fail(ErrorKind::Malformed, "bad literal");
  p_ += 4;
}

template <bool B>
bool BasicReader<B>::read_bool() {
  if (peek() != Type::Bool) fail(ErrorKind::InvalidType, "expected a boolean");
  if (*p_ == 't') {
    if (end_ - p_ < 4 || std::memcmp(p_, "true", 4) != 0) fail(ErrorKind::Malformed, "bad literal");
    p_ += 4;
    return true;
  }
  if (end_ - p_ < 5 || std::memcmp(p_, "false", 5) != 0) fail(ErrorKind::Malformed, "bad literal");
  p_ += 5;
  return false;
}

template <bool B>
Number BasicReader<B>::read_number() {
  if (peek() != Type::Number) fail(ErrorKind::InvalidType, "expected a number");
  return scan_number();
}

// Passes over one value of any type, recursing into containers. The skipped text goes through the
// same scanners, so bad JSON fails here as well.
template <bool B>
void BasicReader<B>::skip() {
  switch (peek()) {
    case Type::Null: read_null(); break;
    case Type::Bool: read_bool(); break;
    case Type::Number: scan_number(); break;
    case Type::String: scan_string(); break;
    case Type::Array:
      begin_array();
      while (next_element()) skip();
      break;
    case Type::Object: {
      begin_object();
      std::string_view key;
      while (next_key(key)) skip();
      break;
    }
  }
}

// Builds a Value tree from the next value, recursing into containers. Object members keep their
// order, and repeated names are all kept.
template <bool B>
Value BasicReader<B>::capture() {
  switch (peek()) {
    case Type::Null: read_null(); return Value();
    case Type::Bool: return Value(read_bool());
    case Type::Number: return Value(scan_number());
    case Type::String: return Value(std::string(scan_string()));
    case Type::Array: {
      Value::Array arr;
      begin_array();
      while (next_element()) arr.push_back(capture());
      return Value(std::move(arr));
    }
    case Type::Object: {
      Value::Object obj;
      begin_object();
      std::string_view key;
      while (next_key(key)) {
        // The key is only a view, which reading the value may overwrite, so it is copied before
        // capture runs.
        std::string name(key);
        obj.emplace_back(std::move(name), capture());
      }
      return Value(std::move(obj));
    }
  }
  return Value();
}

// Call after the last value: whitespace may follow, anything else is an error.
template <bool B>
void BasicReader<B>::finish() {
  skip_ws();
  if (p_ != end_) fail(ErrorKind::Malformed, "trailing characters");
}

template <bool B>
bool BasicReader<B>::at_end() {
  skip_ws();
  return p_ == end_;
}

template <bool B>
std::string_view BasicReader<B>::skip_span() {
  // Skipping whitespace first makes the span start at the value itself. The result points into the
  // input text and must not outlive it.
  skip_ws();
  const char* start = p_;
  skip();
  return std::string_view(start, static_cast<std::size_t>(p_ - start));
}

// The member templates are defined in this source file, so both variants are instantiated here for
// other sources to link against.
template class BasicReader<false>;
template class BasicReader<true>;

// ---- TreeReader ----

Value& TreeReader::current() {
  // cur_ is null once a value has been consumed or a container opened, so reading twice without
  // next_element or next_key in between fails here.
  if (cur_ == nullptr) fail(ErrorKind::Malformed, "no value to read");
  return *cur_;
}

void TreeReader::read_null() {
  if (current().type() != Type::Null) fail(ErrorKind::InvalidType, "expected null");
  cur_ = nullptr;
}

bool TreeReader::read_bool() {
  if (current().type() != Type::Bool) fail(ErrorKind::InvalidType, "expected a boolean");
  bool b = cur_->as_bool();
  cur_ = nullptr;
  return b;
}

Number TreeReader::read_number() {
  if (current().type() != Type::Number) fail(ErrorKind::InvalidType, "expected a number");
  Number n = cur_->as_number();
  cur_ = nullptr;
  return n;
}

std::string TreeReader::read_string() {
  if (current().type() != Type::String) fail(ErrorKind::InvalidType, "expected a string");
  // Moves the text out of the tree, so the node no longer holds its string afterwards;
  // read_string_view leaves it in place.
  std::string s = std::move(cur_->as_string());
  cur_ = nullptr;
  return s;
}

// The view refers to the string in the tree and is valid only while that node lives unchanged.
std::string_view TreeReader::read_string_view() {
  if (current().type() != Type::String) fail(ErrorKind::InvalidType, "expected a string");
  std::string_view s = cur_->as_string();
  cur_ = nullptr;
  return s;
}

// Pushes the container with index 0 and clears cur_; the first element becomes current only with
// next_element.
void TreeReader::begin_array() {
  if (current().type() != Type::Array) fail(ErrorKind::InvalidType, "expected an array");
  stack_.push_back({cur_, 0});
  cur_ = nullptr;
}

// Works on the innermost open container, so a nested one must be read to its end before the outer
// one continues. An element that was never read is simply passed over. At the end the frame is
// popped and false returned.
bool TreeReader::next_element() {
  if (stack_.empty()) fail(ErrorKind::Malformed, "not in an array");
  Frame& f = stack_.back();
  auto& arr = f.container->as_array();
  if (f.index < arr.size()) {
    cur_ = &arr[f.index++];
    return true;
  }
  stack_.pop_back();
  cur_ = nullptr;
  return false;
}

void TreeReader::begin_object() {
  if (current().type() != Type::Object) fail(ErrorKind::InvalidType, "expected an object");
  stack_.push_back({cur_, 0});
  cur_ = nullptr;
}

// Same stepping as next_element, with the key as a view of the name stored in the tree.
bool TreeReader::next_key(std::string_view& key) {
  if (stack_.empty()) fail(ErrorKind::Malformed, "not in an object");
  Frame& f = stack_.back();
  auto& obj = f.container->as_object();
  if (f.index < obj.size()) {
    auto& member = obj[f.index++];
    key = member.first;
    cur_ = &member.second;
    return true;
  }
  stack_.pop_back();
  cur_ = nullptr;
  return false;
}

Value TreeReader::capture() {
  // Moves the whole subtree out instead of copying it, which leaves the source node moved-from.
  Value v = std::move(current());
  cur_ = nullptr;
  return v;
}

// Expects exactly one value with nothing but whitespace after it; otherwise an Error is thrown.
Value parse(std::string_view text, int depth_limit) {
  Reader r(text, depth_limit);
  Value v = r.capture();
  r.finish();
  return v;
}

// Linear search that returns the first match when a name is repeated, and nullptr for a missing
// name or a value that isn't an object. The pointer refers into this Value.
const Value* Value::find(std::string_view name) const {
  if (type() != Type::Object) return nullptr;
  for (const auto& m : as_object())
    if (m.first == name) return &m.second;
  return nullptr;
}

}  // namespace qzx::json
