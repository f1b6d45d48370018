/*
 * Works out where the remote display's image sits in the local view: its scale, its offset and how
 * far it is scrolled. updateViewStyle measures the view and the display, derives the scale from
 * the chosen style and centres the image; resetOffset repeats only the centring. Pointer moves
 * then shift the image, either through the offset in moveDesktopMouse or through the scroll
 * controllers in edgeScrollMouse. Settings and platform calls come through the callbacks in env_,
 * many of them optional. The coroutines hold a QPointer to the model and test it after waiting,
 * since the model may be destroyed meanwhile.
 */
#include "models/canvas_model.h"

#include <QDebug>
#include <QPointer>
#include <cmath>
#include <nlohmann/json.hpp>

namespace kestrune {

namespace {
constexpr int kMinCustomScale = 5, kMaxCustomScale = 1000;

// Absent or unparsable text gives 100, while numbers are forced into range: " 150 " gives 150, "3"
// gives 5 and "5000" gives 1000.
int customScalePercent(const std::optional<QString>& text) {
  int v = 100;
  if (text) {
    bool ok = false;
    const qlonglong n = text->trimmed().toLongLong(&ok);
    // Clamped while still 64 bits wide, so a huge number cannot wrap when narrowed to int.
    if (ok) v = static_cast<int>(std::clamp<qlonglong>(n, kMinCustomScale, kMaxCustomScale));
  }
  return std::clamp(v, kMinCustomScale, kMaxCustomScale);
}

bool hasZero(QSizeF s) { return s.width() == 0 || s.height() == 0; }
}  // namespace

// The smaller ratio makes the whole display fit: a 1920x1080 display in a 960x1080 view gives
// min(0.5, 1) = 0.5. Any zero dimension falls through to 1.0, which also avoids dividing by zero.
double ViewStyle::scale() const {
  if (style == "adaptive" && width != 0 && height != 0 && displayWidth != 0 && displayHeight != 0)
    return std::min(width / displayWidth, height / displayHeight);
  return 1.0;
}

QString scrollStyleName(ScrollStyle s) {
  switch (s) {
    case ScrollStyle::scrollbar: return "scrollbar";
    case ScrollStyle::scrollauto: return "scrollauto";
    case ScrollStyle::scrolledge: return "scrolledge";
  }
  return {};
}

ScrollStyle scrollStyleFromString(const QString& text) {
  if (text == "scrollbar") return ScrollStyle::scrollbar;
  if (text == "scrollauto") return ScrollStyle::scrollauto;
  if (text == "scrolledge") return ScrollStyle::scrolledge;
  // updateScrollStyle does not catch this, and it throws before the assignment there, so the
  // previous scroll style stays in force.
  throw std::invalid_argument(("Unknown ScrollStyle string value: '" + text + "'").toStdString());
}

EdgeScrollFallbackState::EdgeScrollFallbackState(CanvasModel* canvas) : QObject(canvas), canvas_(canvas) {
  timer_.setInterval(16);
  connect(&timer_, &QTimer::timeout, this, [this] { emitTick(clock_.nsecsElapsed() / 1000); });
}

void EdgeScrollFallbackState::start() {
  // A running timer keeps its clock; a caller changes the speed by setting velocity, which the
  // next tick reads.
  if (timer_.isActive()) return;
  isFirstTick_ = true;
  clock_.start();
  timer_.start();
}

void EdgeScrollFallbackState::stop() { timer_.stop(); }

void EdgeScrollFallbackState::emitTick(qint64 elapsedUs) {
  // The first tick only records the time, as there is no earlier tick to measure an interval from.
  if (isFirstTick_) {
    lastTickUs_ = elapsedUs;
    isFirstTick_ = false;
    return;
  }
  const qint64 ms = (elapsedUs - lastTickUs_) / 1000;
  // The step grows with the elapsed time, so a late tick makes up the distance: a velocity of 50
  // moves 4.8 pixels after 16 ms and 9.6 after 32 ms.
  canvas_->performEdgeScroll(velocity * (0.1 * ms / 16.666666666666668));
  lastTickUs_ = elapsedUs;
}

CanvasModel::CanvasModel(CanvasEnv env, QObject* parent) : QObject(parent), env_(std::move(env)) {}

QSizeF CanvasModel::getSize() const {
  if (env_.viewArea) {
    const QSizeF v = env_.viewArea();
    return QSizeF(std::max(0.0, v.width()), std::max(0.0, v.height()));
  }
  const bool fs = env_.fullScreen && env_.fullScreen();
  // A default QSizeF is -1 by -1; the clamps below turn that, or a window smaller than its chrome,
  // into zero.
  const QSizeF w = env_.windowSize ? env_.windowSize() : QSizeF();
  return QSizeF(std::max(0.0, w.width() - WindowChrome::leftToEdge(fs) - WindowChrome::rightToEdge(fs)),
                std::max(0.0, w.height() - WindowChrome::topToEdge(fs) - WindowChrome::bottomToEdge(fs)));
}

int CanvasModel::getDisplayWidth() const {
  const auto r = env_.displayRect ? env_.displayRect() : std::nullopt;
  return r ? r->width() : 1080;
}

int CanvasModel::getDisplayHeight() const {
  const auto r = env_.displayRect ? env_.displayRect() : std::nullopt;
  return r ? r->height() : 720;
}

std::pair<QPointF, QPointF> CanvasModel::getScrollInfo() const {
  return {QPointF(horizontal.pixels(), vertical.pixels()),
          QPointF(horizontal.maxScrollExtent(), vertical.maxScrollExtent())};
}

Task<void> CanvasModel::updateViewStyle(bool refreshMousePos) {
  QPointer<CanvasModel> self(this);
  if (!env_.getViewStyle) co_return;
  const std::optional<QString> style = co_await env_.getViewStyle();
  if (!self || !style) co_return;
  updateSize();
  const ViewStyle candidate{*style, size_.width(), size_.height(), getDisplayWidth(), getDisplayHeight()};
  // The custom percentage is not part of the candidate, so an equal candidate proves nothing for
  // "custom" and the work must go on.
  if (candidate == viewStyle_ && *style != "custom") co_return;
  // Only a change of style resets the scroll position; a mere resize keeps it.
  if (*style != viewStyle_.style) setScrollPercent(0, 0);
  viewStyle_ = candidate;
  scale_ = candidate.scale();
  if (*style == "custom") {
    try {
      std::optional<QString> text;
      if (env_.getCustomScalePercent) text = co_await env_.getCustomScalePercent();
      if (!self) co_return;
      scale_ = customScalePercent(text) / 100.0;
    } catch (const std::exception& e) {
      if (!self) co_return;
      qDebug().noquote() << "Error in getSessionCustomScale: " + QString::fromUtf8(e.what());
      scale_ = 1.0;
    }
  }
  devicePixelRatio_ = env_.devicePixelRatio ? env_.devicePixelRatio() : 1.0;
  if (devicePixelRatio_ <= 0) devicePixelRatio_ = 1.0;
  // Sizes here are in logical pixels, so these two styles divide by the pixel ratio to count in
  // physical ones: at ratio 2 "original" gives 0.5, and a custom 150% gives 0.75. The adaptive
  // scale already comes from the logical view size.
  if (*style == "original")
    scale_ = 1 / devicePixelRatio_;
  else if (scale_ != 0 && *style == "custom")
    scale_ /= devicePixelRatio_;
  // Half the spare room goes on each side. An image wider than the view gets a negative offset:
  // 1920 in a view of 1000 gives -460.
  x_ = (size_.width() - getDisplayWidth() * scale_) / 2;
  y_ = (size_.height() - getDisplayHeight() * scale_) / 2;
  // A fitted image may come out a rounding error below zero; that is no overflow.
  imageOverflow.set(x_ < -1e-6 || y_ < -1e-6);
  emit changed();
  if (refreshMousePos && env_.refreshMousePos) env_.refreshMousePos();
  tryUpdateScrollStyle(0, *style);
}

void CanvasModel::resetOffset() {
  // The view area may have changed since the last style update (or there was none yet).
  updateSize();
  x_ = (size_.width() - getDisplayWidth() * scale_) / 2;
  y_ = (size_.height() - getDisplayHeight() * scale_) / 2;
  emit changed();
}

Task<void> CanvasModel::updateScrollStyle() {
  QPointer<CanvasModel> self(this);
  std::optional<QString> text;
  if (env_.getScrollStyle) text = co_await env_.getScrollStyle();
  if (!self) co_return;
  scrollStyle_ = text ? scrollStyleFromString(*text) : ScrollStyle::scrollauto;
  if (scrollStyle_ != ScrollStyle::scrollauto) setScrollPercent(0, 0);
  emit changed();
}

// Refreshes the scroll fractions for the styles whose image can exceed the view. The fractions are
// zeroed first and read back from the controllers after the optional delay; a caller that knows
// the style passes it to save asking env_.
Task<void> CanvasModel::tryUpdateScrollStyle(int delayMs, std::optional<QString> style) {
  QPointer<CanvasModel> self(this);
  if (scrollStyle_ == ScrollStyle::scrollauto) co_return;
  if (!style && env_.getViewStyle) style = co_await env_.getViewStyle();
  if (!self || !style) co_return;
  if (*style != "original" && *style != "custom") co_return;
  setScrollPercent(0, 0);
  if (delayMs > 0) co_await delay(delayMs, this);
  if (self) updateScrollPercent();
}

void CanvasModel::updateScrollPercent() {
  auto fraction = [](const ScrollController& c) {
    if (!c.hasClients()) return 0.0;
    const double before = c.pixels(), inside = c.viewport(), after = c.maxScrollExtent() - c.pixels();
    // The divisor is the whole content length, so the fraction stays below 1 while the viewport
    // has any size: 300 scrolled, 1000 visible and 620 after it give 300 / 1920, about 0.156.
    // Empty content gives 0 / 0, which setScrollPercent turns into 0.
    return before / (before + inside + after);
  };
  setScrollPercent(fraction(horizontal), fraction(vertical));
}

void CanvasModel::setScrollPercent(double x, double y) {
  scrollX_ = std::isfinite(x) ? x : 0;
  scrollY_ = std::isfinite(y) ? y : 0;
}

Task<void> CanvasModel::initializeEdgeScrollEdgeThickness() {
  QPointer<CanvasModel> self(this);
  if (!env_.getEdgeScrollEdgeThickness) co_return;
  const auto v = co_await env_.getEdgeScrollEdgeThickness();
  if (self && v) edgeThickness_ = *v;
}

void CanvasModel::updateEdgeScrollEdgeThickness(int pixels) {
  edgeThickness_ = pixels;
  emit changed();
}

void CanvasModel::initializeEdgeScrollFallback() {
  // Created on first need and parented to the model, which therefore deletes it.
  if (!fallback_) fallback_ = new EdgeScrollFallbackState(this);
}

void CanvasModel::disableEdgeScroll() {
  edgeState_ = EdgeScrollState::inactive;
  cancelEdgeScroll();
}

void CanvasModel::cancelEdgeScroll() {
  if (fallback_) fallback_->stop();
}

// Pans so that the pointer's relative position in the view matches that in the image. With a view
// of 1000 and an image of 1920, x = 0 gives offset 0, x = 250 gives -230 and x = 1000 gives -920.
// An axis on which the image fits is left alone.
void CanvasModel::moveDesktopMouse(double x, double y) {
  if (hasZero(size_)) return;
  const double w = getDisplayWidth() * scale_, h = getDisplayHeight() * scale_;
  const double rdx = w > size_.width() ? x - w * (x / size_.width()) - x_ : 0;
  const double rdy = h > size_.height() ? y - h * (y / size_.height()) - y_ : 0;
  // Must come before the casts below, since converting a non-finite double to an integer is
  // undefined.
  if (!std::isfinite(rdx) || !std::isfinite(rdy)) {
    QString sz = QStringLiteral("Size(%1, %2)").arg(size_.width()).arg(size_.height());
    qDebug().noquote() << QStringLiteral("(x,y) (%1,%2), (_x,_y) (%3,%4), _scale %5, display size (%6,%7), size %8, , %9")
                              .arg(x)
                              .arg(y)
                              .arg(x_)
                              .arg(y_)
                              .arg(scale_)
                              .arg(getDisplayWidth())
                              .arg(getDisplayHeight())
                              .arg(sz, "value is not finite");
    return;
  }
  const auto dx = static_cast<qint64>(std::trunc(rdx)), dy = static_cast<qint64>(std::trunc(rdy));
  x_ += dx;
  y_ += dy;
  if (dx != 0 || dy != 0) emit changed();
}

Task<void> CanvasModel::edgeScrollMouse(double x, double y) {
  QPointer<CanvasModel> self(this);
  if (edgeState_ == EdgeScrollState::inactive || hasZero(size_)) co_return;
  if (!horizontal.hasClients() && !vertical.hasClients()) co_return;
  const double t = edgeThickness_;
  if (edgeState_ == EdgeScrollState::armed) {
    // After arming, the pointer has to visit the area inside the edge bands once before scrolling
    // begins, so one that starts at an edge does not scroll at once.
    const bool inner = x >= t && y >= t && x < size_.width() - t && y < size_.height() - t;
    if (!inner) co_return;
    edgeState_ = EdgeScrollState::active;
  }
  // Signed depth into an edge band: with thickness 100 and length 1000, 30 gives -70, 950 gives 50
  // and 500 gives 0.
  auto band = [t](double v, double len) { return v < t ? v - t : (v >= len - t ? v - (len - t) : 0.0); };
  const auto [pixels, max] = getScrollInfo();
  // Limited to the distance left to scroll, so at the end of the content the delta becomes 0 and
  // the timer is stopped below.
  const float dx = std::clamp(float(band(x, size_.width())), float(-pixels.x()), float(max.x() - pixels.x()));
  const float dy = std::clamp(float(band(y, size_.height())), float(-pixels.y()), float(max.y() - pixels.y()));
  const QPointF delta(dx, dy);
  if (dx == 0 && dy == 0) {
    cancelEdgeScroll();
    co_return;
  }
  // The pointer is pushed against the scroll direction, rounded so that a nonzero delta moves it
  // at least one pixel: 0.2 gives -1 and -2.3 gives 3.
  auto bump = [](float v) -> int {
    if (v == 0) return 0;
    const double away = -v + (v < 0 ? 0.5 : -0.5);
    return static_cast<int>(std::round(away));
  };
  if (bumpMouseIsWorking_ && env_.bumpMouse) {
    bool moved = false;
    try {
      moved = co_await env_.bumpMouse(bump(dx), bump(dy));
    } catch (const std::exception& e) {
      qDebug().noquote() << "bump_mouse failed: " + QString::fromUtf8(e.what());
      // An exception leaves bumpMouseIsWorking_ set, so the next pointer move tries again; only a
      // missing callback or a false result leads to the timer.
      co_return;
    }
    if (!self) co_return;
    if (moved) {
      performEdgeScroll(delta);
      co_return;
    }
  }
  bumpMouseIsWorking_ = false;
  initializeEdgeScrollFallback();
  fallback_->velocity = delta;
  // Has no effect while the timer runs, but the velocity set above still applies from the next
  // tick.
  fallback_->start();
}

void CanvasModel::performEdgeScroll(QPointF delta) {
  const auto [pixels, max] = getScrollInfo();
  const double px = std::clamp(pixels.x() + delta.x(), 0.0, std::max(0.0, max.x()));
  const double py = std::clamp(pixels.y() + delta.y(), 0.0, std::max(0.0, max.y()));
  // Stored as the 0..1 fraction every reader expects (the scrolled-off part of the content).
  const double cx = max.x() + horizontal.viewport(), cy = max.y() + vertical.viewport();
  // Same measure as in updateScrollPercent: scrolled pixels over content length, with 0 / 0 stored
  // as 0.
  setScrollPercent(px / cx, py / cy);
  pushScrollPositionToUI(px, py);
  emit changed();
}

void CanvasModel::pushScrollPositionToUI(double x, double y) {
  if (horizontal.hasClients()) horizontal.jumpTo(x);
  if (vertical.hasClients()) vertical.jumpTo(y);
}

void CanvasModel::updateLocalCursor() {
  // Without the callback, permission is taken as given.
  if (env_.keyboardPermission && !env_.keyboardPermission()) return;
  activateLocalCursor();
}

void CanvasModel::activateLocalCursor() {
  if (!env_.setRemoteCursorMoved) return;
  try {
    env_.setRemoteCursorMoved(false);
  } catch (...) {
  }
}

// Scroll fractions and the edge scrolling state are not touched here.
void CanvasModel::clear() {
  x_ = y_ = 0;
  scale_ = 1.0;
  viewStyle_ = ViewStyle::defaultViewStyle();
}

QString canvasConfigText(int display, double xCursor, double yCursor, double xCanvas, double yCanvas,
                         double scale) {
  // The ordered variant keeps the keys as listed, and a non-finite number is written as null.
  nlohmann::ordered_json j{{"xCursor", xCursor}, {"yCursor", yCursor}, {"xCanvas", xCanvas},
                           {"yCanvas", yCanvas}, {"scale", scale},     {"currentDisplay", display}};
  return QString::fromStdString(j.dump());
}

Future<void> setCanvasConfig(const CanvasEnv& env, int display, double xCursor, double yCursor, double xCanvas,
                             double yCanvas, double scale) {
  // With no option store the caller still gets a completed future to wait on.
  if (!env.setUiOption) return Future<void>::ready();
  return env.setUiOption("canvas", canvasConfigText(display, xCursor, yCursor, xCanvas, yCanvas, scale));
}

}  // namespace kestrune
