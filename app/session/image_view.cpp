/*
 * Turns canvas and cursor state into a painted, scaled picture with optional scroll bars and a
 * local pointer shape. A canvas change goes through relayout(), which settles the bars and marks
 * everything stale, while changed remote pixels arrive through updateRemoteArea() and mark only
 * their own area. Both feed scaledStale_, which paintEvent() consumes when it works from its
 * scaled copy. imageOrigin() and contentSize() are the shared geometry, so painting, invalidation
 * and cursor placement agree only while they all use them. The peer's cursor is either painted
 * over the picture or installed as the widget's own pointer by updatePointerShape().
 */
#include "session/image_view.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPixmap>
#include <QScrollBar>
#include <cmath>

#include "models/canvas_model.h"
#include "models/cursor_model.h"

namespace kestrune {

namespace {
constexpr int kBarThickness = 12;

// One image at an offset in its own (scaled) pixels: unscaled frames copy pixel for pixel.
void paintImage(QPainter& p, const QImage& image, double x, double y, double scale) {
  // A zero canvas scale makes the caller's division give infinity or NaN, and such an offset is
  // dropped here.
  if (image.isNull() || !std::isfinite(x) || !std::isfinite(y)) return;
  p.save();
  p.scale(scale, scale);
  p.setRenderHint(QPainter::SmoothPixmapTransform, std::abs(scale - 1) > 0.001);
  // The offset is in image pixels because the painter is already scaled; dropping the fraction
  // keeps the image on its own pixel grid.
  p.drawImage(QPointF(std::trunc(x), std::trunc(y)), image);
  p.restore();
}
}  // namespace

ImageView::ImageView(CanvasModel* canvas, CursorModel* cursor, DrawFrames draw, Kind kind, QWidget* parent)
    : QWidget(parent),
      canvas_(canvas),
      cursor_(cursor),
      draw_(std::move(draw)),
      kind_(kind),
      hbar_(new QScrollBar(Qt::Horizontal, this)),
      vbar_(new QScrollBar(Qt::Vertical, this)) {
  setObjectName("imageView");
  setMouseTracking(true);
  setAttribute(Qt::WA_OpaquePaintEvent);
  for (QScrollBar* bar : {hbar_, vbar_}) {
    bar->hide();
    bar->setCursor(Qt::ArrowCursor);
    // A scroll moves imageOrigin(), so the next paint finds scaledOrigin_ out of date and rebuilds
    // the scaled copy.
    connect(bar, &QScrollBar::valueChanged, this, [this] {
      if (canvas_) canvas_->updateScrollPercent();
      update();
    });
  }
  if (canvas_) connect(canvas_, &CanvasModel::changed, this, [this] { relayout(); });
  if (cursor_) connect(cursor_, &CursorModel::changed, this, [this] {
      updatePointerShape();
      // Where the cursor was and where it is now; the rest of the picture stays.
      if (paintsCursor()) update(QRegion(cursorPainted_) + cursorRect());
    });
}

void ImageView::setShowRemoteCursor(bool on) {
  showRemoteCursor_ = on;
  updatePointerShape();
  update();
}
void ImageView::setRemoteCursorMoved(bool on) {
  remoteCursorMoved_ = on;
  updatePointerShape();
  update();
}
void ImageView::setZoomCursor(bool on) {
  zoomCursor_ = on;
  updatePointerShape();
  update();
}
// No repaint is requested: the flag affects the pointer shape but not whether paintsCursor()
// holds.
void ImageView::setKeyboardEnabled(bool on) {
  keyboardEnabled_ = on;
  updatePointerShape();
}
void ImageView::setCursorEmbedded(bool on) {
  cursorEmbedded_ = on;
  updatePointerShape();
  update();
}

QSizeF ImageView::contentSize() const {
  if (!canvas_) return {};
  const double s = canvas_->scale();
  return QSizeF(canvas_->getDisplayWidth() * s, canvas_->getDisplayHeight() * s);
}

// Decides each bar separately, so a picture that is too wide but not too tall gets only the
// horizontal one. The bars must be settled before updateScrollPercent() and before any paint,
// because imageOrigin() reads their visibility and values.
void ImageView::relayout() {
  scrollLayout_ = canvas_ && canvas_->imageOverflow.get() && canvas_->scrollStyle() != ScrollStyle::scrollauto;
  const QSizeF content = contentSize();
  const bool wide = scrollLayout_ && width() < content.width();
  const bool tall = scrollLayout_ && height() < content.height();
  auto place = [this](QScrollBar* bar, ScrollController* c, bool on, double contentLen, int viewLen) {
    bar->setVisible(on);
    if (!on) {
      if (c) c->detach();
      return;
    }
    // setRange() may clamp the value and emit valueChanged, which would update the scroll
    // percentage while only one bar is settled. It is updated once at the end instead.
    const QSignalBlocker block(bar);
    // Rounded up so the last partial pixel can be reached: content 1920.5 wide in a view of 1000
    // gives a maximum of 921.
    bar->setRange(0, static_cast<int>(std::ceil(contentLen - viewLen)));
    bar->setPageStep(viewLen);
    bar->setSingleStep(20);
    // Attached once and kept until the bar is hidden, since the callbacks read the bar live. They
    // hold a QPointer, so a call made after the bar is gone reads 0 or does nothing.
    if (c && !c->hasClients()) {
      QPointer<QScrollBar> b(bar);
      c->attach({[b] { return b ? double(b->value()) : 0.0; }, [b] { return b ? double(b->maximum()) : 0.0; },
                 [b] { return b ? double(b->pageStep()) : 0.0; },
                 [b](double v) {
                   if (b) b->setValue(static_cast<int>(std::lround(v)));
                 }});
    }
  };
  place(hbar_, canvas_ ? &canvas_->horizontal : nullptr, wide, content.width(), width());
  place(vbar_, canvas_ ? &canvas_->vertical : nullptr, tall, content.height(), height());
  // With both bars shown, the horizontal one stops 12 pixels short and leaves the corner to the
  // vertical one.
  hbar_->setGeometry(0, height() - kBarThickness, width() - (tall ? kBarThickness : 0), kBarThickness);
  vbar_->setGeometry(width() - kBarThickness, 0, kBarThickness, height());
  if (canvas_) canvas_->updateScrollPercent();
  updatePointerShape();
  invalidateImage();
}

// At a scale within 0.001 of 1 the frames are drawn without smoothing, so a scaled copy is worth
// keeping only beyond that.
bool ImageView::cachesScaled() const {
  return canvas_ && std::abs(canvas_->scale() - 1) > 0.001 && !size().isEmpty();
}

void ImageView::invalidateImage() {
  scaledStale_ = rect();
  update();
}

// Maps remote rectangles to view pixels and widens each by a margin. At scale 0.5 with the origin
// at (0, 0), a 20x10 change at (100, 40) has margin 2 and becomes 14x9 at (48, 18).
void ImageView::updateRemoteArea(const QRegion& area) {
  if (!canvas_ || area.isEmpty()) return;
  const double s = canvas_->scale();
  const QPointF o = imageOrigin();
  // A smoothed pixel also reads its neighbours, and edges round outwards.
  const double m = std::abs(s - 1) > 0.001 ? std::max(1.0, s) + 1 : 0;
  QRegion shown;
  for (const QRect& r : area)
    shown += QRectF(o.x() + r.x() * s - m, o.y() + r.y() * s - m, r.width() * s + 2 * m, r.height() * s + 2 * m)
                 .toAlignedRect();
  // Recorded even while frames are painted straight to the screen, so the scaled copy knows what
  // it missed when it is used again.
  scaledStale_ += shown;
  qint64 changed = 0;
  for (const QRect& r : shown) changed += qint64(r.width()) * r.height();
  // Selects the painting path for the next paint: in a 1000x800 view, fewer than 400000 changed
  // pixels count as small. The sum is 64-bit so that large areas do not overflow.
  lastChangeSmall_ = changed * 2 < qint64(width()) * height();
  // Painting goes rectangle by rectangle: scattered changes are painted as one.
  constexpr int kMaxRects = 32;
  update(shown.rectCount() > kMaxRects ? QRegion(shown.boundingRect()) : shown);
}

QPointF ImageView::imageOrigin() const {
  if (!canvas_) return {};
  const double s = canvas_->scale();
  // Snaps the offset to a whole number of remote pixels: x = 10.3 at scale 0.5 is 20.6 remote
  // pixels, cut to 20, which gives 10.
  if (!scrollLayout_) return QPointF(std::trunc(canvas_->x() / s) * s, std::trunc(canvas_->y() / s) * s);
  const QSizeF content = contentSize();
  // A shown bar supplies the offset, and an axis without one is centred. isHidden() is asked
  // rather than isVisible(), which is also false while a parent is not shown.
  const double left = !hbar_->isHidden() ? -hbar_->value() : std::trunc((width() - content.width()) / 2);
  const double top = !vbar_->isHidden() ? -vbar_->value() : std::trunc((height() - content.height()) / 2);
  return QPointF(left, top);
}

bool ImageView::paintsCursor() const {
  return kind_ == Kind::remote && cursor_ && canvas_ && !cursorEmbedded_ && showRemoteCursor_ && remoteCursorMoved_;
}

double ImageView::cursorPaintScale() const {
  if (!canvas_) return 1.0;
  return zoomCursor_ || canvas_->viewStyle().style == "original" ? canvas_->scale() : 1.0;
}

// Returns nothing when the cursor is not to be painted; paintEvent() and cursorRect() both rely on
// that before they touch cursor_ or canvas_.
std::optional<QPointF> ImageView::cursorOrigin() const {
  if (!paintsCursor()) return std::nullopt;
  const bool peerImage = !cursor_->image().isNull();
  const double hotx = peerImage ? cursor_->hotx() : preDefaultCursor().image.width() / 2.0;
  const double hoty = peerImage ? cursor_->hoty() : preDefaultCursor().image.height() / 2.0;
  // Under scroll bars the image sits where the scroll views put it, not at the centring offset.
  const QPointF c = scrollLayout_ ? imageOrigin() : QPointF(canvas_->x(), canvas_->y());
  const double m = canvas_->scale();
  const double rx = cursor_->x() - cursor_->displayOriginX() - hotx;
  const double ry = cursor_->y() - cursor_->displayOriginY() - hoty;
  const double k = cursorPaintScale();
  // Works in remote pixels and scales last: rx = 100, offset 25 and scale 0.5 give 100 + 50 = 150,
  // placed at view pixel 75.
  if (k != 1.0 || zoomCursor_) return QPointF(std::trunc(rx + c.x() / m) * m, std::trunc(ry + c.y() / m) * m);
  return QPointF(std::trunc(rx * m + c.x()), std::trunc(ry * m + c.y()));
}

void ImageView::paintEvent(QPaintEvent* e) {
  QPainter p(this);
  if (!canvas_ || width() <= 0 || height() <= 0) return p.fillRect(rect(), Qt::black);
  const double s = canvas_->scale();
  const QPointF origin = imageOrigin();
  // Rounded outwards, so the outermost pixels may be only partly covered by the picture. That is
  // why black is also laid under a one-pixel rim.
  const QRect picture = QRectF(origin, contentSize()).toAlignedRect();
  // One plain rectangle of the update at a time: under a rectangular clip a frame is one
  // straight copy (or one scaled draw) rather than a span-by-span one.
  auto inRect = [&p](const QRect& r, auto&& paint) {
    p.save();
    p.setClipRect(r);
    paint();
    p.restore();
  };
  // Black only around the picture: a frame that covers the view is not painted twice.
  for (const QRect& r : e->region().subtracted(QRegion(picture.adjusted(1, 1, -1, -1))))
    inRect(r, [&] { p.fillRect(r, Qt::black); });
  if (draw_) {
    const QRegion inside = e->region().intersected(picture);
    auto drawFrames = [&](QPainter& to) {
      // Translation comes before scaling because the origin is in view pixels; the other order
      // would scale the offset too.
      to.translate(origin);
      to.scale(s, s);
      to.setRenderHint(QPainter::SmoothPixmapTransform, std::abs(s - 1) > 0.001);
      draw_(to);
    };
    // A stream of frames that change most of the picture is scaled straight to the screen:
    // keeping a copy would only add to each frame.
    if (!cachesScaled() || !lastChangeSmall_) {
      for (const QRect& r : inside) inRect(r, [&] { drawFrames(p); });
    } else {
      // Scaled, the picture is kept as drawn: what did not change is copied, not scaled again.
      if (scaled_.size() != size() || scaledOrigin_ != origin || scaledScale_ != s) {
        // Never shown before it is drawn, but black if it ever were.
        scaled_ = QImage(size(), QImage::Format_RGB32);
        scaled_.fill(Qt::black);
        scaledOrigin_ = origin;
        scaledScale_ = s;
        scaledStale_ = rect();
      }
      // Everything stale within the picture is redrawn, even outside this paint's region, because
      // the list is emptied right after. Parts outside the picture can be dropped: the copy is
      // read only inside it.
      const QRegion todo = scaledStale_.intersected(picture);
      scaledStale_ = QRegion();
      if (!todo.isEmpty()) {
        // Black under the picture's edge pixels, as on the screen; inside it covers all.
        const QRegion edge = QRegion(picture).subtracted(QRegion(picture.adjusted(1, 1, -1, -1)));
        QPainter c(&scaled_);
        for (const QRect& r : todo) {
          c.save();
          c.setClipRect(r);
          for (const QRect& e : edge.intersected(r)) c.fillRect(e, Qt::black);
          drawFrames(c);
          c.restore();
        }
      }
      for (const QRect& r : inside) inRect(r, [&] { p.drawImage(r.topLeft(), scaled_, r); });
    }
  }
  // Remembered so that the next cursor change can also repaint the place the cursor leaves.
  cursorPainted_ = cursorRect();
  if (const auto at = cursorOrigin()) {
    const QImage& img = cursor_->image().isNull() ? preDefaultCursor().image : cursor_->image();
    const double k = cursorPaintScale();
    const bool scaled = k != 1.0 || zoomCursor_;
    // paintImage() scales the offset along with the image, so it is divided first: view pixel 75
    // at scale 0.5 is passed as 150.
    paintImage(p, img, at->x() / (scaled ? s : 1.0), at->y() / (scaled ? s : 1.0), scaled ? s : 1.0);
  }
}

QRect ImageView::cursorRect() const {
  const auto at = cursorOrigin();
  if (!at) return {};
  const QImage& img = cursor_->image().isNull() ? preDefaultCursor().image : cursor_->image();
  const bool scaled = cursorPaintScale() != 1.0 || zoomCursor_;
  const double k = scaled ? canvas_->scale() : 1.0;
  // Smoothing reaches a pixel beyond the image; rounding another.
  return QRectF(*at, QSizeF(img.size()) * k).toAlignedRect().adjusted(-2, -2, 2, 2);
}

// Blank hides the local pointer where the peer's cursor stands in for it; otherwise a PNG cursor
// is built, from the peer's cached data if there is any, else from a built-in one. An empty shape,
// as when the PNG cannot be decoded, unsets the widget's cursor.
void ImageView::updatePointerShape() {
  std::optional<QCursor> shape;
  if (kind_ == Kind::remote && cursorOverImage_) {
    if (cursorEmbedded_ || (keyboardEnabled_ && remoteCursorMoved_)) {
      shape = QCursor(Qt::BlankCursor);
    } else {
      CursorData* data = nullptr;
      std::optional<CursorData> builtIn;
      if (keyboardEnabled_ && cursor_ && cursor_->cacheMutable()) {
        data = cursor_->cacheMutable();
      } else {
        builtIn = keyboardEnabled_ ? preDefaultCursor().cache : preForbiddenCursor().cache;
        if (builtIn) data = &*builtIn;
      }
      if (data) {
        const QString key = data->updateGetKey(cursorPaintScale());
        // Decoded cursors are kept by key until forgetCursor() removes them. A failed decode is
        // not stored, so it is tried again on the next call.
        auto it = cursors_.find(key);
        if (it == cursors_.end()) {
          QPixmap pm;
          if (pm.loadFromData(data->data, "PNG")) {
            it = cursors_.insert(key, QCursor(pm, int(data->hotx), int(data->hoty)));
            if (cursor_ && !data->peerId.isEmpty()) cursor_->addKey(key);
          }
        }
        if (it != cursors_.end()) shape = *it;
      }
    }
  }
  // Two different bitmap cursors both report Qt::BitmapCursor, so equal shapes prove nothing there
  // and a bitmap is set again each time.
  if (shape.has_value() == shape_.has_value() && (!shape || shape->shape() == shape_->shape()) &&
      (!shape || shape->shape() != Qt::BitmapCursor))
    return;
  shape_ = shape;
  if (shape_)
    setCursor(*shape_);
  else
    unsetCursor();
}

// Laid out first, so that listeners to the signal find the new bars and origin.
void ImageView::resizeEvent(QResizeEvent*) {
  relayout();
  emit viewAreaChanged();
}

void ImageView::forgetCursor(const QString& key) { cursors_.remove(key); }

// A camera view still tracks and reports the pointer, but leaves edge scrolling alone and gets no
// pointer shape.
void ImageView::enterEvent(QEnterEvent*) {
  if (canvas_ && kind_ == Kind::remote) canvas_->rearmEdgeScroll();
  cursorOverImage_ = true;
  updatePointerShape();
  emit cursorOverImageChanged(true);
}

void ImageView::leaveEvent(QEvent*) {
  if (canvas_ && kind_ == Kind::remote) canvas_->disableEdgeScroll();
  cursorOverImage_ = false;
  updatePointerShape();
  emit cursorOverImageChanged(false);
}

void ImageView::wheelEvent(QWheelEvent* e) {
  // Over the image the wheel belongs to the peer; the scroll views do not take it.
  e->accept();
}

}  // namespace kestrune
