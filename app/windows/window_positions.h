// Saving and restoring window frames through the hub: the per-window debounced save, the
// restore against the screens, and moving a window onto a screen in fullscreen.
#pragma once
#include <QObject>
#include <QRectF>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "kestrune/host_services.h"
#include "runtime/task.h"
#include "windows/window_position.h"
#include "windows/window_type.h"

class QTimer;

namespace kestrune {

class WindowsCore;

class WindowPositions : public QObject {
  Q_OBJECT
 public:
  // ownWindowId: the hub id of the window of this instance (0 for the main window).
  WindowPositions(const WindowHub& hub, const ScreenInfo& screens, WindowsCore& core,
                  int ownWindowId, QObject* parent = nullptr);
  ~WindowPositions() override;

  // Fullscreen of this very window goes through its window state when set.
  std::function<void(bool)> setOwnFullscreen;
  // Quiet time before a changed frame is written.
  int saveDebounceMs = window_position::kSaveDebounceMs;

  QString frameKey(WindowType kind) const;

  // A sub-window kind needs the window id. flush writes at once (and the result waits
  // for the write); otherwise a changed record is written after the quiet time.
  Task<void> saveWindowPosition(WindowType kind, std::optional<int> windowId = std::nullopt,
                                bool flush = false);
  Task<bool> restoreWindowPosition(WindowType kind, std::optional<int> windowId = std::nullopt,
                                   std::optional<QString> peerId = std::nullopt,
                                   std::optional<int> display = std::nullopt);
  Task<void> setNewConnectWindowFrame(int windowId, QString peerId, int tabsBefore, WindowType kind,
                                      std::optional<int> display, std::optional<QRectF> screenRect);
  Task<void> tryMoveToScreenAndSetFullscreen(std::optional<QRectF> rect);
  Task<QList<QRectF>> getScreenRectList();

  // True while a debounced write is waiting.
  bool savePending(WindowType kind, std::optional<int> windowId) const;

 private:
  struct SaveState {
    std::optional<LastWindowPosition> latest;
    QTimer* timer = nullptr;
  };
  SaveState& stateFor(WindowType kind, int windowId);
  Task<void> write(WindowType kind, int windowId);
  Task<QList<QRectF>> screenListWayland();
  QList<QRectF> screenListNotWayland();

  const WindowHub& hub_;
  const ScreenInfo& screens_;
  WindowsCore& core_;
  int ownWindowId_;
  std::map<std::pair<int, int>, SaveState> saves_;
};

// The "screen_rect" member of window arguments, when present and complete.
std::optional<QRectF> parseParamScreenRect(const nlohmann::json& args);

// A hub call as a future; a failed reply (unknown window, no handler) resolves to none.
Future<std::optional<QVariant>> invokeWindow(const WindowHub& hub, int target, const QString& method,
                                             const QVariant& arg, int from);

}  // namespace kestrune
