// Steps of the Close request that belong to the key-release and privacy-mode code, and
// the relaunch of the application bundle.
#pragma once

#include <string>
#include <vector>

namespace service {

// Releases every key the input simulator left pressed.
void fix_key_down_timeout_at_exit();
// Turns privacy mode off for connection 0 (state OffByPeer) when an implementation is
// current; the result is ignored.
void turn_off_privacy_mode_on_close();
// Starts the application bundle again. On macOS this is "open -n <bundle>"; elsewhere
// nothing outside is ever run: the request is recorded (see launcher.h).
void relaunch_application(const std::string& bundle_path);
// Asks the application object to terminate; on a platform without one, nothing.
void request_application_terminate();

}  // namespace service
