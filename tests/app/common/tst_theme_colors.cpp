/*
 * Checks the two colour tables, the blending between them, the reading and writing of the theme
 * preference, and the dialog margins against exact values. The values() overloads flatten a theme
 * into a list of ARGB numbers, so one comparison covers a whole palette and the halfway test can
 * walk the colours by index. The expected lists must therefore keep the order in which values()
 * reads the fields. Only colours, margins and strings are involved, so a main without a GUI
 * application is enough.
 */
#include <QtTest>

#include "common/theme_colors.h"

using namespace kestrune;

namespace {
// A failed list comparison reports an index into this order; index 2, for example, is
// toolbarBorder.
QList<quint32> values(const ColorThemeExtension& c) {
  return {c.windowBorder.rgba(),  c.controlBorder.rgba(), c.toolbarBorder.rgba(),
          c.highlight.rgba(),     c.dragIndicator.rgba(), c.shadow.rgba(),
          c.errorBannerBackground.rgba(), c.currentUser.rgba(), c.toastBackground.rgba(),
          c.toastText.rgba(),     c.toolbarDivider.rgba()};
}
QList<quint32> values(const TabbarTheme& t) {
  return {t.selectedTabIconColor.rgba(), t.unSelectedTabIconColor.rgba(), t.selectedTextColor.rgba(),
          t.unSelectedTextColor.rgba(),  t.selectedIconColor.rgba(),      t.unSelectedIconColor.rgba(),
          t.dividerColor.rgba(),         t.hoverColor.rgba(),             t.closeHoverColor.rgba(),
          t.selectedTabBackgroundColor.rgba()};
}
// Puts the opacity in the top byte: 255 * 0.26 is 66.3, rounded to 66, so alpha(0.26, 0) is
// 0x42000000. The top byte of rgb must be zero, because the two parts are merged with an or.
quint32 alpha(double opacity, quint32 rgb) { return (quint32(qRound(255 * opacity)) << 24) | rgb; }
}  // namespace

class TestThemeColors : public QObject {
  Q_OBJECT
 private slots:
  void namedColoursInBothModes() {
    QCOMPARE(values(ColorThemeExtension::light()),
             (QList<quint32>{0xFFCCCCCC, 0xFFBBBBBB, alpha(0.26, 0), 0xFFE5E5E5, 0xFF424242, 0xFF000000,
                             0xFFFDEEEB, 0xFF4CAF50, alpha(0.85, 0), 0xFFFFFFFF, alpha(0.38, 0)}));
    QCOMPARE(values(ColorThemeExtension::dark()),
             (QList<quint32>{0xFF555555, 0xFFE5E5E5, alpha(0.24, 0xFFFFFF), 0xFF3F3F3F, 0xFF9E9E9E, 0xFF9E9E9E,
                             0xFF470F2D, 0xFF69F0AE, alpha(0.85, 0xFFFFFF), 0xFF000000, alpha(0.38, 0xFFFFFF)}));
  }

  void tabBarColoursInBothModes() {
    QCOMPARE(values(TabbarTheme::light()),
             (QList<quint32>{0xFF0071FF, 0xFFA2CBF1, 0xFF000000, 0xFF707070, 0xFF1A1A1A, 0xFF606060, 0xFFEEEEEE,
                             alpha(0.54, 0xFFFFFF), 0xFFFFFFFF, alpha(0.54, 0xFFFFFF)}));
    QCOMPARE(values(TabbarTheme::dark()),
             (QList<quint32>{0xFF0071FF, 0xFF1E4162, 0xFFFFFFFF, 0xFFC0C0C0, 0xFFC0C0C0, 0xFFFFFFFF, 0xFF404040,
                             alpha(0.26, 0), 0xFF000000, alpha(0.26, 0)}));
  }

  void halfwayEveryColourIsBetween() {
    const auto& l = ColorThemeExtension::light();
    const auto& d = ColorThemeExtension::dark();
    const auto mid = l.lerp(d, 0.5);
    const auto lv = values(l), dv = values(d), mv = values(mid);
    for (int i = 0; i < lv.size(); ++i)
      for (int shift : {0, 8, 16, 24}) {
        // Shifts 0, 8, 16 and 24 pick out blue, green, red and alpha, so opacity has to blend like
        // the colour does.
        const int a = (lv[i] >> shift) & 0xFF, b = (dv[i] >> shift) & 0xFF, m = (mv[i] >> shift) & 0xFF;
        // Rounding either way passes: 0xCC and 0x55 average (204 + 85) / 2 = 144.5, and both 144
        // and 145 are within 1.
        QVERIFY2(qAbs(m - (a + b) / 2.0) <= 1.0, qPrintable(QString("colour %1 channel %2").arg(i).arg(shift)));
      }
    QCOMPARE(l.lerp(d, 0.0), l);
    QCOMPARE(l.lerp(d, 1.0), d);
    // Without a target theme the source comes back unchanged, even at 0.5.
    QCOMPARE(l.lerp(nullptr, 0.5), l);
    QCOMPARE(l.lerp(&d, 0.5), mid);
    const auto tabMid = TabbarTheme::light().lerp(TabbarTheme::dark(), 0.5);
    // Black to white at 0.5 is 127.5; the expected result is cut to 127, not rounded to 128.
    QCOMPARE(tabMid.selectedTextColor, QColor(127, 127, 127));
    QCOMPARE(lerpColor(QColor(0, 0, 0, 0), QColor(255, 255, 255, 255), 0.5), QColor(127, 127, 127, 127));
  }

  void preferences() {
    QCOMPARE(themeModeFromPreference("light"), ThemeMode::Light);
    QCOMPARE(themeModeFromPreference("dark"), ThemeMode::Dark);
    // Matching is case-sensitive, and text that is not recognised falls back to System.
    QCOMPARE(themeModeFromPreference("Dark"), ThemeMode::System);
    QCOMPARE(themeModeFromPreference("LIGHT"), ThemeMode::System);
    QCOMPARE(themeModeFromPreference(""), ThemeMode::System);
    QCOMPARE(themeModeFromPreference("blue"), ThemeMode::System);
    // The flag decides how System is written: an empty string without it, the word itself with it.
    QCOMPARE(themePreferenceValue(ThemeMode::System, false), QString());
    QCOMPARE(themePreferenceValue(ThemeMode::System, true), QStringLiteral("system"));
    QCOMPARE(themePreferenceValue(ThemeMode::Dark, false), QStringLiteral("dark"));
    QCOMPARE(themePreferenceValue(ThemeMode::Light, true), QStringLiteral("light"));
    QCOMPARE(toShortString(ThemeMode::System), QStringLiteral("system"));
  }

  void paddings() {
    QCOMPARE(dialogTitlePadding(), QMargins(24, 24, 24, 0));
    // QMargins takes left, top, right, bottom, so the flag changes only the bottom margin, 20
    // against 24.
    QCOMPARE(dialogContentPadding(true), QMargins(24, 24, 24, 20));
    QCOMPARE(dialogContentPadding(false), QMargins(24, 24, 24, 24));
    QCOMPARE(dialogActionsPadding(), QMargins(24, 0, 24, 20));
    QCOMPARE(dialogButtonPadding(), QMargins(24, 0, 0, 0));
    // 0x1F is 31 of 255, about 12 per cent opacity; 0x73 is 115, about 45 per cent.
    QCOMPARE(ThemeValues::light().dialogMask.alpha(), 0x1F);
    QCOMPARE(ThemeValues::dark().dialogMask.alpha(), 0x73);
  }
};

QTEST_GUILESS_MAIN(TestThemeColors)
#include "tst_theme_colors.moc"
