/*
 * Turns a widget's touch, pen and mouse events into pointer events with ids of their own, runs
 * them through the gesture detector and sends mouse actions to the input model from the
 * recognizers' callbacks. The callbacks share state: the down details a tap stores are taken by
 * whichever of tap, pan or pinch comes first, and the long-press down records the place and time a
 * later pan looks at. A left button pressed early for an Android peer is tracked in heldLeft_
 * until leftUp releases it, with a timer as the last resort.
 */
#include "session/gesture_region.h"

#include <QDateTime>
#include <QMouseEvent>
#include <QTabletEvent>
#include <QTouchEvent>
#include <QWidget>
#include <cmath>

#include "models/input_model.h"

namespace kestrune {

namespace {
// The scale step as a JSON text: a step of 250 gives {"k":"touch","v":{"t":"scale","v":250}}.
QString scaleText(int v) { return QStringLiteral(R"({"k":"touch","v":{"t":"scale","v":%1}})").arg(v); }
}  // namespace

RawTouchGestureDetectorRegion::RawTouchGestureDetectorRegion(InputModel* input, Env env, QObject* parent)
    : QObject(parent), input_(input), env_(std::move(env)), detector_(this) {
  install();
  // The timer repeats, so while the detector still has something undecided each tick just waits
  // for the next one.
  settle_.setInterval(20);
  connect(&settle_, &QTimer::timeout, this, [this] {
    if (!touchIds_.isEmpty()) return settle_.stop();  // a new gesture goes on from here
    if (!detector_.idle()) return;
    settle_.stop();
    if (heldLeft_) leftUp();
  });
}

// With no device recorded yet the answer is true, so callbacks that ask do nothing until a down
// has set the kind.
bool RawTouchGestureDetectorRegion::isNotTouchBasedDevice() const {
  return !lastDeviceKind || (*lastDeviceKind != PointerDeviceKind::touch &&
                             *lastDeviceKind != PointerDeviceKind::stylus &&
                             *lastDeviceKind != PointerDeviceKind::invertedStylus);
}

// False when the input model is gone; input_ is a QPointer and turns null with it.
bool RawTouchGestureDetectorRegion::relativeMode() const { return input_ && input_->relativeMouseMode.get(); }

// The recognizers get the detector as parent and share its one binding, which is what lets them
// compete for the same pointers.
void RawTouchGestureDetectorRegion::install() {
  GestureBinding& b = detector_.binding();
  auto* tap = new TapGestureRecognizer(b, &detector_);
  auto* doubleTap = new DoubleTapGestureRecognizer(b, &detector_);
  auto* longPress = new LongPressGestureRecognizer(b, &detector_);
  auto* holdTapMove = new HoldTapMoveGestureRecognizer(b, &detector_);
  auto* twoFingerTap = new DoubleFinerTapGestureRecognizer(b, &detector_);
  custom_ = new CustomTouchGestureRecognizer(b, &detector_);
  for (GestureRecognizer* r : std::initializer_list<GestureRecognizer*>{tap, doubleTap, longPress, holdTapMove,
                                                                        twoFingerTap, custom_})
    detector_.add(r);

  tap->onTapDown = [this](const GestureDetails& d) {
    setKind(d);
    if (isNotTouchBasedDevice()) return;
    lastDownPosition = d.localPosition;
    lastTapDownDetails = d;
  };
  tap->onTapUp = [this](const GestureDetails& d) {
    // Taken and cleared before the early returns, so details of this tap cannot leak into the next
    // one.
    const auto down = lastTapDownDetails;
    lastTapDownDetails.reset();
    if (isNotTouchBasedDevice() || !input_) return;
    if (!moveCursor(d.localPosition)) return;
    // The press is left out when a pan has already taken the down details or is still running,
    // because the pan handles its own press.
    if (down && !panStarted) input_->tapDown(MouseButtons::left);
    leftUp();
  };
  tap->onTap = [] {};
  // Runs at the second press, before the double tap is certain; it places the cursor for the
  // clicks that follow.
  doubleTap->onDoubleTapDown = [this](const GestureDetails& d) {
    setKind(d);
    if (isNotTouchBasedDevice()) return;
    lastDownPosition = d.localPosition;
    moveCursor(d.localPosition);
  };
  // Carries no position, hence the stored one. Winning the double tap makes the plain tap lose, so
  // both clicks have to be sent from here.
  doubleTap->onDoubleTap = [this] {
    if (isNotTouchBasedDevice() || !input_) return;
    if (env_.touchMode && env_.touchMode() && env_.cursorBlocked && env_.cursorBlocked()) return;
    if (!inside(lastDownPosition)) return;
    for (int i = 0; i < 2; ++i) {
      input_->tapDown(MouseButtons::left);
      leftUp();
    }
  };
  // Runs as soon as the finger touches, before it is known whether this becomes a long press. That
  // is why the time and place stored here also serve a pan.
  longPress->onLongPressDown = [this](const GestureDetails& d) {
    setKind(d);
    if (isNotTouchBasedDevice() || !input_) return;
    lastDownPosition = longPressDownPosition = d.localPosition;
    if (!inside(d.localPosition)) return;
    lastTouchDownMillis = env_.nowMs ? env_.nowMs() : QDateTime::currentMSecsSinceEpoch();
    // An Android peer takes a held finger as a held button.
    if (env_.isPeerAndroid && env_.isPeerAndroid()) {
      moveCursor(longPressDownPosition);
      input_->tapDown(MouseButtons::left);
      // Set so that the button is released even if the long press loses and its own up never
      // comes.
      heldLeft_ = true;
    }
  };
  longPress->onLongPress = [this] {
    if (isNotTouchBasedDevice() || !input_) return;
    // On an Android peer the left button has been down since the touch, so no right click is
    // added.
    if (env_.isPeerAndroid && env_.isPeerAndroid()) return;
    if (moveCursor(longPressDownPosition)) {
      input_->tapDown(MouseButtons::right);
      input_->tapUp(MouseButtons::right);
    }
  };
  // Moving on after the long press matters only on an Android peer, where it drags with the held
  // button; elsewhere the right click is already done.
  longPress->onLongPressMoveUpdate = [this](const GestureDetails& d) {
    if (isNotTouchBasedDevice()) return;
    if (!(env_.isPeerAndroid && env_.isPeerAndroid())) return;
    if (inside(d.localPosition)) moveCursor(d.localPosition);
  };
  longPress->onLongPressUp = [this] {
    if (isNotTouchBasedDevice() || !input_) return;
    leftUp();
  };
  twoFingerTap->onDoubleFinerTapDown = [this](const GestureDetails& d) {
    setKind(d);
    if (isNotTouchBasedDevice()) return;
    // Comes from the finger that lands second. The tap itself brings only the device kind, so this
    // point is what it checks against the image.
    doubleFingerTapDownPosition = d.localPosition;
  };
  twoFingerTap->onDoubleFinerTap = [this](const GestureDetails& d) {
    setKind(d);
    if (isNotTouchBasedDevice() || !input_) return;
    if (!inside(doubleFingerTapDownPosition)) return;
    input_->tapDown(MouseButtons::right);
    input_->tapUp(MouseButtons::right);
  };
  // Tap, then press and move: a drag from the second press.
  holdTapMove->onHoldDragStart = [this](const GestureDetails& d) {
    setKind(d);
    // The drag starts where the second press went down (the first tap's click may have
    // moved the cursor since).
    const QPointF at = lastPressPosition_;
    if (isNotTouchBasedDevice() || !input_ || !inside(at) || blocked(at)) return;
    // Set only once the start has passed its checks; update and end test it, so a refused drag
    // sends neither moves nor a release.
    holdDragging_ = true;
    // The cursor moves first so that the press lands on the point where the drag begins.
    moveCursor(at);
    if (!relativeMode()) input_->sendMouse("down", MouseButtons::left);
  };
  holdTapMove->onHoldDragUpdate = [this](const GestureDetails& d) {
    // Steps over a blocked place are skipped, but the drag goes on and resumes outside it.
    if (!holdDragging_ || isNotTouchBasedDevice() || !input_ || blocked(d.localPosition)) return;
    if (relativeMode())
      input_->sendMobileRelativeMouseMove(d.delta.x(), d.delta.y());
    else
      moveCursor(d.localPosition);
  };
  holdTapMove->onHoldDragEnd = [this](const GestureDetails&) {
    if (!holdDragging_) return;
    holdDragging_ = false;
    if (input_ && !relativeMode()) leftUp();
  };

  custom_->onOneFingerPanStart = [this](const GestureDetails& d) {
    setKind(d);
    const auto down = lastTapDownDetails;
    // Clearing the details here keeps a tap-up that follows from pressing the button a second
    // time.
    lastTapDownDetails.reset();
    if (isNotTouchBasedDevice() || !input_) return;
    if (down) moveCursor(down->localPosition);
    // A pan that starts blocked or outside the image leaves panStarted false, and its updates are
    // then ignored.
    if (blocked(d.localPosition) || !inside(d.localPosition)) return;
    panStarted = true;
    if (env_.trySetRemoteWindowCoords) env_.trySetRemoteWindowCoords();
    // With a touch at 1000 ms, a pan starting at 1300 is 300 ms later, under the 500 limit, so the
    // press goes to the touch point; one starting at 1600 presses where the cursor already is.
    const qint64 now = env_.nowMs ? env_.nowMs() : QDateTime::currentMSecsSinceEpoch();
    // A pan right after the touch presses where the finger first touched.
    if (now - lastTouchDownMillis < kLongPressMoveBackMs) moveCursor(longPressDownPosition);
    if (!relativeMode()) input_->sendMouse("down", MouseButtons::left);
    // Sent after the press, so the distance the finger covered before the pan was recognized
    // becomes part of the drag.
    moveCursor(d.localPosition);
  };
  custom_->onOneFingerPanUpdate = [this](const GestureDetails& d) {
    if (isNotTouchBasedDevice() || !input_) return;
    if (blocked(d.localPosition) || !panStarted) return;
    // Relative mode sends the bare movement and no button, which is why start and end leave out
    // press and release as well.
    if (relativeMode())
      input_->sendMobileRelativeMouseMove(d.delta.x(), d.delta.y());
    else if (env_.updatePan)
      env_.updatePan(d.delta, d.localPosition);
  };
  custom_->onOneFingerPanEnd = [this](const GestureDetails&) {
    panStarted = false;
    if (isNotTouchBasedDevice() || !input_) return;
    if (env_.clearRemoteWindowCoords) env_.clearRemoteWindowCoords();
    if (!relativeMode()) leftUp();
  };
  custom_->onOneFingerPanCancel = [this] { panStarted = false; };
  custom_->onTwoFingerScaleStart = [this](const GestureDetails&) { lastTapDownDetails.reset(); };
  custom_->onTwoFingerScaleUpdate = [this](const GestureDetails& d) {
    if (isNotTouchBasedDevice() || !input_) return;
    // The step is the change since the last update in thousandths: from 1.0 to 1.25 gives 250,
    // then down to 1.125 gives -125. Changes under one thousandth truncate to 0 and are not sent.
    const int v = static_cast<int>(std::trunc((d.scale - lastTouchScale) * 1000));
    lastTouchScale = d.scale;
    if (v == 0 || env_.isCamera) return;
    input_->sendPointerText(scaleText(v));
  };
  custom_->onTwoFingerScaleEnd = [this](const GestureDetails&) {
    if (isNotTouchBasedDevice() || !input_ || env_.isCamera) return;
    // Updates never send 0, so a zero step marks the end of the pinch.
    input_->sendPointerText(scaleText(0));
    // The first finger may have pressed the left button on an Android peer before the second
    // arrived; this lets it go.
    leftUp();
  };
  custom_->onThreeFingerVerticalDragUpdate = [this](const GestureDetails& d) {
    // Three-finger drags do nothing on an Android peer.
    if (!input_ || (env_.isPeerAndroid && env_.isPeerAndroid())) return;
    // A quarter of the movement is added up until it passes 1 either way. Two moves of 3 give 0.75
    // and then 1.5, which sends one step and starts again from 0; a single large move also counts
    // as one step.
    threeFingerScrollSum += d.delta.y() / 4;
    if (threeFingerScrollSum > 1) {
      input_->scroll(1);
      threeFingerScrollSum = 0;
    } else if (threeFingerScrollSum < -1) {
      input_->scroll(-1);
      threeFingerScrollSum = 0;
    }
  };
}

// The flag is cleared even without an input model, so the settle timer does not try again.
void RawTouchGestureDetectorRegion::leftUp() {
  heldLeft_ = false;
  if (input_) input_->tapUp(MouseButtons::left);
}

// Waits on the timer instead of releasing at once, because a recognizer may still be deciding
// after the last finger has left.
void RawTouchGestureDetectorRegion::afterLastFingerUp() {
  // The Android press at the touch is let go when no gesture released it (the fingers
  // became a three-finger drag, or the long press lost to another gesture).
  if (heldLeft_) settle_.start();
}

// The view must not be null. One view is served at a time: after a second call, events of the
// earlier view are let through untouched.
void RawTouchGestureDetectorRegion::watch(QWidget* view) {
  view_ = view;
  view->setAttribute(Qt::WA_AcceptTouchEvents);
  view->installEventFilter(this);
}

GesturePointerEvent RawTouchGestureDetectorRegion::pointerOf(GesturePointerEvent::Type t, int id,
                                                             PointerDeviceKind kind, int buttons, QPointF local) {
  GesturePointerEvent e;
  if (t == GesturePointerEvent::Type::down) lastPressPosition_ = local;
  e.type = t;
  e.pointer = id;
  e.kind = kind;
  e.buttons = buttons;
  e.localPosition = local;
  e.position = view_ ? QPointF(view_->mapToGlobal(local)) : local;
  // Read before the map changes below. A new pointer has no entry, so its delta is zero; from (10,
  // 10) to (13, 14) it is (3, 4).
  const QPointF last = lastLocal_.value(id, local);
  e.delta = local - last;
  // Ids are not used again, so an entry left behind would stay for good.
  if (t == GesturePointerEvent::Type::up || t == GesturePointerEvent::Type::cancel)
    lastLocal_.remove(id);
  else
    lastLocal_.insert(id, local);
  return e;
}

// Touch events are consumed here, while mouse events are looked at and passed on to the view.
bool RawTouchGestureDetectorRegion::eventFilter(QObject* watched, QEvent* event) {
  if (watched != view_) return false;
  using T = GesturePointerEvent::Type;
  switch (event->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd: {
      auto* t = static_cast<QTouchEvent*>(event);
      for (const auto& p : t->points()) {
        switch (p.state()) {
          case QEventPoint::Pressed: {
            const int id = nextPointer_++;
            touchIds_.insert(p.id(), id);
            detector_.handle(pointerOf(T::down, id, PointerDeviceKind::touch, 1, p.position()));
            break;
          }
          case QEventPoint::Updated:
            // A point whose press was not seen here has no id and is ignored.
            if (touchIds_.contains(p.id()))
              detector_.handle(pointerOf(T::move, touchIds_.value(p.id()), PointerDeviceKind::touch, 1, p.position()));
            break;
          case QEventPoint::Released:
            if (touchIds_.contains(p.id()))
              detector_.handle(pointerOf(T::up, touchIds_.take(p.id()), PointerDeviceKind::touch, 0, p.position()));
            break;
          default: break;
        }
      }
      if (touchIds_.isEmpty()) afterLastFingerUp();
      // Qt goes on delivering a touch sequence to a widget that accepted its beginning.
      event->accept();
      return true;
    }
    case QEvent::TouchCancel: {
      const auto ids = touchIds_.values();
      // Emptied before the cancels go out, so callbacks already see no finger down. Each cancel
      // uses the pointer's last known position.
      touchIds_.clear();
      for (int id : ids)
        detector_.handle(pointerOf(T::cancel, id, PointerDeviceKind::touch, 0, lastLocal_.value(id)));
      afterLastFingerUp();
      return true;
    }
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease: {
      auto* t = static_cast<QTabletEvent*>(event);
      const auto kind = t->pointerType() == QPointingDevice::PointerType::Eraser ? PointerDeviceKind::invertedStylus
                                                                                  : PointerDeviceKind::stylus;
      if (event->type() == QEvent::TabletPress) {
        // One pen contact at a time; zero means none, which is unambiguous because ids start at 1.
        if (penPointer_) break;
        penPointer_ = nextPointer_++;
        detector_.handle(pointerOf(T::down, penPointer_, kind, 1, t->position()));
      } else if (penPointer_ && event->type() == QEvent::TabletMove) {
        detector_.handle(pointerOf(T::move, penPointer_, kind, 1, t->position()));
      } else if (penPointer_) {
        detector_.handle(pointerOf(T::up, penPointer_, kind, 0, t->position()));
        penPointer_ = 0;
      }
      event->accept();
      return true;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease: {
      // The mouse itself goes to the pointer region; here it only counts as the last device.
      auto* m = static_cast<QMouseEvent*>(event);
      // Mouse events that the system or Qt makes from touches are skipped, or a finger would also
      // be recorded as a mouse.
      if (m->source() != Qt::MouseEventNotSynthesized) return false;
      if (event->type() == QEvent::MouseButtonPress && m->button() == Qt::LeftButton && !mousePointer_) {
        mousePointer_ = nextPointer_++;
        detector_.handle(pointerOf(T::down, mousePointer_, PointerDeviceKind::mouse, 1, m->position()));
      } else if (mousePointer_ && event->type() == QEvent::MouseMove) {
        detector_.handle(pointerOf(T::move, mousePointer_, PointerDeviceKind::mouse, 1, m->position()));
      } else if (mousePointer_ && event->type() == QEvent::MouseButtonRelease && m->button() == Qt::LeftButton) {
        detector_.handle(pointerOf(T::up, mousePointer_, PointerDeviceKind::mouse, 0, m->position()));
        mousePointer_ = 0;
      }
      return false;
    }
    default:
      break;
  }
  return false;
}

}  // namespace kestrune
