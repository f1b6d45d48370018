// I/O errors of the transport: a kind and a message, plus the system's code when the
// operating system reported it.
#pragma once

#include <cassert>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

namespace qzx {

enum class IoErrorKind {
  Other,         // "decryption error", "bytes remaining on stream", protocol errors
  InvalidData,   // "Too big packet"
  InvalidInput,  // "Overflow"
  WriteZero,     // "failed to write frame to transport"
  TimedOut,      // "deadline has elapsed"
  Os,            // passed through from the system
};

struct IoError {
  IoErrorKind kind = IoErrorKind::Other;
  std::string message;
  std::error_code code;  // set for Os errors

  static IoError other(std::string m) { return {IoErrorKind::Other, std::move(m), {}}; }
  static IoError invalid_data(std::string m) { return {IoErrorKind::InvalidData, std::move(m), {}}; }
  static IoError invalid_input(std::string m) { return {IoErrorKind::InvalidInput, std::move(m), {}}; }
  static IoError write_zero() { return {IoErrorKind::WriteZero, "failed to write frame to transport", {}}; }
  static IoError timed_out() { return {IoErrorKind::TimedOut, "deadline has elapsed", {}}; }
  static IoError os(std::error_code ec) { return {IoErrorKind::Os, ec.message(), ec}; }

  const std::string& to_string() const { return message; }
};

// Either a value or an IoError.
template <class T>
class IoResult {
 public:
  IoResult(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  IoResult(IoError error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { assert(ok()); return std::get<0>(v_); }
  const T& value() const { assert(ok()); return std::get<0>(v_); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const IoError& error() const { assert(!ok()); return std::get<1>(v_); }
  IoError& error() { assert(!ok()); return std::get<1>(v_); }

 private:
  std::variant<T, IoError> v_;
};

template <>
class IoResult<void> {
 public:
  IoResult() = default;
  IoResult(IoError error) : err_(std::move(error)) {}
  bool ok() const { return !err_; }
  explicit operator bool() const { return ok(); }
  const IoError& error() const { assert(err_); return *err_; }
  IoError& error() { assert(err_); return *err_; }

 private:
  std::optional<IoError> err_;
};

}  // namespace qzx
