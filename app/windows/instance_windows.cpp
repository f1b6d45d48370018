#include "windows/instance_windows.h"

#include "startup/platform_ffi.h"
#include "windows/bridge_windows_core.h"

namespace kestrune {

KestruneMultiWindowManager& windowManagerOf(AppInstance& app) {
  if (!app.windowManager) {
    AppInstance* a = &app;
    auto core = std::make_shared<BridgeWindowsCore>([a]() -> KestruneImpl& { return a->platformFFI().bind(); });
    app.windowManager = std::make_shared<KestruneMultiWindowManager>(app.host(), core, std::max(app.windowId(), 0));
  }
  return *app.windowManager;
}

}  // namespace kestrune
