// The roots of the sub-windows: each keeps its window's launch-parameter map (with
// "windowId") and shows its kind's tab page in a plain full-window frame. The remote-desktop
// and camera roots first initialise the input source.
#pragma once
#include <QWidget>
#include <nlohmann/json.hpp>

#include "windows/window_type.h"

namespace kestrune {

class AppInstance;
class FfiModel;
class ImageModel;
class KestruneMultiWindowManager;
class TabWindow;

// The models of the process's session object a root offers to the views below it; the
// port-forward and terminal roots offer only the FfiModel. (Each tab's page owns its own
// session, whose cursor and canvas models live with the page's view.)
struct RootModels {
  FfiModel* ffiModel = nullptr;
  ImageModel* imageModel = nullptr;
};

class WindowRoot : public QWidget {
  Q_OBJECT
 public:
  const nlohmann::json& params() const { return params_; }
  const RootModels& models() const { return models_; }
  TabWindow* page() const { return page_; }
  // The root of the window that holds the widget, or null.
  static WindowRoot* of(const QWidget* widget);

 protected:
  WindowRoot(AppInstance& app, nlohmann::json params, bool allModels, QWidget* parent);
  void show(TabWindow* page);

 private:
  nlohmann::json params_;
  RootModels models_;
  TabWindow* page_ = nullptr;
};

class DesktopRemoteScreen : public WindowRoot {
  Q_OBJECT
 public:
  DesktopRemoteScreen(AppInstance& app, KestruneMultiWindowManager& manager, nlohmann::json params,
                      QWidget* parent = nullptr);
};
class DesktopViewCameraScreen : public WindowRoot {
  Q_OBJECT
 public:
  DesktopViewCameraScreen(AppInstance& app, KestruneMultiWindowManager& manager, nlohmann::json params,
                          QWidget* parent = nullptr);
};
class DesktopFileTransferScreen : public WindowRoot {
  Q_OBJECT
 public:
  DesktopFileTransferScreen(AppInstance& app, KestruneMultiWindowManager& manager, nlohmann::json params,
                            QWidget* parent = nullptr);
};
class DesktopPortForwardScreen : public WindowRoot {
  Q_OBJECT
 public:
  DesktopPortForwardScreen(AppInstance& app, KestruneMultiWindowManager& manager, nlohmann::json params,
                           QWidget* parent = nullptr);
};
class DesktopTerminalScreen : public WindowRoot {
  Q_OBJECT
 public:
  DesktopTerminalScreen(AppInstance& app, KestruneMultiWindowManager& manager, nlohmann::json params,
                        QWidget* parent = nullptr);
};

// The root the window kind asks for; null for the main window and unknown kinds.
WindowRoot* makeWindowRoot(AppInstance& app, KestruneMultiWindowManager& manager, WindowType kind,
                           nlohmann::json params, QWidget* parent = nullptr);

}  // namespace kestrune
