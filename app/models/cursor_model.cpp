/*
 * Stores the cursor images a peer sends, selects the current one by id and converts between view
 * and peer coordinates. updateCursorData checks and decodes an event into two maps keyed by cursor
 * id, and updateCurData copies the entries for `id` into the current image, hot spot and cache, so
 * `id` has to be set first. A view point maps to the peer as (point - canvas offset) / scale +
 * display origin. move and updatePan send positions through env_.moveMouse; each callback in env_
 * is tested before use because it may be unset.
 */
#include "models/cursor_model.h"

#include <QBuffer>
#include <QDebug>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <cmath>

#include "models/canvas_model.h"
#include "kestrune/json_depth.h"

namespace kestrune {

namespace {

QByteArray pngOf(const QImage& image) {
  QByteArray out;
  QBuffer buf(&out);
  buf.open(QIODevice::WriteOnly);
  if (!image.save(&buf, "PNG")) return {};
  return out;
}

// Numbers become their JSON text, so 3 and "3" read alike in real and integer; a missing or null
// member throws.
QString text(const nlohmann::json& e, const char* key) {
  auto it = e.find(key);
  if (it == e.end()) throw std::invalid_argument(std::string("missing ") + key);
  if (it->is_string()) return QString::fromStdString(it->get<std::string>());
  if (it->is_number()) return QString::fromStdString(it->dump());
  throw std::invalid_argument(std::string("not a text: ") + key);
}

double real(const nlohmann::json& e, const char* key) {
  bool ok = false;
  const double v = text(e, key).trimmed().toDouble(&ok);
  if (!ok || !std::isfinite(v)) throw std::invalid_argument(std::string("not a number: ") + key);
  return v;
}

int integer(const nlohmann::json& e, const char* key) {
  bool ok = false;
  const int v = text(e, key).trimmed().toInt(&ok);
  if (!ok) throw std::invalid_argument(std::string("not an integer: ") + key);
  return v;
}

// Far above any real pointer; keeps a peer from making us build huge images.
constexpr int kMaxCursorSide = 1024;

CursorData makeData(const QString& peerId, const QString& id, const QImage& image, const QByteArray& png,
                    double hotx, double hoty) {
  CursorData d;
  d.peerId = peerId;
  d.id = id;
  d.image = image;
  d.data = png;
  // The origin pair stays at scale 1, so checkUpdateScale can derive the hot spot at each scale
  // without adding up rounding.
  d.hotxOrigin = d.hotx = hotx;
  d.hotyOrigin = d.hoty = hoty;
  d.width = image.width();
  d.height = image.height();
  return d;
}

PredefinedCursor makePredefined(const QString& id, const QImage& image, double hotx, double hoty) {
  PredefinedCursor c;
  c.id = id;
  c.image = image.convertToFormat(QImage::Format_RGBA8888);
  const QByteArray png = pngOf(c.image);
  if (png.isEmpty()) {
    qDebug().noquote() << "decodeImageFromPixels failed, pre-defined cursor " + id;
    return c;
  }
  c.cache = makeData(QString(), id, c.image, png, hotx, hoty);
  return c;
}

}  // namespace

// Raises a scale that would make the width less than 12: 24x48 at 0.25 would be 6 wide, so
// max(12/24, 12/48) = 0.5 gives 12x24. The larger ratio is taken so that neither side ends up
// below the minimum. A scale of exactly 1 is left alone.
double CursorData::checkUpdateScale(double s) {
  if (s != 1.0 && width > 0 && height > 0 && static_cast<int>(width * s) < kMinScaledSide)
    s = std::max(double(kMinScaledSide) / width, double(kMinScaledSide) / height);
  // Compared in steps of 1e-7, so noise in the scale does not cost a new resize and PNG. The
  // resize starts from the original image, so repeated changes do not blur it further.
  if (doubleToInt(scale) != doubleToInt(s)) {
    const QImage scaled = image.scaled(static_cast<int>(width * s), static_cast<int>(height * s),
                                       Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    data = pngOf(scaled);
  }
  scale = s;
  hotx = hotxOrigin * s;
  hoty = hotyOrigin * s;
  return s;
}

QString CursorData::updateGetKey(double s) {
  // The corrected scale goes into the key, and `data` is brought up to date first, so the key and
  // the PNG agree. Width 32 at 1.5 contributes 480000000.
  s = checkUpdateScale(s);
  return QStringLiteral("%1_%2_%3_%4").arg(peerId, id).arg(doubleToInt(width * s)).arg(doubleToInt(height * s));
}

const PredefinedCursor& preDefaultCursor() {
  static const PredefinedCursor c = [] {
    QImage img(32, 32, QImage::Format_RGBA8888);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QRadialGradient g(QPointF(16, 16), 8);
    g.setColorAt(0, QColor(0, 133, 255, 102));
    g.setColorAt(0.8, QColor(0, 133, 255, 102));
    g.setColorAt(1, QColor(0, 133, 255, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawEllipse(QPointF(16, 16), 8, 8);
    p.end();
    return makePredefined("-1", img, img.width() / 2.0, img.height() / 2.0);
  }();
  return c;
}

const PredefinedCursor& preForbiddenCursor() {
  static const PredefinedCursor c = [] {
    QImage img(32, 32, QImage::Format_RGBA8888);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(220, 0, 0), 3));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(20, 20), 9, 9);
    // The slash ends on the ring: 9 / sqrt(2) is about 6.4, hence 20 - 6.4 = 13.6 and 20 + 6.4 =
    // 26.4.
    p.drawLine(QPointF(13.6, 13.6), QPointF(26.4, 26.4));
    QPainterPath arrow;
    arrow.moveTo(0, 0);
    arrow.lineTo(0, 17);
    arrow.lineTo(4, 13);
    arrow.lineTo(7, 20);
    arrow.lineTo(10, 19);
    arrow.lineTo(7, 12);
    arrow.lineTo(12, 12);
    arrow.closeSubpath();
    p.setPen(QPen(Qt::white, 1));
    p.setBrush(Qt::black);
    p.drawPath(arrow);
    p.end();
    return makePredefined("-2", img, 0, 0);
  }();
  return c;
}

CursorModel::CursorModel(CursorEnv env, CanvasModel* canvas, QObject* parent)
    : QObject(parent), env_(std::move(env)), canvas_(canvas) {
  // Starts far in the past so that isPeerControlProtected is false until the peer really moves.
  lastPeerMouse_ = now().addSecs(-3000);
}

Task<void> CursorModel::updateCursorData(const nlohmann::json& event) {
  const QString cid = text(event, "id");
  const double hx = real(event, "hotx"), hy = real(event, "hoty");
  const int w = integer(event, "width"), h = integer(event, "height");
  const std::string colorsText = text(event, "colors").toStdString();
  // The colours are a JSON array inside a text, four values per pixel: 32x32 needs 4096. The side
  // limit is tested ahead of the product, which then stays at or below 4194304.
  const nlohmann::json colors = parseJsonOrDiscarded(colorsText);
  // The colours must be exactly the announced picture; anything else is no cursor.
  if (w <= 0 || h <= 0 || w > kMaxCursorSide || h > kMaxCursorSide || !colors.is_array() || colors.size() != static_cast<size_t>(w) * h * 4) {
    qDebug().noquote() << QStringLiteral("cursor %1: %2 colour values do not make a %3x%4 image")
                              .arg(cid)
                              .arg(colors.is_array() ? qint64(colors.size()) : -1)
                              .arg(w)
                              .arg(h);
    co_return;
  }
  QByteArray bytes(static_cast<qsizetype>(colors.size()), Qt::Uninitialized);
  for (size_t i = 0; i < colors.size(); ++i) {
    if (!colors[i].is_number_integer()) {
      qDebug().noquote() << "cursor " + cid + ": a colour value is not an integer";
      co_return;
    }
    // Keeps the low byte, so -1 and 255 both store as 255.
    bytes[qsizetype(i)] = static_cast<char>(colors[i].get<int64_t>() & 0xff);
  }
  // The QImage only borrows `bytes`; copy() gives it pixels of its own before the buffer dies.
  const QImage img =
      QImage(reinterpret_cast<const uchar*>(bytes.constData()), w, h, w * 4, QImage::Format_RGBA8888).copy();
  if (img.isNull()) co_return;
  const QByteArray png = pngOf(img);
  // Both maps are filled together or not at all, so after a failed encoding an earlier entry for
  // this id remains.
  if (!png.isEmpty()) {
    cacheMap_[cid] = makeData(peerId, cid, img, png, hx, hy);
    images_[cid] = Image{img, hx, hy};
  }
  updateCurData();
}

bool CursorModel::updateCurData() {
  auto it = cacheMap_.find(id);
  // An unknown id clears the cache, but image_ and the hot spot keep their former values and no
  // signal is sent.
  if (it == cacheMap_.end())
    cache_.reset();
  else
    cache_ = *it;
  auto im = images_.find(id);
  if (im == images_.end()) return false;
  image_ = im->image;
  hotx_ = im->hotx;
  hoty_ = im->hoty;
  emit changed();
  return true;
}

bool CursorModel::updateCursorId() {
  const bool ok = updateCurData();
  if (!ok)
    qDebug().noquote() << "WARNING: updateCursorId " + id + ", cache is " + (cache_ ? "not null" : "null") +
                              ". without notifyListeners()";
  return ok;
}

Task<void> CursorModel::updateCursorPosition(const nlohmann::json& event, const QString&) {
  const double nx = real(event, "x"), ny = real(event, "y");
  // During the first two seconds positions only move the cursor; later ones also take control from
  // the local side and renew the one-second protection.
  if (!isConnIn2Secs()) {
    gotMouseControl = false;
    lastPeerMouse_ = now();
  }
  x_ = nx;
  y_ = ny;
  if (env_.setRemoteCursorMoved) {
    // This state may not exist yet; swallowing the error lets changed still go out.
    try {
      env_.setRemoteCursorMoved(true);
    } catch (...) {
    }
  }
  emit changed();
  co_return;
}

void CursorModel::updateDisplayOrigin(double x, double y, bool updateCursorPos) {
  originX_ = x;
  originY_ = y;
  if (updateCursorPos) {
    x_ = x + 1;
    y_ = y + 1;
    if (env_.moveMouse) env_.moveMouse(x, y);
  }
  if (canvas_) canvas_->resetOffset();
  emit changed();
}

double CursorModel::scale() const { return canvas_ ? canvas_->scale() : 1.0; }

QPointF CursorModel::offset() const { return {x_, y_}; }

QRectF CursorModel::getVisibleRect() const {
  const double s = scale();
  const QSizeF view = canvas_ ? canvas_->getSize() : (env_.viewSize ? env_.viewSize() : QSizeF());
  const double cx = canvas_ ? canvas_->x() : 0, cy = canvas_ ? canvas_->y() : 0;
  return QRectF(originX_ - cx / s, originY_ - cy / s, view.width() / s, view.height() / s);
}

std::optional<QPointF> CursorModel::getRemotePosInRect(QPointF local) const {
  const double s = scale();
  const double cx = canvas_ ? canvas_->x() : 0, cy = canvas_ ? canvas_->y() : 0;
  // With scale 0.5, offset (100, 0) and origin (1920, 0), the view point (300, 50) becomes (2320,
  // 100).
  const QPointF p((local.x() - cx) / s + originX_, (local.y() - cy) / s + originY_);
  auto inside = [](const QRectF& r, QPointF q) {
    return q.x() >= r.left() && q.x() <= r.right() && q.y() >= r.top() && q.y() <= r.bottom();
  };
  if (!inside(getVisibleRect(), p)) return std::nullopt;
  if (env_.displayRect)
    if (const auto r = env_.displayRect(); r && !inside(*r, p)) return std::nullopt;
  return p;
}

Task<bool> CursorModel::move(double x, double y) {
  QPointer<CursorModel> self(this);
  blocked = shouldBlock(x, y);
  if (blocked) co_return false;
  const auto p = getRemotePosInRect(QPointF(x, y));
  if (!p) co_return false;
  x_ = p->x();
  y_ = p->y();
  // Signalled before the wait so the view follows at once; after it no member is touched, as the
  // model may be gone by then.
  emit changed();
  if (env_.moveMouse) co_await env_.moveMouse(x_, y_);
  co_return true;
}

QPointF CursorModel::remoteAtViewOrigin() const {
  const double s = scale();
  const double cx = canvas_ ? canvas_->x() : 0, cy = canvas_ ? canvas_->y() : 0;
  return QPointF(-cx / s + originX_, -cy / s + originY_);
}

void CursorModel::moveLocal() {
  const QPointF p = remoteAtViewOrigin();
  x_ = p.x();
  y_ = p.y();
  emit changed();
}

Task<void> CursorModel::updatePan(QPointF delta, QPointF local) {
  QPointer<CursorModel> self(this);
  // A finger beyond this window continues on the display of the window under it.
  const double ratio = canvas_ && canvas_->devicePixelRatio() > 0 ? canvas_->devicePixelRatio() : 1.0;
  if (!remoteWindowCoords.empty() && currentWindowFrame) {
    // The frame is in device pixels and `local` is not: at ratio 2 a frame 1920 wide spans 960
    // here.
    const bool inside = local.x() >= 0 && local.x() <= currentWindowFrame->width() / ratio && local.y() >= 0 &&
                        local.y() <= currentWindowFrame->height() / ratio;
    if (!inside) {
      if (const auto* c = InputModel::findRemoteCoords(remoteWindowCoords, local.x(), local.y())) {
        const double s = c->canvas.scale > 0 ? c->canvas.scale : 1.0;
        const double mx = (local.x() - c->relativeOffset.x() / ratio) / s + c->cursor.offset.x();
        const double my = (local.y() - c->relativeOffset.y() / ratio) / s + c->cursor.offset.y();
        if (env_.moveMouse) co_await env_.moveMouse(mx, my);
        // The model may be destroyed during the wait, so self is checked before emitting.
        if (self) emit changed();
        co_return;
      }
    }
  }
  const auto r = env_.displayRect ? env_.displayRect() : std::nullopt;
  if (!r) co_return;
  const double s = scale();
  double nx = x_ + delta.x() / s, ny = y_ + delta.y() / s;
  // Leaving through one side clamps that axis, so the cursor glides along the edge: in 0..100,
  // (110, 50) becomes (100, 50). Leaving on both axes, as (110, -5) does, refuses the pan.
  auto slide = [&](const QRectF& rect) {
    const bool outX = nx < rect.left() || nx > rect.right();
    const bool outY = ny < rect.top() || ny > rect.bottom();
    if (outX && outY) return false;
    nx = std::clamp(nx, rect.left(), rect.right());
    ny = std::clamp(ny, rect.top(), rect.bottom());
    return true;
  };
  if (!slide(*r) || !slide(getVisibleRect())) co_return;
  x_ = nx;
  y_ = ny;
  if (env_.moveMouse) co_await env_.moveMouse(x_, y_);
  if (self) emit changed();
}

void CursorModel::trySetRemoteWindowCoords() {
  if (env_.fetchRemoteWindows) fetchRemoteCoordsLater(this, env_.fetchRemoteWindows, &remoteWindowCoords, &currentWindowFrame);
}

void CursorModel::clearRemoteWindowCoords() {
  currentWindowFrame.reset();
  remoteWindowCoords.clear();
}

bool CursorModel::isPeerControlProtected() const { return lastPeerMouse_.msecsTo(now()) < 1000; }

// The first call starts the two-second window, so this is more than a query; whole seconds are
// compared, and 1.9 s still counts as inside.
bool CursorModel::isConnIn2Secs() {
  if (!firstUpdateMouseTime_) {
    firstUpdateMouseTime_ = now();
    return true;
  }
  return firstUpdateMouseTime_->secsTo(now()) < 2;
}

void CursorModel::clear() {
  x_ = -10000;
  image_ = QImage();
  firstUpdateMouseTime_.reset();
  gotMouseControl = true;
  disposeImages();
  // The keys are the only record here of the registered cursors, so deletion goes before the set
  // is emptied.
  for (const QString& key : std::as_const(cacheKeys_)) {
    qDebug().noquote() << "deleting cursor with key " + key;
    if (env_.deleteCursor) env_.deleteCursor(key);
  }
  cacheKeys_.clear();
  cache_.reset();
  cacheMap_.clear();
}

}  // namespace kestrune
