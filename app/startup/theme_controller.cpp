/*
 * Keeps one light-or-dark mode and paints it into a widget's palette. The mode comes from the
 * stored option or from a direct change, isDark turns it into a yes or no, asking the host when it
 * follows the system, and apply picks the colours from that answer. The last root given to apply
 * is remembered, so a later mode change can repaint it.
 */
#include "startup/theme_controller.h"

#include <QPalette>
#include <QVariantMap>

#include "startup/app_instance.h"
#include "startup/platform_ffi.h"

namespace kestrune {

ThemeController::ThemeController(AppInstance& app) : app_(app) {}

ThemeMode ThemeController::currentThemeMode() {
  QString stored;
  try {
    stored = app_.platformFFI().bind().mainGetLocalOption(QStringLiteral("theme"));
  } catch (const std::exception&) {
  }
  mode_ = themeModeFromPreference(stored);
  return mode_;
}

bool ThemeController::isDark() const {
  if (mode_ == ThemeMode::System) return app_.host().systemAppearance().isDark();
  return mode_ == ThemeMode::Dark;
}

// The mode is set before painting because apply reads it through isDark. With no root yet, or one
// already destroyed, the mode is just kept for the next apply.
Future<void> ThemeController::changeDarkMode(ThemeMode mode) {
  mode_ = mode;
  if (root_) apply(root_);
  return Future<void>::ready();
}

void ThemeController::apply(QWidget* root) {
  root_ = root;
  if (!root) return;
  const ThemeValues& t = ThemeValues::of(isDark());
  QColor text = t.text.isValid() ? t.text : (isDark() ? QColor(Qt::white) : QColor(Qt::black));
  QPalette p = root->palette();
  p.setColor(QPalette::Window, t.scaffold);
  p.setColor(QPalette::Base, t.card);
  p.setColor(QPalette::AlternateBase, t.card);
  p.setColor(QPalette::Button, t.card);
  p.setColor(QPalette::WindowText, text);
  p.setColor(QPalette::Text, text);
  p.setColor(QPalette::ButtonText, text);
  p.setColor(QPalette::Highlight, t.primary);
  root->setPalette(p);
  root->setAutoFillBackground(true);
  root->setProperty("kestrune.dark", isDark());
}

void ThemeController::updateSystemWindowTheme() {
  if (mode_ == ThemeMode::System) return;
  app_.host().hostChannel().invoke(QStringLiteral("setWindowTheme"),
                                   QVariantMap{{"themeName", isDark() ? "dark" : "light"}}, nullptr);
}

}  // namespace kestrune
