// A generic JSON value. Objects keep their members in the order read, duplicates included,
// so that content read before its tag can be decoded later by the same rules as text.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace qzx::json {

enum class Type { Null, Bool, Number, String, Array, Object };

// A number as written: an integer without fraction or exponent is kept exactly (U64 when
// not negative, I64 when negative); anything else, and integers beyond 64 bits, are Real.
struct Number {
  enum class Kind : uint8_t { U64, I64, Real };
  Kind kind = Kind::U64;
  uint64_t u = 0;
  int64_t i = 0;
  double d = 0;

  static Number from_u64(uint64_t v) { return {Kind::U64, v, 0, static_cast<double>(v)}; }
  static Number from_i64(int64_t v) {
    return v >= 0 ? from_u64(static_cast<uint64_t>(v)) : Number{Kind::I64, 0, v, static_cast<double>(v)};
  }
  static Number from_real(double v) { return {Kind::Real, 0, 0, v}; }
  double as_double() const { return d; }
  bool operator==(const Number&) const = default;
};

class Value {
 public:
  using Array = std::vector<Value>;
  using Member = std::pair<std::string, Value>;
  using Object = std::vector<Member>;
  using Storage = std::variant<std::nullptr_t, bool, Number, std::string, Array, Object>;

  Value() : v_(nullptr) {}
  Value(std::nullptr_t) : v_(nullptr) {}
  Value(bool b) : v_(b) {}
  Value(Number n) : v_(n) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(Array a) : v_(std::move(a)) {}
  Value(Object o) : v_(std::move(o)) {}

  Type type() const { return static_cast<Type>(v_.index()); }
  bool is_null() const { return type() == Type::Null; }

  bool as_bool() const { return std::get<bool>(v_); }
  const Number& as_number() const { return std::get<Number>(v_); }
  const std::string& as_string() const { return std::get<std::string>(v_); }
  std::string& as_string() { return std::get<std::string>(v_); }
  const Array& as_array() const { return std::get<Array>(v_); }
  Array& as_array() { return std::get<Array>(v_); }
  const Object& as_object() const { return std::get<Object>(v_); }
  Object& as_object() { return std::get<Object>(v_); }

  // First member of that name in an object, or nullptr.
  const Value* find(std::string_view name) const;

  bool operator==(const Value&) const = default;

 private:
  Storage v_;
};

}  // namespace qzx::json
