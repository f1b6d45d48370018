// The ID, relay and API servers and the server's key: shown as stored, imported or exported
// through the clipboard, tested by the core and stored as options when OK is pressed.
#pragma once
#include <functional>

#include "common/server_config.h"
#include "dialogs/dialog_kit.h"
#include "runtime/future.h"

namespace kestrune {

// Reads the options, then opens the dialog; `refresh` runs after a successful save.
Future<void> showServerSettings(const DialogsEnv& env, std::function<void()> refresh);
Future<std::optional<bool>> showServerSettingsWithValue(const ServerConfig& config, const DialogsEnv& env,
                                                        std::function<void()> refresh);

}  // namespace kestrune
