// What start-up keeps beside the instance's session object: the plugins' user-interface
// handler. The service, account, cache and peer-tab models are the session object's.
#pragma once
#include "runtime/future.h"
#include "instance/platform_ffi.h"

namespace kestrune {

// The plugins' user-interface handler of "native_ui" events.
class NativeUiHandler {
 public:
  Future<void> onEvent(const GlobalEvent& event);
};

struct GlobalModels {
  NativeUiHandler nativeUiHandler;
};

}  // namespace kestrune
