/*
 * Puts the process id into the application name for the object's lifetime, then removes that
 * name's /tmp folder and restores the old name.
 */
#include <unistd.h>

#include "qzx_common/config/config.h"
#include "test_support.h"

namespace testing_support {

ScopedAppName::ScopedAppName(const std::string& stem)
    : name_(stem + std::to_string(::getpid())), old_(qzx::config::app_name()) {
  qzx::config::set_app_name(name_);
}

ScopedAppName::~ScopedAppName() {
  std::error_code ec;
  std::filesystem::remove_all("/tmp/" + name_, ec);
  qzx::config::set_app_name(old_);
}

}  // namespace testing_support
