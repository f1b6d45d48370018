// Window-level operations every window uses: bringing a window to the front, the main
// window's reaction when no window is shown any more, rebuilding all windows.
#pragma once
#include <QSize>
#include <QString>
#include <functional>
#include <optional>

#include "runtime/task.h"

namespace kestrune {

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

// "{0, 1}": the active set as log lines show it.
QString activeSetText(const QList<int>& ids);

inline QSize incomingOnlyHomeSize(QSize measured = QSize(280, 300)) {
  return QSize(measured.width() + 2, measured.height() + 38);
}
inline QSize incomingOnlySettingsSize() { return QSize(768, 600); }

}  // namespace kestrune
