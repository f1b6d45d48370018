// Finger gestures on the remote image as mouse input: a tap clicks, a long press
// right-clicks, a one-finger pan drags with the left button held (also after a tap:
// tap, then press and drag), a two-finger tap right-clicks, a pinch sends scale steps and
// a three-finger vertical drag turns the wheel.
#pragma once
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QTimer>
#include <functional>

namespace kestrune {

class InputModel;

enum class GestureState { none, oneFingerPan, twoFingerScale, threeFingerVerticalDrag };
QString gestureStateName(GestureState s);

class TouchGestureRegion : public QObject {
  Q_OBJECT
 public:
  struct Env {
    // Moves the remote cursor to a point of the view; true when the move was sent.
    std::function<bool(QPointF local)> moveCursor;
    std::function<bool(QPointF local)> isInRemoteRect;
    std::function<bool()> isPeerAndroid;
    bool isCamera = false;
  };
  static constexpr int kSlop = 18;
  static constexpr int kLongPressMs = 500;
  static constexpr int kDoubleFingerTapMs = 300;
  static constexpr int kDebounceMs = 200;

  TouchGestureRegion(InputModel* input, Env env, QObject* parent = nullptr);

  // Raw touch points of the view, in its logical pixels.
  void touchDown(int id, QPointF pos);
  void touchMove(int id, QPointF pos);
  void touchUp(int id);
  void touchCancel();
  // Feeds the region from a widget's touch events (the widget accepts touch).
  void watch(QWidget* view);

  GestureState state() const { return state_; }
  double lastTouchScale() const { return lastTouchScale_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Finger {
    QPointF down, last;
  };
  QPointF focal() const;
  double spread() const;
  void onLongPress();
  void startPan();
  void enterState(GestureState s);
  void endGesture();

  QPointer<InputModel> input_;
  Env env_;
  QHash<int, Finger> fingers_;
  int maxFingers_ = 0;
  bool moved_ = false;
  bool longPressed_ = false;
  bool panStarted_ = false;
  bool scaled_ = false;
  QPointF tapDownPos_;
  QElapsedTimer sinceFirstDown_;
  QTimer longPress_;
  QElapsedTimer sinceEnd_;
  GestureState state_ = GestureState::none;
  double baseSpread_ = 0;
  double lastTouchScale_ = 1.0;
  double threeFingerScrollSum_ = 0;
  QPointF lastFocal_;
};

}  // namespace kestrune
