/*
 * Keeps a shown percent, a slider position and a stored session option in step. A button click or
 * slider move is turned into a percent, shown through show_, announced through onScaleChanged and
 * handed to the debouncer. When that timer runs out, applyScale stores the percent, switches the
 * session to the custom view style where needed and has the view refreshed. scaleValue_ and
 * sliderPos_ hold what is shown, and syncing_ keeps the slider's own signal from starting the path
 * again.
 */
#include "session/toolbar/custom_scale.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionSlider>
#include <QToolButton>
#include <cmath>

#include "platform/custom_scale.h"
#include "session/toolbar/toolbar_items.h"
#include "common/plain_text.h"

namespace kestrune::toolbar {

int clampCustomScalePercent(int p) { return kestrune::clampCustomScalePercent(p); }

// Puts 5 % at 0, 100 % at one third and 1000 % at 1; 550 % gives 1/3 + 450/900 * 2/3 = 2/3.
double mapPercentToPos(int percent) {
  const int p = clampCustomScalePercent(percent);
  if (p <= 100) return (p - 5) / 95.0 * (1.0 / 3.0);
  return 1.0 / 3.0 + (p - 100) / 900.0 * (2.0 / 3.0);
}

// Inverse of mapPercentToPos up to rounding: 1/6 is halfway through the left part and gives 5 +
// 0.5 * 95 = 52.5, rounded to 53.
int mapPosToPercent(double x) {
  if (x <= 0) return 5;
  if (x >= 1) return 1000;
  const double v = x <= 1.0 / 3.0 ? 5 + x / (1.0 / 3.0) * 95 : 100 + (x - 1.0 / 3.0) / (2.0 / 3.0) * 900;
  return clampCustomScalePercent(int(std::lround(v)));
}

// Makes exactly 100 % easy to hit while dragging: a raw 0.338 would read as 106 %, but lies within
// 0.006 of one third and becomes 100 %.
double snapNormalizedPos(double x) {
  if (std::abs(x - 1.0 / 3.0) <= 0.006) return 1.0 / 3.0;
  return std::clamp(x, 0.0, 1.0);
}

int parseCustomScalePercent(const std::optional<QString>& text) { return kestrune::parseCustomScalePercent(text); }

Debounced::Debounced(int initial, int delayMs, std::function<void(int)> apply, QObject* parent)
    : QObject(parent), value_(initial), apply_(std::move(apply)) {
  // Every accepted change restarts this single shot, so a burst ends in one call with the last
  // value.
  timer_.setSingleShot(true);
  timer_.setInterval(delayMs);
  connect(&timer_, &QTimer::timeout, this, [this] {
    if (!cancelled_) apply_(value_);
  });
}

void Debounced::setValue(int v) {
  if (cancelled_ || v == value_) return;
  value_ = v;
  timer_.start();
}

// Final: nothing clears cancelled_, so later setValue calls are ignored too.
void Debounced::cancel() {
  cancelled_ = true;
  timer_.stop();
}

// A labelBuilder takes precedence; without one the number is linear between min and max, so 0.5 of
// 5 to 1000 is 502.5 and shows as 503.
QString RectValueThumbShape::label(double normalized) const {
  const int n = labelBuilder ? labelBuilder(normalized) : int(std::lround(min + normalized * (max - min)));
  return QString::number(n) + unit;
}

void RectValueThumbShape::paint(QPainter& p, QPointF c, double normalized, QColor color) const {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  path.addRoundedRect(QRectF(c.x() - width / 2.0, c.y() - height / 2.0, width, height), radius, radius);
  p.fillPath(path, color.isValid() ? color : theme::activeColor);
  QFont f = p.font();
  f.setPixelSize(12);
  f.setWeight(QFont::DemiBold);
  p.setFont(f);
  p.setPen(Qt::white);
  p.drawText(QRectF(c.x() - 24, c.y() - height / 2.0, 48, height), Qt::AlignCenter, label(normalized));
  p.restore();
}

ScaleSlider::ScaleSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
  // These are steps along the track, not percents: 100 % belongs at 995 / 3 = 331.67 and so sits
  // on step 332.
  setRange(0, 995);
  setMinimumHeight(28);
  thumb.labelBuilder = [](double pos) { return mapPosToPercent(pos); };
}

void ScaleSlider::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor primary = theme::activeColor;
  const double half = thumb.width / 2.0;
  // The track is inset by half a thumb at both ends so that the thumb is not cut off; a slider 352
  // wide has its track from 26 to 326.
  const double left = half, right = width() - half;
  const double x = left + normalized() * (right - left);
  const double cy = height() / 2.0;
  QColor inactive = primary;
  inactive.setAlphaF(0.1);
  p.fillRect(QRectF(left, cy - 2, right - left, 4), inactive);
  p.fillRect(QRectF(left, cy - 2, x - left, 4), primary);
  thumb.paint(p, QPointF(x, cy), normalized(), primary);
}

CustomScaleControls::CustomScaleControls(ToolbarSession* session, QWidget* parent)
    : QWidget(parent),
      session_(session),
      debouncer_(100, kDebounceMs, [this](int v) { applyScale(v); }, this),
      slider_(new ScaleSlider(this)),
      minus_(new QToolButton(this)),
      plus_(new QToolButton(this)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  minus_->setIcon(toolbarIcon("assets/minus.svg", theme::activeColor, 20));
  minus_->setToolTip(plainToolTip(session_->translate("Decrease")));
  minus_->setMinimumSize(28, 28);
  plus_->setIcon(toolbarIcon("assets/plus.svg", theme::activeColor, 20));
  plus_->setToolTip(plainToolTip(session_->translate("Increase")));
  plus_->setMinimumSize(28, 28);
  slider_->setAccessibleName(session_->translate("Custom scale slider"));
  slider_->setAccessibleDescription("100%");
  row->addWidget(minus_);
  row->addWidget(slider_, 1);
  row->addWidget(plus_);
  setMinimumWidth(260);
  connect(minus_, &QToolButton::clicked, this, [this] { nudgeScale(-1); });
  connect(plus_, &QToolButton::clicked, this, [this] { nudgeScale(1); });
  connect(slider_, &QSlider::valueChanged, this, [this](int v) {
    if (!syncing_) onSliderChanged(double(v) / slider_->maximum());
  });
  // Runs from the event loop once construction is over, and is dropped if the row is destroyed
  // first.
  QTimer::singleShot(0, this, [this] { readInitial(); });
}

// A change still waiting for its delay is dropped, because the callback works on this object.
CustomScaleControls::~CustomScaleControls() { debouncer_.cancel(); }

// Shows the stored percent without touching the debouncer, so that reading does not write it back.
// A failed read throws from f.get() and leaves the shown values alone.
void CustomScaleControls::readInitial() {
  QPointer<CustomScaleControls> self(this);
  session_->uiOption("custom_scale_percent").then(this, [self](const Future<std::optional<QString>>& f) {
    if (!self) return;
    try {
      const int v = parseCustomScalePercent(f.get());
      self->show_(v, mapPercentToPos(v));
    } catch (const std::exception& e) {
      qDebug().noquote() << "[CustomScale] Failed to get initial value: " + QString::fromUtf8(e.what());
    }
  });
}

// sliderPos_ keeps the exact position while the slider holds the nearest step. setValue emits
// valueChanged before it returns, so without syncing_ the rounded position would come back through
// onSliderChanged.
void CustomScaleControls::show_(int percent, double pos) {
  scaleValue_ = percent;
  sliderPos_ = pos;
  syncing_ = true;
  slider_->setValue(int(std::lround(pos * slider_->maximum())));
  syncing_ = false;
  slider_->setAccessibleDescription(QString::number(percent) + "%");
  slider_->update();
}

void CustomScaleControls::nudgeScale(int delta) {
  const int v = clampCustomScalePercent(scaleValue_ + delta);
  show_(v, mapPercentToPos(v));
  if (onScaleChanged) onScaleChanged(v);
  debouncer_.setValue(v);
}

void CustomScaleControls::onSliderChanged(double raw) {
  const double pos = snapNormalizedPos(raw);
  const int p = mapPosToPercent(pos);
  // Both are compared because below 100 % several slider steps share one percent, and the position
  // must still follow the drag.
  if (p == scaleValue_ && pos == sliderPos_) return;
  show_(p, pos);
  if (onScaleChanged) onScaleChanged(p);
  debouncer_.setValue(p);
}

void CustomScaleControls::applyScale(int value) {
  const int v = clampCustomScalePercent(value);
  scaleValue_ = v;
  slider_->setAccessibleDescription(QString::number(v) + "%");
  QPointer<CustomScaleControls> self(this);
  try {
    session_->setUiOption("custom_scale_percent", QString::number(v));
    ToolbarSession* s = session_;
    // A failed read is rethrown by f.get() inside the continuation, which the outer try cannot
    // catch. The inner continuation has no context object, hence its own test of self.
    session_->viewStyle().then(this, [self, s, v](const Future<std::optional<QString>>& f) {
      try {
        if (f.get().value_or(QString()) != "custom") s->setViewStyle("custom");
        s->updateViewStyle().then([self, v](const Future<void>&) {
          if (self && self->onScaleChanged) self->onScaleChanged(v);
        });
      } catch (const std::exception& e) {
        qDebug().noquote() << "[CustomScale] Apply failed: " + QString::fromUtf8(e.what());
      }
    });
  } catch (const std::exception& e) {
    qDebug().noquote() << "[CustomScale] Apply failed: " + QString::fromUtf8(e.what());
  }
}

}  // namespace kestrune::toolbar
