// The toolbar of a remote page in an instance's window: the session view wired to the
// instance (translation, fullscreen, new connections, dialogs, closing the tab) and to
// the page (pointer, image enter and leave), and the tab menu's switch of it.
#pragma once
#include <QString>
#include <functional>

#include "common/env.h"
#include "session/toolbar/remote_toolbar.h"
#include "windows/menu_entries.h"

class QWidget;

namespace kestrune {
class AppInstance;
class WindowsCore;
class OverlayDialogManager;
class RemotePage;
}  // namespace kestrune

namespace kestrune::toolbar {

RemoteToolbar* attachPageToolbar(AppInstance& app, RemotePage& page, ToolbarState* state);

// A tab's toolbar flags, made with the tab before it has a session; read and stored in the
// window core's local UI options.
ToolbarState* makeTabToolbarState(WindowsCore& core, QObject* parent);

// The page's toolbar, if it has one.
RemoteToolbar* pageToolbar(QWidget* page);

// Adds "Hide Toolbar" ("Show Toolbar" while hidden) for a page with a toolbar; choosing it
// also runs `cancel` (closing the menu). False when the page has none.
bool addToolbarTabMenuEntry(MenuEntries& entries, QWidget* page, const TranslateFn& tr, std::function<void()> cancel = {});
// The same, the label translated by the instance.
bool addToolbarTabMenuEntry(AppInstance& app, MenuEntries& entries, QWidget* page, std::function<void()> cancel = {});

}  // namespace kestrune::toolbar
