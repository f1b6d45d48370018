// Steps of the Close request that belong to the key-release and privacy-mode code.
#pragma once

namespace service {

// Releases every key the input simulator left pressed.
void fix_key_down_timeout_at_exit();
// Turns privacy mode off for connection 0 (state OffByPeer) when an implementation is
// current; the result is ignored.
void turn_off_privacy_mode_on_close();

}  // namespace service
