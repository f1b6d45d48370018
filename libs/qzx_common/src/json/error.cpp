/*
 * Turns JSON failures into exceptions: fail throws an Error whose message is the text for its
 * kind, followed by the detail if there is one.
 */
#include "qzx_common/json/error.h"

namespace qzx::json {

const char* to_string(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Malformed: return "malformed JSON";
    case ErrorKind::InvalidType: return "invalid type";
    case ErrorKind::InvalidValue: return "invalid value";
    case ErrorKind::InvalidLength: return "invalid length";
    case ErrorKind::UnknownVariant: return "unknown variant";
    case ErrorKind::MissingField: return "missing field";
    case ErrorKind::DuplicateField: return "duplicate field";
  }
  // Reached only by a value outside the enumerators.
  return "error";
}

Error::Error(ErrorKind kind, std::string detail)
    : kind_(kind), detail_(std::move(detail)) {
  // With a detail this gives, for example, "malformed JSON: bad escape".
  message_ = to_string(kind_);
  if (!detail_.empty()) {
    message_ += ": ";
    message_ += detail_;
  }
}

void fail(ErrorKind kind, std::string_view detail) { throw Error(kind, std::string(detail)); }

}  // namespace qzx::json
