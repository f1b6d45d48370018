// Constants several parts of the user interface share, and the fixed platform flags: every
// branch the product specifies is the macOS one, so those flags stay as on macOS here too.
#pragma once
#include <QMarginsF>
#include <QString>

namespace kestrune {

inline constexpr bool isDesktop = true;
inline constexpr bool isMacOS = true;
inline constexpr bool isAndroid = false;
inline constexpr bool isIOS = false;
inline constexpr bool isLinux = false;
inline constexpr bool isWindows = false;
inline constexpr bool isWeb = false;
inline constexpr bool isWebDesktop = false;
inline constexpr bool isMobile = false;
inline constexpr bool isWin10 = false;

// Outer border of every window.
inline constexpr double kWindowBorderWidth = 1.0;
// Cascade step of a restored window position, per window id and per display.
inline constexpr double kNewWindowOffset = 30.0;
// Padding of the drag-to-resize area.
inline const QMarginsF kDragToResizeAreaPadding{0, 0, 0, 0};

// The text with every blank replaced by a no-break space, so a label never wraps there.
inline QString nonBreaking(QString text) {
  return text.replace(QChar(u' '), QChar(0x00A0));
}

}  // namespace kestrune
