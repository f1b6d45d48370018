#include "platform/macos/service_main.h"

namespace service {
int service_main(int, char**) { return 0; }
}  // namespace service
