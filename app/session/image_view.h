// The remote image of a session laid out by its canvas: moved by offset in the fit layout,
// or at full size under scroll bars when it overflows; the peer's cursor painted over it.
#pragma once
#include <QCursor>
#include <QHash>
#include <QPointer>
#include <QWidget>
#include <functional>

class QScrollBar;

namespace kestrune {

class CanvasModel;
class CursorModel;

class ImageView : public QWidget {
  Q_OBJECT
 public:
  // Draws the shown displays in remote pixels, the displays' bounding rectangle at (0, 0).
  using DrawFrames = std::function<void(QPainter&)>;
  enum class Kind { remote, camera };

  ImageView(CanvasModel* canvas, CursorModel* cursor, DrawFrames draw, Kind kind = Kind::remote,
            QWidget* parent = nullptr);

  // The page's observables.
  void setShowRemoteCursor(bool on);
  void setRemoteCursorMoved(bool on);
  void setZoomCursor(bool on);
  void setKeyboardEnabled(bool on);
  void setCursorEmbedded(bool on);
  bool cursorOverImage() const { return cursorOverImage_; }

  bool scrollBarLayout() const { return scrollLayout_; }
  QScrollBar* horizontalBar() const { return hbar_; }
  QScrollBar* verticalBar() const { return vbar_; }
  // Where the image's top-left corner is drawn, view pixels.
  QPointF imageOrigin() const;
  // Where the remote cursor image's top-left corner is drawn, and whether it is.
  std::optional<QPointF> cursorOrigin() const;
  double cursorPaintScale() const;
  // The pointer shape chosen for the image; none defers to what lies behind.
  std::optional<QCursor> pointerShape() const { return shape_; }

  // The session deleted a custom cursor it had registered under that key.
  void forgetCursor(const QString& key);
  // Lays the view out again after the canvas changed.
  void relayout();
  // Paints again only where these remote pixels are shown (coordinates as DrawFrames
  // draws them).
  void updateRemoteArea(const QRegion& area);
  // Paints everything again: what DrawFrames draws changed (displays, textures, a cleared
  // picture).
  void invalidateImage();

 signals:
  void viewAreaChanged();
  void cursorOverImageChanged(bool over);

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;
  void wheelEvent(QWheelEvent*) override;

 private:
  bool paintsCursor() const;
  QRect cursorRect() const;
  void updatePointerShape();
  QSizeF contentSize() const;

  QPointer<CanvasModel> canvas_;
  QPointer<CursorModel> cursor_;
  DrawFrames draw_;
  Kind kind_;
  QScrollBar* hbar_;
  QScrollBar* vbar_;
  bool scrollLayout_ = false;
  bool showRemoteCursor_ = true;
  bool remoteCursorMoved_ = false;
  bool zoomCursor_ = false;
  bool keyboardEnabled_ = true;
  bool cursorEmbedded_ = false;
  bool cursorOverImage_ = false;
  std::optional<QCursor> shape_;
  QRect cursorPainted_;  // where the remote cursor was drawn last
  bool cachesScaled() const;
  // The scaled picture as the view drew it (view pixels), and what of it is out of date.
  QImage scaled_;
  QRegion scaledStale_;
  QPointF scaledOrigin_;
  double scaledScale_ = 0;
  bool lastChangeSmall_ = true;  // the last frame changed under half of the view
  QHash<QString, QCursor> cursors_;
};

}  // namespace kestrune
