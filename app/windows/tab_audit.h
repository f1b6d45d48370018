// The end-of-connection note a session tab may ask for before it closes. The start-up of the
// windows whose tabs hold a session puts the hook into the window's registry.
#pragma once
#include <QString>
#include <functional>

#include "runtime/future.h"

namespace kestrune {

class AppInstance;
class DesktopTabController;

struct TabAuditHook {
  // True when the user cancelled the close.
  std::function<Future<bool>(const QString& key, DesktopTabController& controller)> show;
};

// The note for the tab with that key; true when the user cancelled the close. A failure of the
// hook (no such tab, a page without a session) is logged and lets the tab close.
Future<bool> desktopTryShowTabAuditDialogCloseCancelled(AppInstance& app, const QString& key,
                                                        DesktopTabController& controller);

}  // namespace kestrune
