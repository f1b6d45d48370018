// Remembered window frames: the stored record, its key, and the pure rules that turn a
// record into a frame against the screens (restore) and a window's state into a record
// (save). The effectful side lives in window_positions.h.
#pragma once
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <optional>

#include <nlohmann/json.hpp>

#include "windows/window_type.h"

namespace kestrune {

struct LastWindowPosition {
  std::optional<double> width;
  std::optional<double> height;
  std::optional<double> offsetWidth;   // left edge
  std::optional<double> offsetHeight;  // top edge
  std::optional<bool> isMaximized;
  std::optional<bool> isFullscreen;

  bool operator==(const LastWindowPosition&) const = default;

  nlohmann::ordered_json toJson() const;
  // Compact, members in their fixed order, numbers as reals ("1280.0"), absent = null.
  QString toString() const;
  // None for an empty text, JSON null, or a text that cannot be read (logged).
  static std::optional<LastWindowPosition> loadFromString(const QString& text);
};

namespace window_position {

inline constexpr double kDefaultWidth = 1280;
inline constexpr double kDefaultHeight = 720;
inline constexpr double kMinSize = 1;
inline constexpr double kMaxSize = 6480;
inline constexpr double kOverlap = 10;
inline constexpr double kFallbackScreen = 3840;
inline constexpr double kNewWindowOffset = 30;
inline constexpr double kScreenInset = 30;
inline constexpr double kMovedWidth = 600;
inline constexpr double kMovedHeight = 400;
inline constexpr int kStateDelayMs = 300;
inline constexpr int kSaveDebounceMs = 1000;

}  // namespace window_position

// "wm_" + "incoming_" / "outgoing_" / nothing.
QString windowFramePrefix(bool incomingOnly, bool outgoingOnly);
QString windowFrameKey(WindowType kind, bool incomingOnly, bool outgoingOnly);

// Kinds that also keep one frame per peer.
inline bool hasPeerFrames(WindowType kind) {
  return kind == WindowType::RemoteDesktop || kind == WindowType::ViewCamera;
}

// What a restore does with a window.
struct RestorePlan {
  QSizeF size;
  std::optional<QPointF> position;  // none: centre the window
  bool maximized = false;
  bool fullscreen = false;
};

// fromPeerRecord: the record came from the peer's options rather than the local ones.
// visibleFrames: the visible frames of the screens (may be empty).
RestorePlan planRestore(WindowType kind, const LastWindowPosition& record, bool fromPeerRecord,
                        std::optional<int> windowId, std::optional<int> display,
                        const QList<QRectF>& visibleFrames);

// What a window looks like at the moment of a save.
struct WindowSnapshot {
  bool fullscreen = false;
  bool maximized = false;
  std::optional<QRectF> frame;  // none when it cannot be read (the window may be hidden)
};

// The record to save; none when the frame is needed and cannot be read. preFrame is the
// record stored locally under the kind's key (the last normal frame).
std::optional<LastWindowPosition> buildSaveRecord(const WindowSnapshot& window,
                                                  const std::optional<LastWindowPosition>& preFrame);

// The record stored for one peer: the latest itself for a normal window; for a maximised
// or fullscreen one the peer's stored frame (or the latest's where absent) with the flags.
LastWindowPosition peerRecordFor(const LastWindowPosition& latest,
                                 const std::optional<LastWindowPosition>& storedPeer);

// The frame a window moved onto a screen gets before fullscreen.
QRectF movedToScreenFrame(const QRectF& screen);
// True when a fullscreen window already sits there, so nothing needs to happen.
bool alreadyOnScreenFullscreen(bool fullscreen, const QRectF& frame, const QRectF& target);

// The frame of a new window with the given id before centring.
inline QSizeF newWindowSize(int id) { return QSizeF(1280 + 20 * id, 720 + 20 * id); }

QString rectText(const QRectF& r);  // {"l","t","r","b"} as compact JSON
nlohmann::ordered_json rectJson(const QRectF& r);
std::optional<QRectF> rectFromJson(const nlohmann::json& j);

}  // namespace kestrune
