// Touch gesture recognizers of our own, competing in the pointer arena of gesture_arena.h:
// the standard tap, double-tap, long-press and scale recognizers, and three recognizers of
// the remote view: hold-tap-move, two-finger tap and a scale recognizer split into
// one-finger pan, two-finger scale and three-finger vertical drag.
#pragma once
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QSet>
#include <QTimer>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "session/gesture_arena.h"

namespace kestrune {

// Details handed to callbacks.
struct GestureDetails {
  QPointF globalPosition, localPosition, delta;
  std::optional<PointerDeviceKind> kind;
  double scale = 1.0;
  int pointerCount = 0;
};

class GestureRecognizer : public QObject, public GestureArenaMember {
  Q_OBJECT
 public:
  GestureRecognizer(GestureBinding& binding, QObject* parent = nullptr) : QObject(parent), b_(binding) {}
  // Whether this recognizer takes part in the pointer's gesture.
  virtual bool isPointerAllowed(const GesturePointerEvent& e) { return e.buttons != 0 || e.kind != PointerDeviceKind::mouse; }
  virtual void addAllowedPointer(const GesturePointerEvent& e) = 0;
  virtual void dispose() {}
  // A timer of the recognizer is still running.
  virtual bool busy() const { return false; }

 protected:
  // A single-shot timer of `ms` whose timeout runs `then`, after which the arena settles what
  // that decided.
  void setTimeout(QTimer& timer, int ms, std::function<void()> then);
  GestureBinding& b_;
};

// Tracks a sequence of pointers with an arena entry each.
class OneSequenceGestureRecognizer : public GestureRecognizer {
  Q_OBJECT
 public:
  using GestureRecognizer::GestureRecognizer;
  void acceptGesture(int) override {}
  void rejectGesture(int) override {}
  void dispose() override;

 protected:
  virtual void handleEvent(const GesturePointerEvent& e) = 0;
  virtual void didStopTrackingLastPointer(int pointer) = 0;
  virtual void resolve(GestureDisposition d);
  void resolvePointer(int pointer, GestureDisposition d);
  void startTrackingPointer(int pointer);
  void stopTrackingPointer(int pointer);
  void stopTrackingIfPointerNoLongerDown(const GesturePointerEvent& e);
  QHash<int, std::shared_ptr<GestureArenaEntry>> entries_;
  QSet<int> tracked_;
};

// Follows one primary pointer, with a deadline and slops before and after acceptance.
class PrimaryPointerGestureRecognizer : public OneSequenceGestureRecognizer {
  Q_OBJECT
 public:
  enum class State { ready, possible, defunct };
  PrimaryPointerGestureRecognizer(GestureBinding& b, int deadlineMs, std::optional<double> postAcceptSlop,
                                  QObject* parent = nullptr);
  void addAllowedPointer(const GesturePointerEvent& e) override;
  void acceptGesture(int pointer) override;
  void rejectGesture(int pointer) override;
  State state() const { return state_; }
  bool busy() const override { return deadline_.isActive(); }

 protected:
  void handleEvent(const GesturePointerEvent& e) override;
  void didStopTrackingLastPointer(int pointer) override;
  virtual void handlePrimaryPointer(const GesturePointerEvent& e) = 0;
  virtual void didExceedDeadline() {}
  int primaryPointer_ = -1;
  bool primaryDown_ = false;
  QPointF initialPosition_;
  bool gestureAccepted_ = false;

 private:
  State state_ = State::ready;
  std::optional<double> postAcceptSlop_;
  QTimer deadline_;
};

class TapGestureRecognizer : public PrimaryPointerGestureRecognizer {
  Q_OBJECT
 public:
  static constexpr int kPressTimeoutMs = 100;
  explicit TapGestureRecognizer(GestureBinding& b, QObject* parent = nullptr);
  std::function<void(const GestureDetails&)> onTapDown, onTapUp;
  std::function<void()> onTap, onTapCancel;
  bool isPointerAllowed(const GesturePointerEvent& e) override;
  void addAllowedPointer(const GesturePointerEvent& e) override;
  void acceptGesture(int pointer) override;
  void rejectGesture(int pointer) override;

 protected:
  void handlePrimaryPointer(const GesturePointerEvent& e) override;
  void didExceedDeadline() override { checkDown(); }
  void resolve(GestureDisposition d) override;

 private:
  void checkDown();
  void checkUp();
  void checkCancel();
  void reset();
  std::optional<GesturePointerEvent> down_, up_;
  bool sentTapDown_ = false, wonArena_ = false;
};

class LongPressGestureRecognizer : public PrimaryPointerGestureRecognizer {
  Q_OBJECT
 public:
  static constexpr int kLongPressMs = 500;
  explicit LongPressGestureRecognizer(GestureBinding& b, QObject* parent = nullptr);
  std::function<void(const GestureDetails&)> onLongPressDown, onLongPressMoveUpdate;
  std::function<void()> onLongPress, onLongPressUp;
  bool isPointerAllowed(const GesturePointerEvent& e) override;
  void addAllowedPointer(const GesturePointerEvent& e) override;
  void acceptGesture(int) override {}  // only its deadline accepts

 protected:
  void handlePrimaryPointer(const GesturePointerEvent& e) override;
  void didExceedDeadline() override;

 private:
  bool accepted_ = false;
};

// A tracked press of the tap-sequence recognizers.
struct TapTracker {
  int pointer = 0;
  std::shared_ptr<GestureArenaEntry> entry;
  QPointF downPosition;
  int downButtons = 0;
  std::optional<PointerDeviceKind> kind;
  QElapsedTimer minTime;  // the 40 ms countdown
  bool tracking = false;
  static constexpr int kMinTimeMs = 40;
  bool isWithinGlobalTolerance(const GesturePointerEvent& e, double tolerance) const;
  bool hasElapsedMinTime() const { return minTime.elapsed() >= kMinTimeMs; }
  bool hasSameButton(const GesturePointerEvent& e) const { return e.buttons == downButtons; }
};

// The recognizers of tap sequences: each press is tracked on its own until it is handled.
class TapSequenceRecognizer : public GestureRecognizer {
 public:
  using GestureRecognizer::GestureRecognizer;

 protected:
  virtual void handleEvent(const GesturePointerEvent& e) = 0;
  virtual void reject(std::shared_ptr<TapTracker> t) = 0;
  // Follows the press with a tracker of its own, its events going to handleEvent.
  std::shared_ptr<TapTracker> track(const GesturePointerEvent& e);
  void stopTracking(TapTracker& t);
  // Rejects every press still tracked.
  void rejectTracked();
  // Rejects a tap kept for the sequence and gives its pointer back; t is empty after.
  void dropTap(std::shared_ptr<TapTracker>& t);
  // Rejects the press of `pointer`: a tracked one, or else the kept first tap.
  void rejectPointer(int pointer, const std::shared_ptr<TapTracker>& firstTap);
  QHash<int, std::shared_ptr<TapTracker>> trackers_;
};

class DoubleTapGestureRecognizer : public TapSequenceRecognizer {
  Q_OBJECT
 public:
  static constexpr int kTimeoutMs = 300;
  static constexpr double kSlop = 100;
  explicit DoubleTapGestureRecognizer(GestureBinding& b, QObject* parent = nullptr);
  std::function<void(const GestureDetails&)> onDoubleTapDown;
  std::function<void()> onDoubleTap;
  bool isPointerAllowed(const GesturePointerEvent& e) override;
  void addAllowedPointer(const GesturePointerEvent& e) override;
  void acceptGesture(int) override {}
  void rejectGesture(int pointer) override;
  void dispose() override { reset(); }
  bool busy() const override { return timer_.isActive(); }

 private:
  void trackTap(const GesturePointerEvent& e);
  void handleEvent(const GesturePointerEvent& e) override;
  void registerFirstTap(std::shared_ptr<TapTracker> t);
  void registerSecondTap(std::shared_ptr<TapTracker> t);
  void reject(std::shared_ptr<TapTracker> t) override;
  void reset();
  std::shared_ptr<TapTracker> firstTap_;
  QTimer timer_;
};

// A tap followed within 300 ms by a second press that is held and moved.
class HoldTapMoveGestureRecognizer : public TapSequenceRecognizer {
  Q_OBJECT
 public:
  static constexpr int kTimeoutMs = 300;
  explicit HoldTapMoveGestureRecognizer(GestureBinding& b, QObject* parent = nullptr);
  std::function<void(const GestureDetails&)> onHoldDragStart, onHoldDragUpdate, onHoldDragEnd;
  bool isPointerAllowed(const GesturePointerEvent& e) override;
  void addAllowedPointer(const GesturePointerEvent& e) override;
  void acceptGesture(int) override {}
  void rejectGesture(int pointer) override;
  void dispose() override { reset(); }
  bool busy() const override { return firstTapUpTimer_.isActive() || secondTapDownTimer_.isActive(); }

 private:
  void trackTap(const GesturePointerEvent& e);
  void handleEvent(const GesturePointerEvent& e) override;
  void registerFirstTap(std::shared_ptr<TapTracker> t);
  void registerSecondTap(std::shared_ptr<TapTracker> t);
  void resolve();
  void reject(std::shared_ptr<TapTracker> t) override;
  void reset();
  std::shared_ptr<TapTracker> firstTap_, secondTap_;
  QTimer firstTapUpTimer_, secondTapDownTimer_;
  bool resolved_ = false;
  std::optional<GesturePointerEvent> lastDown_;
};

// Two fingers that touch and lift within 300 ms of the first touch.
class DoubleFinerTapGestureRecognizer : public TapSequenceRecognizer {
  Q_OBJECT
 public:
  static constexpr int kTimeoutMs = 300;
  explicit DoubleFinerTapGestureRecognizer(GestureBinding& b, QObject* parent = nullptr);
  std::function<void(const GestureDetails&)> onDoubleFinerTapDown, onDoubleFinerTap;
  bool isPointerAllowed(const GesturePointerEvent& e) override;
  void addAllowedPointer(const GesturePointerEvent& e) override;
  void acceptGesture(int) override {}
  void rejectGesture(int pointer) override;
  void dispose() override { reset(); }
  bool busy() const override { return firstDownTimer_.isActive(); }

 private:
  void handleEvent(const GesturePointerEvent& e) override;
  void timeoutCheck();
  void resolve();
  void reset();
  void reject(std::shared_ptr<TapTracker> t) override;
  bool firstDownSeen_ = false;
  std::optional<GesturePointerEvent> firstDown_;
  QTimer firstDownTimer_;
  QSet<int> upPointers_;
};

// The standard scale recognizer: focal point, span and pointer count for every movement,
// restarting (end, then updates again) when fingers are added or lifted.
class ScaleGestureRecognizer : public OneSequenceGestureRecognizer {
  Q_OBJECT
 public:
  static constexpr double kScaleSlop = 18, kPanSlop = 36;
  using OneSequenceGestureRecognizer::OneSequenceGestureRecognizer;
  std::function<void(const GestureDetails&)> onStart, onUpdate, onEnd;
  void addAllowedPointer(const GesturePointerEvent& e) override;
  void acceptGesture(int pointer) override;
  void rejectGesture(int pointer) override;

 protected:
  void handleEvent(const GesturePointerEvent& e) override;
  void didStopTrackingLastPointer(int pointer) override;

 private:
  enum class State { ready, possible, accepted, started };
  void update();
  bool reconfigure();
  void advance(bool shouldStartIfAccepted, const GesturePointerEvent& e);
  double scaleFactor() const { return initialSpan_ > 0 ? currentSpan_ / initialSpan_ : 1.0; }
  State state_ = State::ready;
  std::map<int, std::pair<QPointF, QPointF>> locations_;  // global, local
  std::vector<int> queue_;
  QPointF initialFocal_, currentFocal_, previousFocal_, localFocal_;
  double initialSpan_ = 0, currentSpan_ = 0;
  PointerDeviceKind lastKind_ = PointerDeviceKind::touch;
};

enum class GestureState { none, oneFingerPan, twoFingerScale, threeFingerVerticalDrag };
QString gestureStateName(GestureState s);

class CustomTouchGestureRecognizer : public ScaleGestureRecognizer {
  Q_OBJECT
 public:
  static constexpr int kDebounceMs = 200;
  explicit CustomTouchGestureRecognizer(GestureBinding& b, QObject* parent = nullptr);
  std::function<void(const GestureDetails&)> onOneFingerPanStart, onOneFingerPanUpdate, onOneFingerPanEnd;
  std::function<void()> onOneFingerPanCancel;
  std::function<void(const GestureDetails&)> onTwoFingerScaleStart, onTwoFingerScaleUpdate, onTwoFingerScaleEnd;
  std::function<void(const GestureDetails&)> onThreeFingerVerticalDragUpdate;
  GestureState state() const { return state_; }
  void rejectGesture(int pointer) override;
  void dispose() override;
  bool busy() const override { return stateTimer_.isActive(); }

 private:
  void onUpdate_(const GestureDetails& d);
  void onEnd_(const GestureDetails& d);
  void startState(GestureState s, const GestureDetails& d);
  GestureState state_ = GestureState::none;
  QTimer stateTimer_;
  std::function<void()> stateTimerFn_;
};

// Feeds the recognizers in order and runs the arena around each event.
class RawGestureDetector : public QObject {
  Q_OBJECT
 public:
  explicit RawGestureDetector(QObject* parent = nullptr) : QObject(parent) {}
  ~RawGestureDetector() override;
  GestureBinding& binding() { return binding_; }
  void add(GestureRecognizer* r) { recognizers_.append(r); }
  void handle(const GesturePointerEvent& e);
  // No pointer is down or waited for, and no recognizer waits for a timer.
  bool idle() const;

 private:
  GestureBinding binding_;
  QList<GestureRecognizer*> recognizers_;
};

}  // namespace kestrune
