// What a user is told of a failure: the core's own words for a bridge error (its message,
// else its code), the plain text of any other. Logs keep the whole error.
#pragma once
#include <QString>
#include <exception>

#include "bridge/bridge_error.h"

namespace kestrune {

inline QString userMessage(const std::exception& e) {
  if (auto* b = dynamic_cast<const BridgeError*>(&e)) return b->message().isEmpty() ? b->code() : b->message();
  return QString::fromUtf8(e.what());
}

inline QString userMessage(const std::exception_ptr& error) {
  if (!error) return {};
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return userMessage(e);
  } catch (...) {
    return QStringLiteral("unknown error");
  }
}

}  // namespace kestrune
