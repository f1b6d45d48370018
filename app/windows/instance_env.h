// The shared dialogs bound to a running instance: its core, its host and its window.
#pragma once
#include "common/dialog_manager.h"
#include "common/mobile_actions.h"

namespace kestrune {

class AppInstance;

DialogEnv dialogEnvFor(AppInstance& app);

// The instance's floating-panel positions (kept in its registry, made on first use), stored
// in its local UI options.
DraggablePositions& draggablePositions(AppInstance& app);

}  // namespace kestrune
