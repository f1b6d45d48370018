// Finger, pen and tablet gestures over the remote image as the session's mouse input:
// a tap clicks, a double tap clicks twice, a long press right-clicks (on an Android peer
// it holds the left button while the finger moves), a one-finger pan drags with the left
// button held, tap-then-press-and-move drags too, a two-finger tap right-clicks, a pinch
// sends scale steps and a three-finger vertical drag turns the wheel. Mouse presses only
// record that the last pointer was a mouse.
#pragma once
#include <QHash>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <optional>

#include "session/gestures.h"

class QWidget;

namespace kestrune {

class InputModel;

class RawTouchGestureDetectorRegion : public QObject {
  Q_OBJECT
 public:
  struct Env {
    std::function<bool(QPointF local)> isInRemoteRect;
    // Moves the remote cursor to a point of the view; true when the move was sent.
    std::function<bool(QPointF local)> moveCursor;
    std::function<bool(QPointF local)> shouldBlock;
    // A one-finger pan step (the cursor model's touch pan), and the other windows'
    // geometry fetched at the pan's start and forgotten at its end.
    std::function<void(QPointF delta, QPointF local)> updatePan;
    std::function<void()> trySetRemoteWindowCoords;
    std::function<void()> clearRemoteWindowCoords;
    std::function<bool()> isPeerAndroid;
    std::function<bool()> touchMode;
    std::function<bool()> cursorBlocked;
    std::function<qint64()> nowMs;
    bool isCamera = false;
  };
  static constexpr int kLongPressMoveBackMs = 500;

  RawTouchGestureDetectorRegion(InputModel* input, Env env, QObject* parent = nullptr);

  // Feeds the region from a widget's touch, tablet and mouse events (the widget accepts touch).
  void watch(QWidget* view);
  void handle(const GesturePointerEvent& e) { detector_.handle(e); }
  RawGestureDetector& detector() { return detector_; }
  // Nothing of a gesture is still to come.
  bool idle() const { return detector_.idle() && !settle_.isActive(); }
  CustomTouchGestureRecognizer* customTouch() const { return custom_; }

  // State.
  std::optional<PointerDeviceKind> lastDeviceKind;
  std::optional<GestureDetails> lastTapDownDetails;
  QPointF lastDownPosition, longPressDownPosition, doubleFingerTapDownPosition;
  qint64 lastTouchDownMillis = 0;
  bool panStarted = false;
  double lastTouchScale = 1.0;
  double threeFingerScrollSum = 0;

  bool isNotTouchBasedDevice() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void setKind(const GestureDetails& d) {
    if (d.kind) lastDeviceKind = d.kind;
  }
  bool inside(QPointF p) const { return env_.isInRemoteRect && env_.isInRemoteRect(p); }
  bool moveCursor(QPointF p) const { return env_.moveCursor && env_.moveCursor(p); }
  bool blocked(QPointF p) const { return env_.shouldBlock && env_.shouldBlock(p); }
  bool relativeMode() const;
  void install();
  void leftUp();
  void afterLastFingerUp();
  GesturePointerEvent pointerOf(GesturePointerEvent::Type t, int id, PointerDeviceKind kind, int buttons,
                                QPointF local);

  QPointer<InputModel> input_;
  Env env_;
  RawGestureDetector detector_;
  CustomTouchGestureRecognizer* custom_ = nullptr;
  QPointer<QWidget> view_;
  // Touch point ids of the platform to our own (a new one for every contact).
  QHash<int, int> touchIds_;
  QHash<int, QPointF> lastLocal_;
  int nextPointer_ = 1;
  int mousePointer_ = 0;
  int penPointer_ = 0;
  bool holdDragging_ = false;
  bool heldLeft_ = false;  // the Android long-press path pressed the left button
  QPointF lastPressPosition_;
  QTimer settle_;
};

}  // namespace kestrune
