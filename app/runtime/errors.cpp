/*
 * Rethrows the stored exception to read its text; a null pointer gives an empty string.
 */
#include "runtime/errors.h"

namespace kestrune {

std::string errorText(const std::exception_ptr& error) {
  if (!error) return {};
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace kestrune
