// Stand-ins for the Close steps whose owners have not landed yet (the key release lives in
// server/input_service.cpp): nothing in the service turns privacy mode on.
#include "server/close_steps.h"

namespace service {

void turn_off_privacy_mode_on_close() {}

}  // namespace service
