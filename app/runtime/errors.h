// Failures of the runtime itself, beside the bridge's own error.
#pragma once
#include <stdexcept>
#include <string>

namespace kestrune {

// A value of the wrong kind where a decoder or a caller expected another.
class TypeError : public std::runtime_error {
 public:
  explicit TypeError(const std::string& what) : std::runtime_error(what) {}
};

// The registry has nothing under the type and tag asked for.
class NotRegistered : public std::runtime_error {
 public:
  explicit NotRegistered(const std::string& what) : std::runtime_error(what) {}
};

// The text of any failure carried by a future or a stream.
std::string errorText(const std::exception_ptr& error);

}  // namespace kestrune
