// The host application's services, handed to the user-interface library's entry.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Called once per window with that window's launch arguments. `host` is the host's
// services object (see the C++ interface below); returns 0 when the window started.
__attribute__((visibility("default"))) int kr_app_main(const void* host, int argc, char** argv);

#ifdef __cplusplus
}
#endif
