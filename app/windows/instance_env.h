// The shared dialogs bound to a running instance: its core, its host and its window.
#pragma once
#include <QVariant>
#include <functional>

#include "common/client_close.h"
#include "common/dialog_manager.h"
#include "common/mobile_actions.h"
#include "models/account_env.h"
#include "models/session_ui.h"
#include "runtime/future.h"

namespace kestrune {

class AppInstance;

DialogEnv dialogEnvFor(AppInstance& app);

// A named call from this instance's window to another one; its answer, or nothing when the
// call failed.
std::function<Future<QVariant>(int windowId, const QString& method, const QVariant& arg)> windowInvoker(
    AppInstance& app);

// The window's own dialog manager (kept in its registry, made on first use), for the
// questions the window shell asks and the dialogs of its session object (login among them).
OverlayDialogManager& windowDialogManager(AppInstance& app);
// The end-of-connection note of the instance's sessions: its option, the account headers and
// the product's HTTP service.
AuditEnv auditEnvFor(AppInstance& app);

// The instance's floating-panel positions (kept in its registry, made on first use), stored
// in its local UI options.
DraggablePositions& draggablePositions(AppInstance& app);

// The account dialogs, which live above the windows: the window's start-up registers them in
// the instance's registry, the pages that need a login find them there.
struct AccountDialogs {
  std::function<Future<std::optional<bool>>()> loginDialog;
  std::function<void()> logOutConfirmDialog;
};

// What the account models show in this window: toasts (red for errors), the loading dialog
// of the window's dialog manager, and the browser for http(s) links.
AccountUi accountUiFor(AppInstance& app);

// The instance's plugin models as the sink of its sessions' plugin events.
PluginEventSink pluginEventSink(AppInstance& app);

}  // namespace kestrune
