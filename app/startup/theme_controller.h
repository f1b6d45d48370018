// The window's light or dark look: one mode per instance, applied to its own window only.
#pragma once
#include <QPointer>
#include <QWidget>

#include "common/theme_colors.h"
#include "runtime/future.h"

namespace kestrune {

class AppInstance;

class ThemeController {
 public:
  explicit ThemeController(AppInstance& app);

  ThemeMode mode() const { return mode_; }
  // The mode the window starts with: the stored preference (local option "theme").
  ThemeMode currentThemeMode();
  bool isDark() const;
  // Takes the mode and repaints the window at once.
  Future<void> changeDarkMode(ThemeMode mode);
  // Paints the given root (and so the window) in the current mode.
  void apply(QWidget* root);
  // Tells the host the frame colour of the window (nothing while following the system).
  void updateSystemWindowTheme();

 private:
  AppInstance& app_;
  ThemeMode mode_ = ThemeMode::System;
  QPointer<QWidget> root_;
};

}  // namespace kestrune
