// Stand-ins for the Close steps whose owners have not landed yet (the key release lives in
// server/input_service.cpp): nothing in the service turns privacy mode on.
#include "server/close_steps.h"

#include "server/launcher.h"

namespace service {

void turn_off_privacy_mode_on_close() {}

void relaunch_application(const std::string& bundle_path) {
  launch_detached("open", {"-n", bundle_path});
}

void request_application_terminate() {}

}  // namespace service
