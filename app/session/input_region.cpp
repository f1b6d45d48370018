/*
 * Sits as an event filter on the view and translates its Qt events into calls on the input model.
 * Returning true consumes an event, while false lets the view handle it as well, which resize,
 * enter and leave depend on. Leave is dealt with first for both kinds; after that a camera view
 * branches off to cameraEvent(). State carried between events is the last pointer position, the
 * accumulated pinch scale, the keys held down and whether the window has focus.
 */
#include "session/input_region.h"

#include <QCursor>
#include <QEnterEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QWindow>
#include <QNativeGestureEvent>
#include <QWheelEvent>
#include <QWidget>

#include "models/input_model.h"

namespace kestrune {

namespace {

// System-synthesized mouse events count as touch even when the device does not say so. If neither
// test matches, the kind keeps its default.
InputPointerEvent pointerOf(const QMouseEvent& e) {
  InputPointerEvent p;
  p.position = e.position();
  p.localPosition = e.position();
  p.globalPosition = e.globalPosition();
  p.buttons = static_cast<int>(e.buttons().toInt());
  const auto* dev = e.pointingDevice();
  if (e.source() == Qt::MouseEventSynthesizedBySystem || (dev && dev->type() == QInputDevice::DeviceType::TouchScreen))
    p.kind = InputPointerEvent::Kind::touch;
  else if (dev && dev->type() == QInputDevice::DeviceType::Stylus)
    p.kind = InputPointerEvent::Kind::stylus;
  return p;
}

}  // namespace

// The region is a child of the view and goes away with it. The initial size is passed on here
// because the filter sees only later resizes.
InputRegion::InputRegion(QWidget* view, InputModel* model, Kind kind)
    : QObject(view), view_(view), model_(model), kind_(kind) {
  view->setMouseTracking(true);
  // A camera picture has no keyboard focus of its own: keys reach no input handler.
  view->setFocusPolicy(kind == Kind::camera ? Qt::NoFocus : Qt::StrongFocus);
  view->installEventFilter(this);
  model->updateImageViewSize(QSizeF(view->size()));
  // The pointer-lock mode follows the window's focus.
  connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow* w) {
    if (!view_ || !model_) return;
    QWindow* mine = view_->window()->windowHandle();
    // A widget has no window handle until its native window exists; focus changes before that are
    // ignored.
    if (!mine) return;
    // focused_ makes the model hear only real transitions. A null window, reported when the
    // application loses focus, differs from this one and so counts as a blur.
    if (w == mine && !focused_) {
      focused_ = true;
      model_->onWindowFocus();
    } else if (w != mine && focused_) {
      focused_ = false;
      model_->onWindowBlur();
    }
  });
}

// When the view itself is being destroyed, the QPointer may already be null by the time its
// children are deleted.
InputRegion::~InputRegion() {
  if (view_) view_->removeEventFilter(this);
}

bool InputRegion::eventFilter(QObject* watched, QEvent* event) {
  if (watched != view_ || !model_) return false;
  if (event->type() == QEvent::Leave) {
    // The remote pointer goes to the display edge nearest to where the local one left.
    if (model_->keyboardPerm())
      model_->tryMoveEdgeOnExit(lastPointer_ ? *lastPointer_ : view_->mapFromGlobal(QCursor::pos()));
    // Cleared so that a later leave without any move in between asks for the real pointer position
    // instead of reusing this one.
    lastPointer_.reset();
    model_->enterOrLeave(false);
    return false;
  }
  if (event->type() == QEvent::MouseMove) lastPointer_ = static_cast<QMouseEvent*>(event)->position();
  if (kind_ == Kind::camera) return cameraEvent(event);
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    // Qt sends a double click in place of the second press, so without this case the model would
    // get a release with no press.
    case QEvent::MouseButtonDblClick:
      view_->setFocus(Qt::MouseFocusReason);
      model_->onPointDownImage(pointerOf(*static_cast<QMouseEvent*>(event)));
      return true;
    case QEvent::MouseButtonRelease:
      model_->onPointUpImage(pointerOf(*static_cast<QMouseEvent*>(event)));
      return true;
    case QEvent::MouseMove: {
      auto p = pointerOf(*static_cast<QMouseEvent*>(event));
      if (p.buttons)
        model_->onPointMoveImage(p);
      else
        model_->onPointHoverImage(p);
      return true;
    }
    case QEvent::Wheel: {
      auto* w = static_cast<QWheelEvent*>(event);
      // A trackpad's two-finger scroll comes in phases: it is a pan, not the wheel.
      switch (w->phase()) {
        case Qt::ScrollBegin:
          trackpadScale_ = 1.0;
          model_->onPointerPanZoomStart(w->position());
          return true;
        case Qt::ScrollUpdate:
          model_->onPointerPanZoomUpdate(QPointF(w->pixelDelta()), trackpadScale_);
          return true;
        case Qt::ScrollEnd:
          model_->onPointerPanZoomEnd(w->position());
          return true;
        case Qt::ScrollMomentum:
          return true;  // the model runs its own fling
        default:
          break;
      }
      const QPoint px = w->pixelDelta();
      // Pixel deltas are preferred when the device supplies them. One ordinary notch has only an
      // angle delta of 120, which is passed on as -120.
      const QPointF d = px.isNull() ? QPointF(w->angleDelta()) : QPointF(px);
      // Qt reports positive deltas for scrolling away from the user.
      model_->onPointerSignalImage(-d);
      return true;
    }
    case QEvent::NativeGesture: {
      auto* g = static_cast<QNativeGestureEvent*>(event);
      switch (g->gestureType()) {
        case Qt::BeginNativeGesture:
          trackpadScale_ = 1.0;
          model_->onPointerPanZoomStart(g->position());
          return true;
        case Qt::ZoomNativeGesture:
          // Each gesture event carries an increment, while the model gets the total since the
          // start: two steps of 0.1 give 1.1 and then 1.21.
          trackpadScale_ *= 1.0 + g->value();
          model_->onPointerPanZoomUpdate(QPointF(), trackpadScale_);
          return true;
        case Qt::EndNativeGesture:
          model_->onPointerPanZoomEnd(g->position());
          return true;
        default:
          return false;
      }
    }
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
      auto* key = static_cast<QKeyEvent*>(event);
      // Some platforms report no scan code, so the Qt key stands in. Press and release must choose
      // the same way for the release to be found in down_.
      const int code = int(key->nativeScanCode()) ? int(key->nativeScanCode()) : key->key();
      if (event->type() == QEvent::KeyPress) {
        down_.insert(code);
      } else if (!key->isAutoRepeat() && !down_.remove(code)) {
        return true;
      }
      model_->handleKeyEvent(InputKeyEvent::fromQt(*key));
      return true;
    }
    case QEvent::ShortcutOverride:
      // Accepting the override makes Qt deliver the key as an ordinary press instead of triggering
      // a shortcut.
      event->accept();  // every key goes to the peer, shortcuts included
      return true;
    case QEvent::Resize:
      model_->updateImageViewSize(QSizeF(static_cast<QResizeEvent*>(event)->size()));
      return false;
    case QEvent::Enter:
      // Keys typed with the pointer over the picture go to the peer, no click needed.
      if (!view_->hasFocus()) view_->setFocus(Qt::MouseFocusReason);
      model_->enterOrLeave(true);
      return false;
    default:
      return false;
  }
}

// Presses, wheel, gestures and keys are consumed without reaching the model, which hears only of
// hovering, size and entering.
bool InputRegion::cameraEvent(QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseMove: {
      // Only a hover moves the picture with the pointer; the point is sent nowhere.
      const auto* m = static_cast<QMouseEvent*>(event);
      // The vertical position is clamped at 0, so a point just above the view counts as its top
      // edge.
      if (m->buttons() == Qt::NoButton)
        model_->handlePointerDevicePos(QStringLiteral("mouse"), true, QString(), m->position().x(),
                                       std::max(0.0, m->position().y()));
      return true;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseButtonRelease:
    case QEvent::Wheel:
    case QEvent::NativeGesture:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
      return true;
    case QEvent::Resize:
      model_->updateImageViewSize(QSizeF(static_cast<QResizeEvent*>(event)->size()));
      return false;
    case QEvent::Enter:
      model_->enterOrLeave(true);
      return false;
    default:
      return false;
  }
}

}  // namespace kestrune
