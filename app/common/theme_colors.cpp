/*
 * Supplies the light and dark palettes, the blending between them, the stored form of the theme
 * choice and the dialog spacing. The palettes are built from the small colour helpers at the top.
 * Both theme extensions blend field by field through lerpColor, which works on one channel at a
 * time, while ThemeValues is only built whole as light or dark.
 */
#include "common/theme_colors.h"

namespace kestrune {

namespace {

// The value reads 0xAARRGGBB. fromRgba keeps the alpha byte, which the QColor constructor taking a
// QRgb would ignore, and labelLarge below needs it.
QColor argb(quint32 v) { return QColor::fromRgba(v); }
// Opacity becomes an 8-bit alpha by rounding: 0.26 gives 66.3, so 66.
QColor black(double opacity = 1.0) { return QColor(0, 0, 0, qRound(255 * opacity)); }
QColor white(double opacity = 1.0) { return QColor(255, 255, 255, qRound(255 * opacity)); }

int lerpChannel(int a, int b, double t) {
  // The cast drops the fraction, so 0 to 255 at t = 0.5 gives 127. The clamp keeps the channel
  // valid when t runs below 0 or above 1: 100 to 200 at t = 2 would be 300 and becomes 255.
  const int v = int(a + (b - a) * t);
  return v < 0 ? 0 : (v > 255 ? 255 : v);
}

// A toast floats over anything (a remote picture, a file list): its box is nearly opaque
// so its text stays readable.
const QColor kToastLight = black(0.85);
// The toast contrasts with its theme: a white box with black text in dark mode, the reverse in
// light mode.
const QColor kToastDark = white(0.85);

}  // namespace

QString toShortString(ThemeMode mode) {
  switch (mode) {
    case ThemeMode::Light:
      return QStringLiteral("light");
    case ThemeMode::Dark:
      return QStringLiteral("dark");
    case ThemeMode::System:
      break;
  }
  return QStringLiteral("system");
}

ThemeMode themeModeFromPreference(const QString& stored) {
  if (stored == QLatin1String("light")) return ThemeMode::Light;
  if (stored == QLatin1String("dark")) return ThemeMode::Dark;
  // An empty or unknown text counts as System, and the comparison is case-sensitive.
  return ThemeMode::System;
}

QString themePreferenceValue(ThemeMode mode, bool customClient) {
  // System is stored as an empty string, except in a custom client, which stores "system"
  // explicitly. themeModeFromPreference reads both back as System.
  if (mode == ThemeMode::System) return customClient ? QStringLiteral("system") : QString();
  return toShortString(mode);
}

QColor lerpColor(const QColor& a, const QColor& b, double t) {
  // Alpha is blended like the colour channels and without premultiplying, so a translucent border
  // fades in opacity as well as in hue.
  return QColor(lerpChannel(a.red(), b.red(), t), lerpChannel(a.green(), b.green(), t),
                lerpChannel(a.blue(), b.blue(), t), lerpChannel(a.alpha(), b.alpha(), t));
}

ColorThemeExtension ColorThemeExtension::light() {
  // The values are matched to fields by position, in the order lerp lists them below. Reordering
  // the fields in the struct without reordering these lists would swap colours silently, since
  // every entry is a QColor.
  return {argb(0xFFCCCCCC), argb(0xFFBBBBBB), black(0.26), argb(0xFFE5E5E5),
                                     argb(0xFF424242), black(),          argb(0xFFFDEEEB), argb(0xFF4CAF50),
                                     kToastLight,      white(),          black(0.38)};
}

ColorThemeExtension ColorThemeExtension::dark() {
  return {argb(0xFF555555), argb(0xFFE5E5E5), white(0.24), argb(0xFF3F3F3F),
                                     argb(0xFF9E9E9E), argb(0xFF9E9E9E), argb(0xFF470F2D), argb(0xFF69F0AE),
                                     kToastDark,       black(),          white(0.38)};
}

ColorThemeExtension ColorThemeExtension::lerp(const ColorThemeExtension& o, double t) const {
  // t = 0 gives this theme and t = 1 gives o exactly. A new field needs a line here at its own
  // position, or the blend would lose it.
  return {lerpColor(windowBorder, o.windowBorder, t),
          lerpColor(controlBorder, o.controlBorder, t),
          lerpColor(toolbarBorder, o.toolbarBorder, t),
          lerpColor(highlight, o.highlight, t),
          lerpColor(dragIndicator, o.dragIndicator, t),
          lerpColor(shadow, o.shadow, t),
          lerpColor(errorBannerBackground, o.errorBannerBackground, t),
          lerpColor(currentUser, o.currentUser, t),
          lerpColor(toastBackground, o.toastBackground, t),
          lerpColor(toastText, o.toastText, t),
          lerpColor(toolbarDivider, o.toolbarDivider, t)};
}

TabbarTheme TabbarTheme::light() {
  // Positional again, in the order of TabbarTheme::lerp: the two tab icon colours, the two text
  // colours, the two icon colours, then divider, hover, close hover and selected background.
  return {argb(0xFF0071FF), argb(0xFFA2CBF1), black(),     argb(0xFF707070),
                             argb(0xFF1A1A1A), argb(0xFF606060), argb(0xFFEEEEEE), white(0.54),
                             white(),          white(0.54)};
}

TabbarTheme TabbarTheme::dark() {
  return {argb(0xFF0071FF), argb(0xFF1E4162), white(),     argb(0xFFC0C0C0),
                             argb(0xFFC0C0C0), white(),          argb(0xFF404040), black(0.26),
                             black(),          black(0.26)};
}

TabbarTheme TabbarTheme::lerp(const TabbarTheme& o, double t) const {
  return {lerpColor(selectedTabIconColor, o.selectedTabIconColor, t),
          lerpColor(unSelectedTabIconColor, o.unSelectedTabIconColor, t),
          lerpColor(selectedTextColor, o.selectedTextColor, t),
          lerpColor(unSelectedTextColor, o.unSelectedTextColor, t),
          lerpColor(selectedIconColor, o.selectedIconColor, t),
          lerpColor(unSelectedIconColor, o.unSelectedIconColor, t),
          lerpColor(dividerColor, o.dividerColor, t),
          lerpColor(hoverColor, o.hoverColor, t),
          lerpColor(closeHoverColor, o.closeHoverColor, t),
          lerpColor(selectedTabBackgroundColor, o.selectedTabBackgroundColor, t)};
}

ThemeValues ThemeValues::light() {
  // Fields are assigned by name here, so their order is free. One left out, such as
  // textButtonText, keeps what ThemeValues starts with.
  ThemeValues t;
  t.isDark = false;
  t.scaffold = white();
  t.hover = argb(0xFFE0E0E0);
  t.card = argb(0xFFEFEFF2);
  t.hint = argb(0xFFAAAAAA);
  t.primary = argb(0xFF2196F3);
  t.onPrimary = white();
  t.secondary = argb(0xFF0071FF);
  t.onSecondary = black();
  t.error = argb(0xFFB00020);
  t.onError = white();
  t.surface = white();
  t.onSurface = black();
  t.background = argb(0xFFEFEFF2);
  t.onBackground = black();
  t.dialogBorder = argb(0xFFEFEFF2);
  t.textFieldFill = argb(0xFFEFEFF2);
  t.text = black(0.87);
  // Alpha 0xAA is 170 of 255, so this is the secondary blue at about two thirds opacity.
  t.labelLarge = argb(0xAA0071FF);
  t.menuBar = white();
  t.popupBackground = white();
  t.popupBorder = argb(0xFFECECEC);
  t.raisedBackground = argb(0xFF0071FF);
  t.raisedText = white();
  t.raisedDisabledText = black(0.38);
  t.raisedDisabledBackground = black(0.12);
  t.outlinedBackground = argb(0xFFEFEFF2);
  t.outlinedText = black(0.87);
  t.outlinedBorder = black(0.12);
  // The scroll thumb darkens with interaction, from 9E idle through 61 hovered to 21 dragged; the
  // dark palette lightens it instead.
  t.thumbDragged = argb(0xFF212121);
  t.thumbHovered = argb(0xFF616161);
  t.thumb = argb(0xFF9E9E9E);
  // Alpha 0x1F is 31 of 255, about 12 %. The dark palette uses 0x73, about 45 %, because a faint
  // black veil would hardly show over dark surfaces.
  t.dialogMask = QColor(0, 0, 0, 0x1F);
  return t;
}

ThemeValues ThemeValues::dark() {
  // hint is not assigned in this palette and keeps its initial value, while textButtonText is set
  // here and not in light().
  ThemeValues t;
  t.isDark = true;
  t.scaffold = argb(0xFF18191E);
  t.hover = argb(0xFF2D2E35);
  t.card = argb(0xFF24252B);
  t.primary = argb(0xFF2196F3);
  t.onPrimary = black();
  t.secondary = argb(0xFF0071FF);
  t.onSecondary = black();
  t.error = argb(0xFFCF6679);
  t.onError = black();
  t.surface = argb(0xFF121212);
  t.onSurface = white();
  t.background = argb(0xFF24252B);
  t.onBackground = white();
  t.dialogBorder = argb(0xFF24252B);
  t.textFieldFill = argb(0xFF24252B);
  t.text = white();
  t.labelLarge = argb(0xAA0071FF);
  t.menuBar = argb(0xFF121212);
  t.popupBackground = argb(0xFF24252B);
  t.popupBorder = white(0.24);
  t.textButtonText = white(0.7);
  t.raisedBackground = argb(0xFF0071FF);
  t.raisedText = white();
  t.raisedDisabledText = white(0.7);
  t.raisedDisabledBackground = white(0.1);
  t.outlinedBackground = argb(0xFF24252B);
  t.outlinedText = white(0.7);
  t.outlinedBorder = white(0.12);
  t.thumbDragged = argb(0xFFF5F5F5);
  t.thumbHovered = argb(0xFFE0E0E0);
  t.thumb = argb(0xFF9E9E9E);
  t.dialogMask = QColor(0, 0, 0, 0x73);
  return t;
}

// Margins are left, top, right, bottom. The title has no bottom margin because the content's top
// 24 makes the gap.
QMargins dialogTitlePadding() { return QMargins(24, 24, 24, 0); }
// With buttons below, the bottom 20 is the whole gap to them, as the actions row has no top margin
// of its own.
QMargins dialogContentPadding(bool hasActions) { return QMargins(24, 24, 24, hasActions ? 20 : 24); }
QMargins dialogActionsPadding() { return QMargins(24, 0, 24, 20); }
// Only a left margin, which keeps neighbouring buttons 24 apart without adding to the row's right
// edge.
QMargins dialogButtonPadding() { return QMargins(24, 0, 0, 0); }

}  // namespace kestrune
