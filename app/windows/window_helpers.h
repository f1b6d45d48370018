// Window-level operations every window uses: bringing a window to the front, the main
// window's reaction when no window is shown any more, rebuilding all windows.
#pragma once
#include <QSize>
#include <QString>
#include <QVariant>
#include <functional>
#include <optional>

#include "runtime/task.h"

namespace kestrune {

class AppInstance;
class KestruneMultiWindowManager;

// No id: the main window (restored when minimised, shown, focused, counted active).
// A sub-window id: focused and shown, and the main window is told it is shown.
Task<void> windowOnTop(KestruneMultiWindowManager& manager, std::optional<int> windowId = std::nullopt);

// The main window's active-window listener: once nothing is shown, every sub-window is
// closed (frames saved), the main window closes and the host is asked to terminate every
// 30 ms until the process ends.
Task<void> onActiveWindowChanged(KestruneMultiWindowManager& manager);

// Rebuilds this window (rebuildCurrent), then asks every sub-window to "rebuild".
void reloadAllWindows(KestruneMultiWindowManager& manager, const std::function<void()>& rebuildCurrent);
// Asks every sub-window to run the method with the argument; the answers are not awaited.
void invokeAllSubWindows(KestruneMultiWindowManager& manager, const QString& method, const QVariant& arg = {});
// The method by which a window drops a plugin's controls from its locations (argument: the id).
inline constexpr const char* kClearPluginMethod = "clear_plugin";

// Asks the main window to move the system pointer by dx, dy (edge scrolling of a remote
// view); true only when it moved: a null or missing answer counts as false.
Task<bool> bumpMouseInMain(KestruneMultiWindowManager& manager, int dx, int dy);

// "{0, 1}": the active set as log lines show it.
QString activeSetText(const QList<int>& ids);

inline QSize incomingOnlyHomeSize(QSize measured = QSize(280, 300)) {
  return QSize(measured.width() + 2, measured.height() + 38);
}
inline QSize incomingOnlySettingsSize() { return QSize(768, 600); }

// The measured size of an incoming-only build's home content, instance-wide; the home page
// writes it (280 x 300 until then).
QSize& imcomingOnlyHomeSize(AppInstance& app);
// That size plus 2 in width and 38 in height: the main window's size in such a build.
QSize getIncomingOnlyHomeSize(AppInstance& app);
QSize getIncomingOnlySettingsSize();
// True when the tab controller registered in the instance (the main window's tab 0 is its
// home tab) has its first tab selected; false without one.
bool isInHomePage(AppInstance& app);

}  // namespace kestrune
