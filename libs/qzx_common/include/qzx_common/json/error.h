// Failure of a JSON read. Kinds mirror what a decoder may report; only tests look at them,
// callers usually just see "no value".
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace qzx::json {

enum class ErrorKind {
  Malformed,       // syntax, unexpected end, trailing characters, nesting too deep
  InvalidType,     // a value of the wrong JSON kind
  InvalidValue,    // a number out of its field's range
  InvalidLength,   // an array shorter or longer than expected
  UnknownVariant,  // a tag naming no variant
  MissingField,
  DuplicateField,
};

const char* to_string(ErrorKind kind);

class Error : public std::exception {
 public:
  Error(ErrorKind kind, std::string detail);
  ErrorKind kind() const { return kind_; }
  const std::string& detail() const { return detail_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  ErrorKind kind_;
  std::string detail_;
  std::string message_;
};

[[noreturn]] void fail(ErrorKind kind, std::string_view detail = {});

}  // namespace qzx::json
