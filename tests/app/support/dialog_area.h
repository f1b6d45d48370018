// A light-themed window area with its dialog layer and manager over the stand-in core in
// this process: where the shared dialogs open as they do in a window.
#pragma once
#include <QWidget>
#include <memory>

#include "bridge/kestrune_impl.h"
#include "bridge/kestrune_wire.h"
#include "common/overlay.h"
#include "common/theme_controller.h"
#include "dialogs/dialog_kit.h"

namespace kestrune::test {

struct DialogArea {
  explicit DialogArea(TranslateFn translate = {}) {
    bridge = std::make_unique<KestruneImpl>(processSymbols(), singletons);
    area.resize(900, 700);
    ThemeEnv te;
    te.systemIsDark = [] { return false; };
    theme = std::make_unique<ThemeController>(te);
    theme->attach(&area);
    area.show();
    layer = std::make_shared<OverlayHost>(&area);
    DialogEnv de;
    de.navigatorOverlay = [this] { return layer.get(); };
    de.translate = std::move(translate);
    dm = std::make_unique<OverlayDialogManager>(de);
    env.core = bridge.get();
    env.dm = dm.get();
  }

  BridgeSingletons singletons;
  std::unique_ptr<KestruneImpl> bridge;
  QWidget area;
  std::unique_ptr<ThemeController> theme;
  std::shared_ptr<OverlayHost> layer;
  std::unique_ptr<OverlayDialogManager> dm;
  DialogsEnv env;
};

}  // namespace kestrune::test
