// The shared dialogs bound to a running instance: its core, its host and its window.
#pragma once
#include "common/dialog_manager.h"

namespace kestrune {

class AppInstance;

DialogEnv dialogEnvFor(AppInstance& app);

}  // namespace kestrune
