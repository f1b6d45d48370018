// The colours of the light and dark themes: the named colours the product's own views
// read, the tab bar's set, and the values the toolkit's controls are styled with.
#pragma once
#include <QColor>
#include <QMargins>
#include <QString>

namespace kestrune {

enum class ThemeMode { Light, Dark, System };

// "light", "dark" or "system".
QString toShortString(ThemeMode mode);
// The stored preference: exactly "light" or "dark", anything else follows the system.
ThemeMode themeModeFromPreference(const QString& stored);
// What choosing a mode stores: its name, or for system "system" in a custom client and
// the empty text otherwise.
QString themePreferenceValue(ThemeMode mode, bool customClient);

// Channel by channel, truncated like the toolkit does.
QColor lerpColor(const QColor& a, const QColor& b, double t);

struct ColorThemeExtension {
  QColor windowBorder;
  QColor controlBorder;
  QColor toolbarBorder;
  QColor highlight;
  QColor dragIndicator;
  QColor shadow;
  QColor errorBannerBackground;
  QColor currentUser;
  QColor toastBackground;
  QColor toastText;
  QColor toolbarDivider;

  static ColorThemeExtension light();
  static ColorThemeExtension dark();
  static ColorThemeExtension of(bool dark) { return dark ? ColorThemeExtension::dark() : light(); }
  ColorThemeExtension lerp(const ColorThemeExtension& other, double t) const;
  // Without another set to move to, the set stays as it is.
  ColorThemeExtension lerp(const ColorThemeExtension* other, double t) const { return other ? lerp(*other, t) : *this; }
  bool operator==(const ColorThemeExtension&) const = default;
};

struct TabbarTheme {
  QColor selectedTabIconColor;
  QColor unSelectedTabIconColor;
  QColor selectedTextColor;
  QColor unSelectedTextColor;
  QColor selectedIconColor;
  QColor unSelectedIconColor;
  QColor dividerColor;
  QColor hoverColor;
  QColor closeHoverColor;
  QColor selectedTabBackgroundColor;

  static TabbarTheme light();
  static TabbarTheme dark();
  static TabbarTheme of(bool dark) { return dark ? TabbarTheme::dark() : light(); }
  TabbarTheme lerp(const TabbarTheme& other, double t) const;
  bool operator==(const TabbarTheme&) const = default;
};

// The values of a theme that the product's views depend on.
struct ThemeValues {
  bool isDark = false;
  QColor scaffold;  // scaffold and dialog background
  QColor hover;
  QColor card;
  QColor hint;  // invalid: the toolkit's default
  QColor primary, onPrimary, secondary, onSecondary, error, onError, surface, onSurface, background,
      onBackground;
  QColor dialogBorder;
  QColor textFieldFill;
  QColor text;  // body and title text; invalid: the default
  QColor labelLarge;
  QColor menuBar;
  QColor popupBackground;  // invalid: the default
  QColor popupBorder;
  QColor textButtonText;  // invalid: the default
  QColor raisedBackground, raisedText, raisedDisabledText, raisedDisabledBackground;
  QColor outlinedBackground, outlinedText, outlinedBorder;
  QColor thumbDragged, thumbHovered, thumb;
  QColor dialogMask;  // the dialog manager's mask

  static ThemeValues light();
  static ThemeValues dark();
  static ThemeValues of(bool dark) { return dark ? ThemeValues::dark() : light(); }
};

// Sizes shared by both themes.
namespace theme_size {
inline constexpr int kDialogRadius = 18;
inline constexpr int kDialogElevation = 15;
inline constexpr int kTextFieldRadius = 8;
inline constexpr int kTextButtonRadius = 18;
inline constexpr int kButtonRadius = 8;
inline constexpr int kPopupRadius = 8;
inline constexpr int kCheckRadius = 5;
inline constexpr int kCheckIndicator = 18;  // check box and radio button, border included
inline constexpr int kScrollbarThickness = 6;
inline constexpr int kScrollbarMargin = 4;
inline constexpr int kTooltipDelayMs = 1500;
inline constexpr int kTitleLarge = 19, kTitleSmall = 14, kBody = 14, kBodySmall = 12, kLabelLarge = 16;
}  // namespace theme_size

// The paddings of the common alert dialog.
QMargins dialogTitlePadding();
QMargins dialogContentPadding(bool hasActions);
QMargins dialogActionsPadding();
QMargins dialogButtonPadding();

}  // namespace kestrune
