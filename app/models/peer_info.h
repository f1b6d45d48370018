// The peer as its "peer_info" event describes it, and its displays.
#pragma once
#include <QList>
#include <QRect>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

namespace kestrune {

struct Display {
  double x = 0;
  double y = 0;
  int width = 0;
  int height = 0;
  bool cursorEmbedded = false;
  int originalWidth = -2;
  int originalHeight = -2;

  QRect rect() const { return QRect(static_cast<int>(x), static_cast<int>(y), width, height); }
  bool operator==(const Display&) const = default;
};

struct PeerInfo {
  QString version;
  QString username;
  QString hostname;
  QString platform;
  bool sasEnabled = false;
  int currentDisplay = 0;
  int primaryDisplay = 0;
  QList<Display> displays;
  bool isSet = false;

  bool isValidDisplay(int d) const { return d >= 0 && d < displays.size(); }
};

// A display object of "displays"; nothing when a member has the wrong type.
std::optional<Display> displayFromJson(const nlohmann::json& j);

}  // namespace kestrune
