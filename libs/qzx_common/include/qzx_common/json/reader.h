// Pull readers of JSON. `Reader` walks text in one pass; `TreeReader` walks a `Value`
// with the same interface, so a decoder written once as a template over the reader type
// accepts and rejects the same inputs from text and from a tree.
//
// Usage pattern for a container:
//   r.begin_object(); std::string_view key;
//   while (r.next_key(key)) { ... read or skip exactly one value ... }
//   r.begin_array(); while (r.next_element()) { ... one value ... }
// Every failure throws qzx::json::Error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "qzx_common/json/error.h"
#include "qzx_common/json/value.h"

namespace qzx::json {

// Nesting limit: a value nested this many arrays/objects deep fails.
inline constexpr int kDefaultDepthLimit = 128;

// kBuffered: the reader reads content that came before its tag (see BufferedReader);
// decoders may accept a few extra forms there, as they do from a tree.
template <bool kBuffered>
class BasicReader {
 public:
  static constexpr bool kFromTree = kBuffered;

  explicit BasicReader(std::string_view text, int depth_limit = kDefaultDepthLimit,
                       int depth = 0)
      : p_(text.data()), end_(text.data() + text.size()), begin_(text.data()), depth_(depth),
        depth_limit_(depth_limit) {}

  // Kind of the next value (white space skipped). Malformed at the end of the text or at
  // a character that starts no value.
  Type peek();

  void read_null();
  bool read_bool();
  Number read_number();
  std::string read_string() { return std::string(read_string_view()); }
  // Valid until the next call on this reader.
  std::string_view read_string_view();

  void begin_array();
  // True when another element follows (its value must then be read or skipped); false
  // when the array closed.
  bool next_element();
  void begin_object();
  // True with the next member's name (its value must then be read or skipped); false
  // when the object closed.
  bool next_key(std::string_view& key);

  void skip();
  // Skips the next value and returns its text (checked to be well-formed).
  std::string_view skip_span();
  Value capture();

  // Only white space may remain.
  void finish();
  bool at_end();

  std::size_t offset() const { return static_cast<std::size_t>(p_ - begin_); }
  int depth() const { return depth_; }
  int depth_limit() const { return depth_limit_; }

 private:
  void skip_ws() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }
  void enter();
  void leave() { --depth_; }
  std::string_view scan_string();  // p_ at the opening quote
  std::string_view scan_string_slow(const char* start);
  Number scan_number();

  const char* p_;
  const char* end_;
  const char* begin_;
  int depth_ = 0;
  int depth_limit_;
  bool first_ = false;  // set by begin_*: the next next_* call sees the first element
  std::string scratch_;
};

// Reads JSON text in one pass.
using Reader = BasicReader<false>;
// Reads the text of a value that was skipped before its tag was known, with the rules of
// reading from a tree: the same values in the same order, duplicates included, without
// holding a tree in memory.
using BufferedReader = BasicReader<true>;
extern template class BasicReader<false>;
extern template class BasicReader<true>;

class TreeReader {
 public:
  static constexpr bool kFromTree = true;

  // Reads `root` and may move strings and sub-trees out of it.
  explicit TreeReader(Value& root) : cur_(&root) {}

  Type peek() { return current().type(); }
  void read_null();
  bool read_bool();
  Number read_number();
  std::string read_string();
  std::string_view read_string_view();
  void begin_array();
  bool next_element();
  void begin_object();
  bool next_key(std::string_view& key);
  void skip() { current(); cur_ = nullptr; }
  Value capture();
  void finish() {}
  bool at_end() { return cur_ == nullptr && stack_.empty(); }

 private:
  Value& current();
  struct Frame {
    Value* container;
    std::size_t index;
  };
  Value* cur_;
  std::vector<Frame> stack_;
};

// Whole text to a tree; only white space may follow the value.
Value parse(std::string_view text, int depth_limit = kDefaultDepthLimit);

// ---- inline hot paths of Reader ----

template <bool B>
inline Type BasicReader<B>::peek() {
  skip_ws();
  if (p_ == end_) fail(ErrorKind::Malformed, "unexpected end");
  switch (*p_) {
    case '{': return Type::Object;
    case '[': return Type::Array;
    case '"': return Type::String;
    case 't':
    case 'f': return Type::Bool;
    case 'n': return Type::Null;
    case '-':
    case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9': return Type::Number;
    default: fail(ErrorKind::Malformed, "expected value");
  }
}

template <bool B>
inline std::string_view BasicReader<B>::read_string_view() {
  if (peek() != Type::String) fail(ErrorKind::InvalidType, "expected a string");
  return scan_string();
}

template <bool B>
inline std::string_view BasicReader<B>::scan_string() {
  const char* start = ++p_;
  while (p_ != end_) {
    unsigned char c = static_cast<unsigned char>(*p_);
    if (c == '"') {
      std::string_view s(start, static_cast<std::size_t>(p_ - start));
      ++p_;
      return s;
    }
    if (c == '\\' || c < 0x20 || c >= 0x80) return scan_string_slow(start);
    ++p_;
  }
  fail(ErrorKind::Malformed, "unterminated string");
}

template <bool B>
inline void BasicReader<B>::enter() {
  if (++depth_ >= depth_limit_) fail(ErrorKind::Malformed, "nesting too deep");
}

template <bool B>
inline void BasicReader<B>::begin_array() {
  if (peek() != Type::Array) fail(ErrorKind::InvalidType, "expected an array");
  enter();
  ++p_;
  first_ = true;
}

template <bool B>
inline bool BasicReader<B>::next_element() {
  skip_ws();
  if (p_ == end_) fail(ErrorKind::Malformed, "unexpected end in array");
  if (first_) {
    first_ = false;
    if (*p_ == ']') {
      ++p_;
      leave();
      return false;
    }
    return true;
  }
  if (*p_ == ']') {
    ++p_;
    leave();
    return false;
  }
  if (*p_ != ',') fail(ErrorKind::Malformed, "expected ',' or ']'");
  ++p_;
  skip_ws();
  if (p_ != end_ && *p_ == ']') fail(ErrorKind::Malformed, "trailing comma");
  return true;
}

template <bool B>
inline void BasicReader<B>::begin_object() {
  if (peek() != Type::Object) fail(ErrorKind::InvalidType, "expected an object");
  enter();
  ++p_;
  first_ = true;
}

template <bool B>
inline bool BasicReader<B>::next_key(std::string_view& key) {
  skip_ws();
  if (p_ == end_) fail(ErrorKind::Malformed, "unexpected end in object");
  if (first_) {
    first_ = false;
    if (*p_ == '}') {
      ++p_;
      leave();
      return false;
    }
  } else {
    if (*p_ == '}') {
      ++p_;
      leave();
      return false;
    }
    if (*p_ != ',') fail(ErrorKind::Malformed, "expected ',' or '}'");
    ++p_;
    skip_ws();
    if (p_ != end_ && *p_ == '}') fail(ErrorKind::Malformed, "trailing comma");
  }
  if (p_ == end_ || *p_ != '"') fail(ErrorKind::Malformed, "expected a member name");
  key = scan_string();
  skip_ws();
  if (p_ == end_ || *p_ != ':') fail(ErrorKind::Malformed, "expected ':'");
  ++p_;
  return true;
}

}  // namespace qzx::json
