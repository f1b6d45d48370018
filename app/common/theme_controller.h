// The theme of one window: which mode is in effect, the preference that decides it, and
// applying it to that window's root only (other windows may be in another mode).
#pragma once
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <functional>

#include "common/theme_colors.h"
#include "runtime/future.h"

class QWidget;
class QVariantAnimation;

namespace kestrune {

// What the theme needs of its instance.
struct ThemeEnv {
  std::function<QString(const QString& key)> getLocalOption;
  std::function<Future<void>(const QString& key, const QString& value)> setLocalOption;
  // Tells the other windows (through the core) the mode's name.
  std::function<Future<void>(const QString& name)> changeTheme;
  // The host channel's "setWindowTheme".
  std::function<Future<void>(const QString& themeName)> setWindowTheme;
  std::function<bool()> isMainWindow;
  std::function<bool()> isCustomClient;
  std::function<bool()> systemIsDark;
  // fn(dark) on every change of the platform's appearance while `context` lives.
  std::function<void(QObject* context, std::function<void(bool)> fn)> onSystemChanged;
};

class ThemeController;

// The colours of a check box or radio indicator, opaque over the page: a see-through rounded
// border darkens where its corners meet the sides.
struct IndicatorColors {
  QColor outline, disabled, accent;
};
IndicatorColors indicatorColors(const ThemeValues& v);

// Runs `apply` whenever the widget is shown and whenever the colours of the window it is
// shown in move, so that a view which bakes a named colour in (a style sheet) follows its
// window's theme, also when it was built before it had a window.
void followThemeColors(QWidget* widget, std::function<void()> apply);

class ThemeController : public QObject {
  Q_OBJECT
 public:
  explicit ThemeController(ThemeEnv env, QObject* parent = nullptr);
  ~ThemeController() override;

  // The controller of the window that holds the widget; null when none was attached.
  static ThemeController* of(const QWidget* widget);
  // The colours in effect for a widget (light when its window has no controller).
  static ColorThemeExtension color(const QWidget* widget);
  static TabbarTheme tabbar(const QWidget* widget);
  static ThemeValues values(const QWidget* widget);
  static bool isDarkAt(const QWidget* widget);

  // Applies the mode in effect to this window's root (its palette, style sheet and font).
  void attach(QWidget* root);
  QWidget* root() const { return root_.data(); }

  bool isDark() const { return dark_; }
  // The mode that was applied last (light, dark or system).
  ThemeMode mode() const { return mode_; }
  // The named and tab-bar colours as shown: while a change runs, on their way from the
  // old mode's colours to the new one's.
  ColorThemeExtension colors() const { return shownColors_; }
  TabbarTheme tabbarColors() const { return shownTabbar_; }
  // A change of mode in a shown window moves the colours over this long, at an even pace;
  // 0 switches at once.
  static constexpr int kTransitionMs = 200;
  void setTransitionDuration(int ms) { transitionMs_ = ms; }
  bool isTransitioning() const;
  ThemeValues themeValues() const { return ThemeValues::of(dark_); }

  ThemeMode getThemeModePreference() const;
  // Light or dark: the preference, or the platform's appearance for system.
  ThemeMode currentThemeMode() const;

  // Applies the mode at once; the main window also stores it and tells the other windows.
  Future<void> changeDarkMode(ThemeMode mode);
  // Passes a fixed preference to the native window frame; nothing for system.
  Future<void> updateSystemWindowTheme();
  // The global event "theme" of a sub-window: its member "dark", when present.
  Future<void> onThemeEvent(const std::optional<QString>& dark);

  // The style sheet a window root gets for a mode.
  static QString styleSheet(bool dark);

 signals:
  // The mode changed; in a shown window the named colours get there over colorsChanged.
  void darkChanged(bool dark);
  // The shown named colours moved (every step of a change, and its end).
  void colorsChanged();

 private:
  void apply(bool dark);
  void onSystemAppearance(bool dark);
  void transitionTo(bool dark);
  void showColors(const ColorThemeExtension& colors, const TabbarTheme& tabbar);

  ThemeEnv env_;
  QPointer<QWidget> root_;
  QPointer<QObject> mark_;  // a child of the root, which may go first
  ThemeMode mode_ = ThemeMode::System;
  bool dark_ = false;
  bool applied_ = false;
  ColorThemeExtension shownColors_ = ColorThemeExtension::light();
  TabbarTheme shownTabbar_ = TabbarTheme::light();
  int transitionMs_ = kTransitionMs;
  QVariantAnimation* transition_ = nullptr;
};

}  // namespace kestrune
