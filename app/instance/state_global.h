// The observable state of one window, and a few per-peer memories that outlive a view.
#pragma once
#include <QMap>
#include <QObject>
#include <QString>
#include <QUuid>
#include <optional>

#include "runtime/future.h"
#include "runtime/observable.h"
#include "instance/constants.h"

namespace kestrune {

class AppInstance;

// The state of the service as the main window shows it.
enum class SvcStatus { notReady, connecting, ready };

class StateGlobal : public QObject {
  Q_OBJECT
 public:
  explicit StateGlobal(AppInstance& app, QObject* parent = nullptr);

  // This window's id: the launch id of a sub-window, -1 for the other windows.
  int windowId = -1;
  // Written only through setFullscreen.
  Obs<bool> fullscreen{false};
  // Not observable: set when minimised, cleared when maximised or restored.
  bool isMinimized = false;
  // Written only through setMaximized.
  Obs<bool> isMaximized{false};
  Obs<bool> showTabBar{true};
  Obs<double> resizeEdgeSize{5.0};
  Obs<double> windowBorderWidth{kWindowBorderWidth};
  Obs<SvcStatus> svcStatus{SvcStatus::notReady};
  Obs<int> videoConnCount{0};
  Obs<bool> isFocused{false};
  // The address of a newer version; empty when none.
  Obs<QString> updateUrl;
  // Cache of the core's input source; empty until read.
  QString inputSource;
  // Peer ID to whether relative mouse mode is on in that peer's tab.
  ObsMap<QString, bool> relativeMouseModeState;
  // Peer ID to (display index to the last resolution choice).
  QMap<QString, QMap<int, std::optional<QString>>> lastResolutionGroupValues;

  // 0 while in fullscreen, else 28.
  double tabBarHeight() const { return fullscreen.get() ? 0 : 28; }

  // procWnd false: the caller has already changed the window's fullscreen itself.
  void setFullscreen(bool on, bool procWnd = true);
  void procFullscreenNative(bool procWnd);
  // Ignored while in fullscreen.
  void setMaximized(bool on);
  double refreshResizeEdgeSize();

  // The core's input source; unless forced, a non-empty cache is returned as is.
  QString getInputSource(bool force = false);
  Future<void> setInputSource(const QUuid& sessionId, const QString& name);

  void setLastResolutionGroupValue(const QString& peerId, int display, std::optional<QString> value);
  std::optional<QString> getLastResolutionGroupValue(const QString& peerId, int display) const;
  void resetLastResolutionGroupValues(const QString& peerId);

 private:
  AppInstance& app_;
};

}  // namespace kestrune
