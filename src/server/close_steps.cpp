// Stand-ins for the Close steps whose owners have not landed yet: nothing in the service
// records a pressed key or turns privacy mode on, so both have nothing to undo.
#include "server/close_steps.h"

#include "server/launcher.h"

namespace service {

void fix_key_down_timeout_at_exit() {}

void turn_off_privacy_mode_on_close() {}

void relaunch_application(const std::string& bundle_path) {
  launch_detached("open", {"-n", bundle_path});
}

void request_application_terminate() {}

}  // namespace service
