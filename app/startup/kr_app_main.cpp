// Entry of the user-interface library; the host calls it once per window.
#include "kestrune/host_services.h"
extern "C" int kr_app_main(const void*, int, char**) { return 0; }
