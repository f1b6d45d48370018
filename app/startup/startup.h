// Start-up of one instance from its launch arguments: which window it drives, the shared
// initialisation, and the start of each window kind.
#pragma once
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

#include "runtime/future.h"
#include "runtime/task.h"

namespace kestrune {

class AppInstance;

namespace startup {

// Decides from the instance's launch arguments and starts that window's start-up without
// waiting for it. 0 when start-up began (or nothing was to start), 1 when the arguments
// end start-up with an error.
int main(AppInstance& app);

Task<void> initEnv(AppInstance& app, QString appType);
Task<void> runMainApp(AppInstance& app);
Task<void> runMultiWindow(AppInstance& app, nlohmann::ordered_json args, QString appType);
Task<void> runConnectionManagerScreen(AppInstance& app);
Task<void> runInstallPage(AppInstance& app);
Task<void> showCmWindow(AppInstance& app, bool isStartup = false);
Task<void> hideCmWindow(AppInstance& app, bool isStartup = false);
void checkUpdate(AppInstance& app);
void setResizable(AppInstance& app, bool resizable);
// Null: this instance's own window; otherwise that sub-window.
void disableWindowMovable(AppInstance& app, std::optional<int> windowId);

// The connection-manager window's size, at the top-right corner of its screen.
inline constexpr int kCmWidth = 300;
inline constexpr int kCmHeight = 490;
inline constexpr int kInstallWidth = 800;
inline constexpr int kInstallHeight = 600;

}  // namespace startup
}  // namespace kestrune
