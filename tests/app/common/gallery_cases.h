// Named dialog cases on a themed test window, shared by the gallery program and the tests.
#pragma once
#include <QStringList>
#include <QUuid>
#include <QWidget>
#include <memory>

#include "common/dialog_manager.h"
#include "common/overlay.h"
#include "common/theme_controller.h"

namespace gallery {

// A window root with its theme, navigator layer and dialog manager, like an instance's.
struct Window {
  explicit Window(bool dark, kestrune::TranslateFn tr);
  std::unique_ptr<QWidget> root;
  std::unique_ptr<kestrune::ThemeController> theme;
  std::unique_ptr<kestrune::OverlayHost> layer;
  std::unique_ptr<kestrune::OverlayDialogManager> manager;
  QStringList opened;          // links handed to the system
  int closedConnections = 0;   // closeConnection calls
  QStringList reconnects;      // "<session id> <force relay>"
  QString darkOption;          // the stored local option "theme"
};

QStringList caseNames();
// Shows the named case in the window; false for an unknown name.
bool showCase(Window& w, const QString& name);
QUuid sessionId();

}  // namespace gallery
