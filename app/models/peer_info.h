// The peer as its "peer_info" event describes it, its displays and resolutions, and the
// copy of the session's state that moves with a tab to another window.
#pragma once
#include <QList>
#include <QMap>
#include <QRect>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

namespace kestrune {

struct Display {
  double x = 0.0;
  double y = 0.0;
  int width = 1080;
  int height = 720;
  bool cursorEmbedded = false;
  // -1: none reported; -2: the event had no such member; 0 x 0: a virtual display.
  int originalWidth = -1;
  int originalHeight = -1;
  double scale = 1.0;

  // Position and size in the peer's pixels, not scaled.
  QRect rect() const { return QRect(static_cast<int>(x), static_cast<int>(y), width, height); }
  bool isOriginalResolution() const;
  // Native size and scale do not make two displays different.
  bool operator==(const Display& o) const {
    return x == o.x && y == o.y && width == o.width && height == o.height && cursorEmbedded == o.cursorEmbedded;
  }
};

// A peer's display lies within this many pixels of the origin, and is no larger, so that
// what is converted to int and added up into bounding rectangles stays far from overflow.
inline constexpr double kMaxDisplayExtent = 1 << 20;
// Throws for a display (from a peer) with a place or size beyond that.
void checkDisplayExtents(const Display& d);

struct Resolution {
  int width = 0;
  int height = 0;
  QString toString() const { return QString("Resolution(%1,%2)").arg(width).arg(height); }
  bool operator==(const Resolution&) const = default;
};

struct Features {
  bool privacyMode = false;
};

struct PeerInfo {
  QString version;
  QString username;
  QString hostname;
  QString platform;
  bool sasEnabled = false;
  bool isSupportMultiUiSession = false;
  int currentDisplay = 0;  // -1: all displays
  int primaryDisplay = -1;
  QList<Display> displays;
  Features features;
  QList<Resolution> resolutions;
  nlohmann::json platformAdditions = nlohmann::json::object();
  int displaysCount = 0;
  bool isSet = false;

  bool isValidDisplay(int d) const { return d >= 0 && d < displays.size(); }
  // The shown display, else the first one; none without displays.
  std::optional<Display> tryGetDisplay() const;
  QList<Display> getCurDisplays() const;
  std::optional<Display> tryGetDisplayIfNotAllDisplay(std::optional<int> display = std::nullopt) const;
  double scaleOfDisplay(int index) const;
  // (x, y, x + width, y + height) of that display; none when it is not one display.
  std::optional<QRect> getDisplayRect(int index) const;
  bool cursorEmbedded() const;
  bool isHeadless() const;
  bool isInstalled() const;
  bool isKestruneIdd() const;
  QList<int> KestruneVirtualDisplays() const;
  bool isAmyuniIdd() const;
  int amyuniVirtualDisplayCount() const;
};

// The bounding rectangle of the displays; each size divided by its scale when scaled.
std::optional<QRect> boundingRect(const QList<Display>& displays, bool scaled);

// A display object of "displays". Throws on a member of the wrong type; a bad
// "scaled_width" only keeps the scale 1.0 (with its log line).
Display evtToDisplay(const nlohmann::json& j);

// Keeps the positive sizes of a resolution list, widest first; throws when the text is not
// such a list (or an object holding one under "resolutions").
QList<Resolution> parseResolutions(const std::string& text);

struct CachedPeerData {
  nlohmann::ordered_json updatePrivacyMode = nlohmann::ordered_json::object();
  nlohmann::ordered_json peerInfo = nlohmann::ordered_json::object();
  QList<nlohmann::ordered_json> cursorDataList;
  nlohmann::ordered_json lastCursorId = nlohmann::ordered_json::object();
  QMap<QString, bool> permissions;
  bool secure = false;
  bool direct = false;
  QString streamType;

  QString toString() const;
  // Nothing, with the log line, when the text is not such an object.
  static std::optional<CachedPeerData> fromString(const QString& text);
};

}  // namespace kestrune
