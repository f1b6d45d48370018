// The window code of one instance: its multi-window manager, made on first use, with the
// native calls going through the instance's bridge.
#pragma once
#include "instance/app_instance.h"
#include "windows/multi_window_manager.h"

namespace kestrune {

KestruneMultiWindowManager& windowManagerOf(AppInstance& app);

}  // namespace kestrune
