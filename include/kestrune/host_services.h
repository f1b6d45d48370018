// The host application's services, handed to the user-interface library's entry.
//
// One host process runs one QApplication on its main thread. Every top-level window is
// one user-interface instance, started by calling kr_app_main with that window's launch
// arguments; the instances share this one services object. Everything here is used on
// the GUI thread only; replies and notifications are delivered from the event loop
// (never from inside the call that asked for them).
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Called once per window. `host` points to a `const kestrune::HostServices` (below);
// argv[0] is the program name and argv[1..argc-1] are the window's launch arguments.
// Returns 0 when the instance started (even when it decided to show no window), non-zero
// when start-up ended with an error.
__attribute__((visibility("default"))) int kr_app_main(const void* host, int argc, char** argv);

#ifdef __cplusplus
}

#include <QList>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>

class QObject;
class QWidget;

namespace kestrune {

// Delivers the answer of a call; `ok` is false when nobody could answer (unknown method,
// unknown window, no handler), and `value` then holds the reason as text.
using HostReply = std::function<void(bool ok, const QVariant& value)>;

// The method channel "org.kestrune.kestrune/host".
//   "setWindowTheme" {"themeName": "light"|"dark"} -> null
//   "bumpMouse"      {"dx": int, "dy": int}          -> bool (the pointer moved)
//   "terminate"      null                             -> null (the application ends)
class HostChannel {
 public:
  static constexpr const char* kName = "org.kestrune.kestrune/host";
  virtual ~HostChannel() = default;
  // The reply is always queued; an unknown method answers ok = false.
  virtual void invoke(const QString& method, const QVariant& args, HostReply reply) const = 0;
};

// Frames in screen coordinates (logical pixels), as {"l","t","r","b"} in the system's texts.
struct ScreenFrame {
  QRectF frame;
  QRectF visibleFrame;
  double scaleFactor = 1.0;
};

class ScreenInfo {
 public:
  virtual ~ScreenInfo() = default;
  // All screens, the primary one first. Empty when the platform has none.
  virtual QList<ScreenFrame> screens() const = 0;
  // The screen that holds most of the given window; nothing (scaleFactor 0) when unknown.
  virtual ScreenFrame screenOfWindow(int windowId) const = 0;
};

class DeviceInfo {
 public:
  virtual ~DeviceInfo() = default;
  virtual QString computerName() const = 0;
  // The system's unique id; empty when the platform has none.
  virtual QString systemGuid() const = 0;
};

// The platform's light or dark appearance.
class SystemAppearance {
 public:
  virtual ~SystemAppearance() = default;
  virtual bool isDark() const = 0;
  // fn(dark) runs on every change while `context` lives.
  virtual void onChanged(QObject* context, std::function<void(bool dark)> fn) const = 0;
};

// Keeps the screen awake while any holder wants it.
class WakeLock {
 public:
  virtual ~WakeLock() = default;
  virtual void acquire(const QString& holder) const = 0;
  virtual void release(const QString& holder) const = 0;
  virtual bool isHeld() const = 0;
};

// A named call between two instances, answered through `reply` (queued).
using WindowMethodHandler =
    std::function<void(const QString& method, const QVariant& arg, int fromWindowId, HostReply reply)>;

// Things a window's shell reports to the instance that drives it.
enum class WindowEvent { Shown, Hidden, Focused, Blurred, Minimized, Restored, Maximized, Unmaximized,
                         EnteredFullscreen, LeftFullscreen, CloseRequested, Moved, Resized };

// The windows of the process, by id. Window 0 is the first instance's window (the main
// window, the connection manager or the installer); sub-windows get 1, 2, ... A window's
// shell is a frameless top-level widget owned by the hub; the instance puts its root view
// into it.
class WindowHub {
 public:
  virtual ~WindowHub() = default;

  // Makes a new sub-window: its shell exists when this returns (hidden), so it can be
  // framed, centred, titled and shown at once; its instance is started with
  // {"multi_window", id, argsText} on the next turn of the event loop.
  virtual int createWindow(const QString& argsText) const = 0;
  // The shell of a window; null for an unknown or closed id.
  virtual QWidget* shell(int windowId) const = 0;
  // The id whose shell is the given top-level widget, or -1.
  virtual int windowIdOf(const QWidget* shell) const = 0;
  // Ids of the open sub-windows (not 0), in creation order.
  virtual QList<int> subWindowIds() const = 0;

  // Named calls. One handler per window (the last one set wins). Delivery and reply are
  // both queued; a target without a handler answers ok = false.
  virtual void setMethodHandler(int windowId, WindowMethodHandler handler) const = 0;
  virtual void invoke(int targetWindowId, const QString& method, const QVariant& arg, int fromWindowId,
                      HostReply reply) const = 0;

  // fn runs for every event of that window while `context` lives.
  virtual void onWindowEvent(int windowId, QObject* context, std::function<void(WindowEvent)> fn) const = 0;

  // Control by id; an unknown id does nothing and reads as false / empty.
  virtual void show(int windowId) const = 0;
  virtual void hide(int windowId) const = 0;
  virtual void focus(int windowId) const = 0;  // raise and activate
  virtual void close(int windowId) const = 0;  // for real: the shell is destroyed
  virtual bool isVisible(int windowId) const = 0;
  virtual QRectF frame(int windowId) const = 0;
  virtual void setFrame(int windowId, const QRectF& frame) const = 0;
  virtual void setSize(int windowId, const QSizeF& size) const = 0;
  virtual void center(int windowId) const = 0;  // on the screen it is on
  virtual void setTitle(int windowId, const QString& title) const = 0;
  virtual QString title(int windowId) const = 0;
  virtual void setFullscreen(int windowId, bool on) const = 0;
  virtual bool isFullscreen(int windowId) const = 0;
  virtual void setMaximized(int windowId, bool on) const = 0;
  virtual bool isMaximized(int windowId) const = 0;
  virtual void minimize(int windowId) const = 0;
  virtual void restore(int windowId) const = 0;
  virtual bool isMinimized(int windowId) const = 0;
  virtual void setOpacity(int windowId, double opacity) const = 0;
  virtual double opacity(int windowId) const = 0;
  virtual void setAlwaysOnTop(int windowId, bool on) const = 0;
  virtual bool isAlwaysOnTop(int windowId) const = 0;
  virtual void setPreventClose(int windowId, bool on) const = 0;  // close requests become events
  virtual void setMovable(int windowId, bool on) const = 0;       // dragging the background moves it
  // Moves the window with the pointer while its button stays down (call it on a press).
  virtual void startDragging(int windowId) const = 0;
  // The band along the window's edges that resizes it (0: none, as in fullscreen).
  virtual void setResizeEdge(int windowId, int width) const = 0;
  virtual void setResizable(int windowId, bool on) const = 0;
  virtual bool isResizable(int windowId) const = 0;
  virtual void setSkipTaskbar(int windowId, bool on) const = 0;   // the dock icon, on macOS
};

// Links and launch options that reach the running application after it started: a second
// start of the host hands its own arguments over and ends.
class LinkSource {
 public:
  virtual ~LinkSource() = default;
  // fn(args) runs for every forwarded argument list while `context` lives.
  virtual void onLink(QObject* context, std::function<void(const QStringList& args)> fn) const = 0;
};

// Everything the host offers; one object for the whole process.
class HostServices {
 public:
  virtual ~HostServices() = default;
  virtual const HostChannel& hostChannel() const = 0;
  virtual const WindowHub& windowHub() const = 0;
  virtual const ScreenInfo& screenInfo() const = 0;
  virtual const DeviceInfo& deviceInfo() const = 0;
  virtual const SystemAppearance& systemAppearance() const = 0;
  virtual const WakeLock& wakeLock() const = 0;
  // The user's documents folder; throws std::runtime_error with the reason when the
  // platform has none.
  virtual QString documentsDir() const = 0;
  // Grabs every visible window into <dir>/win-<id>.png; gives the files written.
  virtual QStringList captureWindows(const QString& dir) const = 0;
  // Later links; null when the host has none.
  virtual const LinkSource* linkSource() const { return nullptr; }
};

}  // namespace kestrune
#endif
