// The remote cursor of a session: the images the peer sends per cursor id, the current
// one, where it is on the peer's screen, and when the peer's own moves hold local control.
#pragma once
#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QSet>
#include <QSizeF>
#include <QString>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "models/input_model.h"
#include "runtime/future.h"
#include "runtime/task.h"

namespace kestrune {

class CanvasModel;

// One cursor image prepared for the window's custom cursors at a scale.
struct CursorData {
  static constexpr int kMinScaledSide = 12;
  QString peerId;
  QString id;
  QImage image;  // RGBA at its own size, the source of every resize
  double scale = 1.0;
  QByteArray data;  // PNG of the image at `scale`
  double hotxOrigin = 0, hotyOrigin = 0;
  double hotx = 0, hoty = 0;
  int width = 0, height = 0;

  static qint64 doubleToInt(double v) { return qRound64(v * 10000000); }
  // The scale after the minimum size rule, re-encoding `data` when it changed.
  double checkUpdateScale(double scale);
  QString updateGetKey(double scale);
  int scaledWidth() const { return static_cast<int>(width * scale); }
  int scaledHeight() const { return static_cast<int>(height * scale); }
};

// A built-in cursor, made on first use and shared by the window's sessions.
struct PredefinedCursor {
  QString id;
  QImage image;
  std::optional<CursorData> cache;
};
// The disc shown before the peer sent a cursor (id "-1", hot spot at its centre).
const PredefinedCursor& preDefaultCursor();
// The arrow over a prohibition sign (id "-2", hot spot top-left).
const PredefinedCursor& preForbiddenCursor();

struct CursorEnv {
  // The shown display rectangle in the peer's coordinates.
  std::function<std::optional<QRectF>()> displayRect;
  std::function<Future<void>(double x, double y)> moveMouse;
  // The session's "remote cursor moved" state; may throw when it was never made.
  std::function<void(bool)> setRemoteCursorMoved;
  // Removes a custom cursor this model registered.
  std::function<void(const QString& key)> deleteCursor;
  std::function<QDateTime()> now;
  // The window's view size when there is no canvas.
  std::function<QSizeF()> viewSize;
  // The other remote windows' geometry, for a touch pan that continues into one of them.
  FetchRemoteWindows fetchRemoteWindows;
};

class CursorModel : public QObject {
  Q_OBJECT
 public:
  struct Image {
    QImage image;
    double hotx = 0, hoty = 0;
  };

  CursorModel(CursorEnv env, CanvasModel* canvas, QObject* parent = nullptr);

  QString peerId;
  // The current cursor id; the dispatcher sets it before the data and id events.
  QString id = "-1";

  const QImage& image() const { return image_; }
  const CursorData* cache() const { return cache_ ? &*cache_ : nullptr; }
  CursorData* cacheMutable() { return cache_ ? &*cache_ : nullptr; }
  const QHash<QString, Image>& images() const { return images_; }
  const QHash<QString, CursorData>& cacheMap() const { return cacheMap_; }
  const QSet<QString>& cacheKeys() const { return cacheKeys_; }
  void addKey(const QString& key) { cacheKeys_.insert(key); }
  double x() const { return x_; }
  double y() const { return y_; }
  double hotx() const { return hotx_; }
  double hoty() const { return hoty_; }
  double displayOriginX() const { return originX_; }
  double displayOriginY() const { return originY_; }
  bool gotMouseControl = true;
  bool blocked = false;
  // The other remote windows and this window's frame, during a touch pan.
  std::vector<RemoteWindowCoords> remoteWindowCoords;
  std::optional<QRectF> currentWindowFrame;

  // Events of the session.
  Task<void> updateCursorData(const nlohmann::json& event);
  bool updateCursorId();
  Task<void> updateCursorPosition(const nlohmann::json& event, const QString& peerId);
  void updateDisplayOrigin(double x, double y, bool updateCursorPos = true);

  // Geometry in the peer's screen coordinates.
  double scale() const;
  QPointF offset() const;
  QRectF getVisibleRect() const;
  std::optional<QPointF> getRemotePosInRect(QPointF local) const;
  bool isInRemoteRect(QPointF local) const { return getRemotePosInRect(local).has_value(); }
  bool shouldBlock(double, double) const { return false; }
  Task<bool> move(double x, double y);
  void moveLocal();
  // The remote point under the view's top-left corner (where moveLocal puts the cursor).
  QPointF remoteAtViewOrigin() const;
  Task<void> updatePan(QPointF delta, QPointF localPosition);
  // Fetched on the next turn when a touch pan starts; forgotten when it ends.
  void trySetRemoteWindowCoords();
  void clearRemoteWindowCoords();

  // Peer-control timing.
  bool isPeerControlProtected() const;
  // When the peer last moved its own cursor (after the connection's first two seconds).
  QDateTime lastPeerMouse() const { return lastPeerMouse_; }
  bool isConnIn2Secs();

  void clear();
  void disposeImages() { images_.clear(); }

 signals:
  void changed();

 private:
  bool updateCurData();
  QDateTime now() const { return env_.now ? env_.now() : QDateTime::currentDateTimeUtc(); }

  CursorEnv env_;
  CanvasModel* canvas_;
  QImage image_;
  QHash<QString, Image> images_;
  std::optional<CursorData> cache_;
  QHash<QString, CursorData> cacheMap_;
  QSet<QString> cacheKeys_;
  double x_ = -10000, y_ = -10000;
  double hotx_ = 0, hoty_ = 0;
  double originX_ = 0, originY_ = 0;
  std::optional<QDateTime> firstUpdateMouseTime_;
  QDateTime lastPeerMouse_;
};

}  // namespace kestrune
