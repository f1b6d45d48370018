// The content of a remote-desktop window: the remote page of the session its window
// arguments name, wired to the window's instance.
#pragma once
#include <QWidget>
#include <nlohmann/json.hpp>

#include "models/ffi.h"
#include "session/remote_page.h"
#include "windows/session_args.h"

namespace kestrune {

class AppInstance;
class RemotePage;
class TabWindow;

// What a session page of the window reaches: the core, its frames and the other windows.
SessionServices windowSessionServices(AppInstance& app);
// The page's window: dialogs, shared states, wake lock, window events; `tabs` may be null.
PageEnv windowPageEnv(AppInstance& app, TabWindow* tabs);

// Builds the page from the window arguments ("id", "password", "forceRelay",
// "switch_uuid", "isSharedPassword", "session_id", "tab_window_id", "display", "displays").
// `tabs` is the tab controller whose selection callback the page calls; it may be null.
RemotePage* buildRemotePage(AppInstance& app, const nlohmann::json& args, const QString& sessionId, QWidget* parent,
                            TabWindow* tabs = nullptr);

// Gives every tab of a remote-desktop or camera window its session page and toolbar flags.
void installRemotePages(AppInstance& app, TabWindow& tabs);

}  // namespace kestrune
