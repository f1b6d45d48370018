// The application object and the object runtime as the service reaches them, plus the
// launcher that starts the application bundle.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// An exception raised inside the object runtime.
class RuntimeException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class AppRuntime {
 public:
  virtual ~AppRuntime() = default;
  virtual bool class_exists(std::string_view name) = 0;
  // "doubleClickInterval" sent to the class "NSEvent", in seconds; may throw
  // RuntimeException.
  virtual double double_click_interval() = 0;
  // "terminate:" sent to the shared application object.
  virtual void terminate_application() = 0;
  // Starts a program without waiting for it; false when it cannot be started.
  virtual bool launch(const std::string& program, const std::vector<std::string>& args) = 0;
};

AppRuntime& app_runtime();

}  // namespace platform
