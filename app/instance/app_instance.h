// One user-interface instance per top-level window. Everything the instance's code calls
// "global" lives here: the launch arguments and what they decided, the window state, the
// binding to the core, the registry of shared objects and the slots that the theme, the
// overlay layer and the multi-window manager fill. Instances share nothing but the host
// services; all of them run on the GUI thread.
#pragma once
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "kestrune/host_services.h"
#include "runtime/registry.h"


namespace kestrune {

enum class WindowType : int;  // windows/window_type.h
class StateGlobal;
class PlatformFFI;
class FFI;
struct GlobalModels;
class ThemeController;
class OverlayHost;
class KestruneMultiWindowManager;

// The kind of this instance; compared by identity only.
enum class DesktopType { main, cm, remote, fileTransfer, viewCamera, portForward, terminal };

class AppInstance : public QObject {
  Q_OBJECT
 public:
  // Joins the process-wide instance list; leaves it when destroyed.
  AppInstance(const HostServices& host, QStringList bootArgs, QObject* parent = nullptr);
  ~AppInstance() override;
  AppInstance(const AppInstance&) = delete;
  AppInstance& operator=(const AppInstance&) = delete;

  // The instance whose window holds the widget (found through the window's root); null
  // for a widget outside every instance's window.
  static AppInstance* of(const QWidget* widget);
  // Every live instance, oldest first.
  static QList<AppInstance*> all();

  const HostServices& host() const { return *host_; }

  // The hub id of the window this instance drives (0 for the first window of the
  // process, the launch id for a sub-window); -1 before it has one.
  int windowId() const { return windowId_; }
  // The window's shell (owned by the hub); null while the instance has no window.
  QWidget* shell() const;
  // Takes the hub's window `id` as this instance's window and marks its shell, so that
  // `of` finds the instance from any widget inside it.
  void attachWindow(int id);

  // Launch values (set once by start-up).
  QStringList kBootArgs;
  std::optional<int> kLaunchWindowId;
  std::optional<WindowType> kLaunchWindowType;
  std::optional<DesktopType> desktopRole;
  bool cmWindowReady = false;

  // The window's observable state; made on first use.
  StateGlobal& stateGlobal();
  // The binding to the core and the global event stream; made on first use.
  PlatformFFI& platformFFI();
  // Binds the core through another symbol source (tests); replaces an unused binding.
  void setSymbolLookup(std::function<void*(const char*)> lookup);
  Registry& registry() { return registry_; }

  // The instance-wide session object (`_globalFFI`), made by start-up.
  std::shared_ptr<FFI> globalFFI;
  // What start-up keeps beside the session object (the plugins' user-interface handler).
  std::shared_ptr<GlobalModels> globalModels;

  // Filled by their owners: the window's theme, its overlay layer for dialogs and toasts,
  // and the multi-window manager.
  std::shared_ptr<ThemeController> theme;
  std::shared_ptr<OverlayHost> overlay;
  std::shared_ptr<KestruneMultiWindowManager> windowManager;

  // Cached facts of the core (`appName` asks again while the core answers empty text,
  // `isCustomClient` asks once).
  QString appName();
  bool isCustomClient();
  // The platform's locale name, read once.
  QString localeName();

 private:
  const HostServices* host_;
  int windowId_ = -1;
  QPointer<QWidget> markedShell_;
  Registry registry_;
  std::shared_ptr<StateGlobal> stateGlobal_;
  std::shared_ptr<PlatformFFI> platformFFI_;
  QString appName_;
  std::optional<bool> isCustomClient_;
  std::optional<QString> localeName_;
};

}  // namespace kestrune
