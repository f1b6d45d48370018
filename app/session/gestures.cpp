#include "session/gestures.h"

#include <QTouchEvent>
#include <QWidget>
#include <cmath>

#include "models/input_model.h"

namespace kestrune {

QString gestureStateName(GestureState s) {
  switch (s) {
    case GestureState::none: return "GestureState.none";
    case GestureState::oneFingerPan: return "GestureState.oneFingerPan";
    case GestureState::twoFingerScale: return "GestureState.twoFingerScale";
    case GestureState::threeFingerVerticalDrag: return "GestureState.threeFingerVerticalDrag";
  }
  return {};
}

namespace {
QString scaleText(int v) { return QStringLiteral(R"({"k":"touch","v":{"t":"scale","v":%1}})").arg(v); }
}  // namespace

TouchGestureRegion::TouchGestureRegion(InputModel* input, Env env, QObject* parent)
    : QObject(parent), input_(input), env_(std::move(env)) {
  longPress_.setSingleShot(true);
  longPress_.setInterval(kLongPressMs);
  connect(&longPress_, &QTimer::timeout, this, &TouchGestureRegion::onLongPress);
}

QPointF TouchGestureRegion::focal() const {
  QPointF sum;
  for (const auto& f : fingers_) sum += f.last;
  return fingers_.isEmpty() ? sum : sum / fingers_.size();
}

double TouchGestureRegion::spread() const {
  const QPointF c = focal();
  double d = 0;
  for (const auto& f : fingers_) d += std::hypot(f.last.x() - c.x(), f.last.y() - c.y());
  return fingers_.isEmpty() ? 0 : d / fingers_.size();
}

void TouchGestureRegion::touchDown(int id, QPointF pos) {
  if (fingers_.isEmpty()) {
    maxFingers_ = 0;
    moved_ = longPressed_ = panStarted_ = scaled_ = false;
    tapDownPos_ = pos;
    sinceFirstDown_.start();
    longPress_.start();
  } else {
    longPress_.stop();
  }
  fingers_.insert(id, Finger{pos, pos});
  maxFingers_ = std::max(maxFingers_, static_cast<int>(fingers_.size()));
  lastFocal_ = focal();
  if (fingers_.size() == 2) {
    baseSpread_ = spread();
    // A pinch is measured against the scale the last one ended at.
    baseSpread_ = baseSpread_ > 0 ? baseSpread_ / lastTouchScale_ : 0;
  }
}

void TouchGestureRegion::enterState(GestureState s) {
  if (state_ == s) return;
  // Right after a gesture ended, a new phase waits for the debounce.
  if (sinceEnd_.isValid() && sinceEnd_.elapsed() < kDebounceMs && state_ != GestureState::none) return;
  state_ = s;
}

void TouchGestureRegion::startPan() {
  panStarted_ = true;
  if (!input_) return;
  if (env_.moveCursor) env_.moveCursor(tapDownPos_);
  if (!input_->relativeMouseMode.get()) input_->sendMouse("down", MouseButtons::left);
}

void TouchGestureRegion::touchMove(int id, QPointF pos) {
  auto it = fingers_.find(id);
  if (it == fingers_.end() || !input_) return;
  const QPointF prev = it->last;
  it->last = pos;
  if (!moved_ && std::hypot(pos.x() - it->down.x(), pos.y() - it->down.y()) > kSlop) {
    moved_ = true;
    longPress_.stop();
  }
  if (!moved_) return;
  const int n = static_cast<int>(fingers_.size());
  if (n == 1 && maxFingers_ == 1 && !longPressed_) {
    enterState(GestureState::oneFingerPan);
    if (!panStarted_) {
      if (!env_.isInRemoteRect || env_.isInRemoteRect(tapDownPos_))
        startPan();
      else
        return;
    }
    if (input_->relativeMouseMode.get())
      input_->sendMobileRelativeMouseMove(pos.x() - prev.x(), pos.y() - prev.y());
    else if (env_.moveCursor)
      env_.moveCursor(pos);
  } else if (n == 2) {
    enterState(GestureState::twoFingerScale);
    if (baseSpread_ <= 0) return;
    const double scale = spread() / baseSpread_;
    const int v = static_cast<int>((scale - lastTouchScale_) * 1000);
    lastTouchScale_ = scale;
    if (v == 0 || env_.isCamera) return;
    scaled_ = true;
    input_->sendPointerText(scaleText(v));
  } else if (n == 3) {
    enterState(GestureState::threeFingerVerticalDrag);
    const QPointF f = focal();
    const double dy = f.y() - lastFocal_.y();
    lastFocal_ = f;
    if (env_.isPeerAndroid && env_.isPeerAndroid()) return;
    threeFingerScrollSum_ += dy / 4;
    if (threeFingerScrollSum_ > 1) {
      input_->scroll(1);
      threeFingerScrollSum_ = 0;
    } else if (threeFingerScrollSum_ < -1) {
      input_->scroll(-1);
      threeFingerScrollSum_ = 0;
    }
  }
}

void TouchGestureRegion::onLongPress() {
  if (fingers_.size() != 1 || moved_ || !input_) return;
  longPressed_ = true;
  if (env_.isInRemoteRect && !env_.isInRemoteRect(tapDownPos_)) return;
  if (env_.moveCursor && env_.moveCursor(tapDownPos_)) input_->tap(MouseButtons::right);
}

void TouchGestureRegion::touchUp(int id) {
  auto it = fingers_.find(id);
  if (it == fingers_.end()) return;
  const QPointF upPos = it->last;
  fingers_.erase(it);
  lastFocal_ = focal();
  if (fingers_.size() == 2) baseSpread_ = spread() / lastTouchScale_;
  if (!fingers_.isEmpty()) return;
  longPress_.stop();
  endGesture();
  if (!input_) return;
  if (maxFingers_ == 1) {
    if (longPressed_) {
      input_->tapUp(MouseButtons::left);
    } else if (panStarted_) {
      if (!input_->relativeMouseMode.get()) input_->sendMouse("up", MouseButtons::left);
    } else if (!moved_) {
      if (env_.moveCursor && env_.moveCursor(upPos)) {
        input_->tapDown(MouseButtons::left);
        input_->tapUp(MouseButtons::left);
      }
    }
  } else if (maxFingers_ == 2) {
    if (!moved_ && sinceFirstDown_.elapsed() <= kDoubleFingerTapMs) {
      if (!env_.isInRemoteRect || env_.isInRemoteRect(tapDownPos_)) input_->tap(MouseButtons::right);
    } else if (!env_.isCamera) {
      input_->sendPointerText(scaleText(0));
      input_->sendMouse("up", MouseButtons::left);
    }
  }
  panStarted_ = false;
  threeFingerScrollSum_ = 0;
}

void TouchGestureRegion::touchCancel() {
  fingers_.clear();
  longPress_.stop();
  panStarted_ = false;
  endGesture();
}

void TouchGestureRegion::endGesture() {
  if (state_ != GestureState::none) sinceEnd_.start();
  state_ = GestureState::none;
}

void TouchGestureRegion::watch(QWidget* view) {
  view->setAttribute(Qt::WA_AcceptTouchEvents);
  view->installEventFilter(this);
}

bool TouchGestureRegion::eventFilter(QObject*, QEvent* event) {
  switch (event->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd: {
      auto* t = static_cast<QTouchEvent*>(event);
      for (const auto& p : t->points()) {
        switch (p.state()) {
          case QEventPoint::Pressed: touchDown(p.id(), p.position()); break;
          case QEventPoint::Updated: touchMove(p.id(), p.position()); break;
          case QEventPoint::Released: touchUp(p.id()); break;
          default: break;
        }
      }
      event->accept();
      return true;
    }
    case QEvent::TouchCancel:
      touchCancel();
      return true;
    default:
      return false;
  }
}

}  // namespace kestrune
