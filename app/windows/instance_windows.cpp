#include "windows/instance_windows.h"

#include "instance/platform_ffi.h"
#include "instance/state_global.h"
#include "windows/bridge_windows_core.h"
#include "windows/window_positions.h"

namespace kestrune {

KestruneMultiWindowManager& windowManagerOf(AppInstance& app) {
  if (!app.windowManager) {
    AppInstance* a = &app;
    auto core = std::make_shared<BridgeWindowsCore>([a]() -> KestruneImpl& { return a->platformFFI().bind(); });
    app.windowManager = std::make_shared<KestruneMultiWindowManager>(app.host(), core, std::max(app.windowId(), 0));
    // This window's own fullscreen goes through its window state, which keeps the tab bar in step.
    app.windowManager->positions().setOwnFullscreen = [a](bool on) { a->stateGlobal().setFullscreen(on); };
  }
  return *app.windowManager;
}

}  // namespace kestrune
