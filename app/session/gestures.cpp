/*
 * Recognizes taps, long presses, double taps, tap-and-drag, two-finger taps and multi-finger
 * movement from one stream of pointer events. RawGestureDetector::handle offers each down to the
 * recognizers, which join the pointer's arena and register a route; it then routes the event and
 * closes or sweeps the arena. A recognizer claims or gives up a pointer through its arena entry,
 * and the arena answers with acceptGesture or rejectGesture, often in the middle of the
 * recognizer's own call. State is therefore usually cleared or moved aside before an entry is
 * resolved. Timers decide what no event does, such as a second tap that fails to come.
 */
#include "session/gestures.h"

#include <QDebug>
#include <QLoggingCategory>
#include <algorithm>
#include <cmath>

// The recognizers' trace (a line for every press) is off unless asked for with
// QT_LOGGING_RULES="kestrune.gesture.debug=true".
Q_LOGGING_CATEGORY(lcGesture, "kestrune.gesture", QtInfoMsg)

namespace kestrune {

namespace {
// In the global logical pixels of the event positions. A distance of exactly 18 still counts as
// holding still.
constexpr double kTouchSlop = 18;
double dist(QPointF a, QPointF b) { return std::hypot(a.x() - b.x(), a.y() - b.y()); }
}  // namespace

QString gestureStateName(GestureState s) {
  switch (s) {
    case GestureState::none: return "GestureState.none";
    case GestureState::oneFingerPan: return "GestureState.oneFingerPan";
    case GestureState::twoFingerScale: return "GestureState.twoFingerScale";
    case GestureState::threeFingerVerticalDrag: return "GestureState.threeFingerVerticalDrag";
  }
  return {};
}

// One sequence

void GestureRecognizer::setTimeout(QTimer& timer, int ms, std::function<void()> then) {
  timer.setSingleShot(true);
  timer.setInterval(ms);
  // Each call adds another connection, so a timer is set up once, in a constructor, and only
  // started and stopped afterwards.
  connect(&timer, &QTimer::timeout, this, [this, then = std::move(then)] {
    then();
    // A timer fires outside RawGestureDetector::handle, so default wins queued by the callback
    // would otherwise wait for the next pointer event.
    b_.arena.flush();
  });
}

// Gives up the open entries first, then the routes, and last any arena place whose entry is no
// longer kept. didStopTrackingLastPointer is not called on this way out.
void OneSequenceGestureRecognizer::dispose() {
  resolve(GestureDisposition::rejected);
  for (int p : tracked_) b_.router.remove(p, this);
  tracked_.clear();
  b_.arena.forget(this);
}

// Decides all pointers held by this recognizer at once. The entries are copied and cleared first
// because the arena calls back at once, and a nested resolve must find nothing left to do.
void OneSequenceGestureRecognizer::resolve(GestureDisposition d) {
  const auto list = entries_.values();
  entries_.clear();
  for (const auto& e : list) e->resolve(d);
}

// Decides a single pointer and leaves the others open; a pointer without an entry is ignored.
void OneSequenceGestureRecognizer::resolvePointer(int pointer, GestureDisposition d) {
  auto e = entries_.take(pointer);
  if (e) e->resolve(d);
}

// Sets up both halves: the route brings the events, the arena entry the right to claim them.
// stopTrackingPointer ends only the route, so the outcome can still arrive after the finger has
// lifted.
void OneSequenceGestureRecognizer::startTrackingPointer(int pointer) {
  b_.router.add(pointer, this, [this](const GesturePointerEvent& e) { handleEvent(e); });
  tracked_.insert(pointer);
  entries_.insert(pointer, b_.arena.add(pointer, this));
}

void OneSequenceGestureRecognizer::stopTrackingPointer(int pointer) {
  // Makes repeated calls harmless, and didStopTrackingLastPointer runs once when the set becomes
  // empty.
  if (!tracked_.contains(pointer)) return;
  b_.router.remove(pointer, this);
  tracked_.remove(pointer);
  if (tracked_.isEmpty()) didStopTrackingLastPointer(pointer);
}

void OneSequenceGestureRecognizer::stopTrackingIfPointerNoLongerDown(const GesturePointerEvent& e) {
  if (e.type == GesturePointerEvent::Type::up || e.type == GesturePointerEvent::Type::cancel)
    stopTrackingPointer(e.pointer);
}

// Primary pointer

PrimaryPointerGestureRecognizer::PrimaryPointerGestureRecognizer(GestureBinding& b, int deadlineMs,
                                                                 std::optional<double> postAcceptSlop, QObject* parent)
    : OneSequenceGestureRecognizer(b, parent), postAcceptSlop_(postAcceptSlop) {
  setTimeout(deadline_, deadlineMs, [this] { didExceedDeadline(); });
}

void PrimaryPointerGestureRecognizer::addAllowedPointer(const GesturePointerEvent& e) {
  startTrackingPointer(e.pointer);
  // Only the first pointer becomes the primary one. Later ones are tracked too, which keeps the
  // state from returning to ready until all of them are gone.
  if (state_ == State::ready) {
    state_ = State::possible;
    primaryPointer_ = e.pointer;
    primaryDown_ = true;
    initialPosition_ = e.position;
    gestureAccepted_ = false;
    deadline_.start();
  }
}

void PrimaryPointerGestureRecognizer::handleEvent(const GesturePointerEvent& e) {
  // Kept up to date in every state, since the subclasses use it to tell a second finger from a new
  // press.
  if (e.pointer == primaryPointer_)
    primaryDown_ = e.type != GesturePointerEvent::Type::up && e.type != GesturePointerEvent::Type::cancel;
  if (state_ == State::possible && e.pointer == primaryPointer_) {
    const double d = dist(e.position, initialPosition_);
    // Before acceptance the limit is 18: from (100, 100) to (110, 115) is about 18.03 and fails,
    // to (112, 112) is about 16.97 and passes. After acceptance postAcceptSlop_ applies, and
    // without one the finger may go any distance.
    const bool pre = !gestureAccepted_ && d > kTouchSlop;
    const bool post = gestureAccepted_ && postAcceptSlop_ && d > *postAcceptSlop_;
    if (e.type == GesturePointerEvent::Type::move && (pre || post)) {
      // Rejecting comes first so that the pointer is given up as a loss; ending its tracking may
      // then set the state back to ready.
      resolve(GestureDisposition::rejected);
      stopTrackingPointer(primaryPointer_);
    } else {
      handlePrimaryPointer(e);
    }
  }
  stopTrackingIfPointerNoLongerDown(e);
}

// Winning stops the deadline, whose only purpose is to decide a press that is still open.
void PrimaryPointerGestureRecognizer::acceptGesture(int pointer) {
  if (pointer != primaryPointer_) return;
  deadline_.stop();
  gestureAccepted_ = true;
}

void PrimaryPointerGestureRecognizer::rejectGesture(int pointer) {
  if (pointer == primaryPointer_ && state_ == State::possible) {
    deadline_.stop();
    // A lost primary pointer is ignored from here on, even while its finger stays down, because
    // handleEvent acts only in the possible state.
    state_ = State::defunct;
  }
}

// Runs when the last tracked finger is gone, and only then can a new press become primary.
void PrimaryPointerGestureRecognizer::didStopTrackingLastPointer(int) {
  deadline_.stop();
  state_ = State::ready;
}

// Tap

TapGestureRecognizer::TapGestureRecognizer(GestureBinding& b, QObject* parent)
    : PrimaryPointerGestureRecognizer(b, kPressTimeoutMs, kTouchSlop, parent) {}

bool TapGestureRecognizer::isPointerAllowed(const GesturePointerEvent& e) {
  return e.buttons == 1 && (onTapDown || onTapUp || onTap);
}

void TapGestureRecognizer::addAllowedPointer(const GesturePointerEvent& e) {
  // A second finger while the first is down makes it no tap (it is a two-finger gesture).
  if (state() == State::possible && primaryDown_ && e.pointer != primaryPointer_) {
    resolve(GestureDisposition::rejected);
    return;
  }
  if (state() == State::ready) {
    // The previous tap may have lifted while its arena was held and still undecided. Its leftovers
    // are dropped so that they do not mix with the new press.
    if (down_ && !wonArena_) reset();
    down_ = e;
  }
  if (down_) PrimaryPointerGestureRecognizer::addAllowedPointer(e);
}

void TapGestureRecognizer::handlePrimaryPointer(const GesturePointerEvent& e) {
  switch (e.type) {
    case GesturePointerEvent::Type::up:
      // The up is only stored; checkUp reports it now if the arena is already won, or later from
      // acceptGesture.
      up_ = e;
      checkUp();
      break;
    case GesturePointerEvent::Type::cancel:
      resolve(GestureDisposition::rejected);
      if (sentTapDown_) checkCancel();
      reset();
      break;
    case GesturePointerEvent::Type::move:
      // A change of buttons in the middle of a press means it is no longer the same tap.
      if (down_ && e.buttons != down_->buttons) {
        resolve(GestureDisposition::rejected);
        stopTrackingPointer(primaryPointer_);
      }
      break;
    default:
      break;
  }
}

void TapGestureRecognizer::resolve(GestureDisposition d) {
  // Once the tap has won, its arena is gone and no rejectGesture will come, so the cancel has to
  // be reported here.
  if (wonArena_ && d == GestureDisposition::rejected) {
    if (sentTapDown_) checkCancel();
    reset();
  }
  PrimaryPointerGestureRecognizer::resolve(d);
}

void TapGestureRecognizer::acceptGesture(int pointer) {
  PrimaryPointerGestureRecognizer::acceptGesture(pointer);
  if (pointer != primaryPointer_) return;
  // The order gives the callbacks their sequence. If the finger lifted before the win, as with a
  // quick tap in a held arena, down, up and tap are all reported here, one after the other.
  checkDown();
  wonArena_ = true;
  checkUp();
}

void TapGestureRecognizer::rejectGesture(int pointer) {
  PrimaryPointerGestureRecognizer::rejectGesture(pointer);
  if (pointer != primaryPointer_) return;
  if (sentTapDown_) checkCancel();
  reset();
}

void TapGestureRecognizer::checkDown() {
  // At most one down is reported per tap, and sentTapDown_ also tells the other methods whether a
  // cancel is due.
  if (sentTapDown_ || !down_) return;
  sentTapDown_ = true;
  if (onTapDown) onTapDown(GestureDetails{down_->position, down_->localPosition, {}, down_->kind});
}

// Needs both the win and the up, in whichever order they come; the caller that completes the pair
// triggers the report.
void TapGestureRecognizer::checkUp() {
  if (!wonArena_ || !up_) return;
  const auto up = *up_;
  // Copied and reset before the callbacks, so that a callback which leads to a new press starts
  // from a clear state.
  reset();
  if (onTapUp) onTapUp(GestureDetails{up.position, up.localPosition, {}, up.kind});
  if (onTap) onTap();
}

void TapGestureRecognizer::checkCancel() {
  if (onTapCancel) onTapCancel();
}

void TapGestureRecognizer::reset() {
  sentTapDown_ = wonArena_ = false;
  up_.reset();
  down_.reset();
}

// Long press

LongPressGestureRecognizer::LongPressGestureRecognizer(GestureBinding& b, QObject* parent)
    : PrimaryPointerGestureRecognizer(b, kLongPressMs, std::nullopt, parent) {}

bool LongPressGestureRecognizer::isPointerAllowed(const GesturePointerEvent& e) {
  return e.buttons == 1 && (onLongPressDown || onLongPress || onLongPressMoveUpdate || onLongPressUp);
}

void LongPressGestureRecognizer::addAllowedPointer(const GesturePointerEvent& e) {
  // Two fingers held still are no long press of one.
  if (state() == State::possible && primaryDown_ && e.pointer != primaryPointer_) {
    // Once the long press has been accepted a further finger does not end it; in both cases that
    // finger is not tracked here.
    if (!accepted_) resolve(GestureDisposition::rejected);
    return;
  }
  PrimaryPointerGestureRecognizer::addAllowedPointer(e);
}

// The finger has stayed down and still for the whole deadline. Claiming the arena first means
// rivals have been rejected before onLongPress acts.
void LongPressGestureRecognizer::didExceedDeadline() {
  resolve(GestureDisposition::accepted);
  accepted_ = true;
  // Marks the press as accepted in the base class, which lifts the 18 limit; otherwise the first
  // longer move would reject the long press.
  PrimaryPointerGestureRecognizer::acceptGesture(primaryPointer_);
  if (onLongPress) onLongPress();
}

void LongPressGestureRecognizer::handlePrimaryPointer(const GesturePointerEvent& e) {
  switch (e.type) {
    // Reported before the arena is decided, so whoever handles it must cope with a long press that
    // never follows.
    case GesturePointerEvent::Type::down:
      accepted_ = false;
      if (onLongPressDown) onLongPressDown(GestureDetails{e.position, e.localPosition, {}, e.kind});
      break;
    case GesturePointerEvent::Type::move:
      if (accepted_ && onLongPressMoveUpdate)
        onLongPressMoveUpdate(GestureDetails{e.position, e.localPosition, e.delta, e.kind});
      break;
    case GesturePointerEvent::Type::up:
      if (accepted_) {
        accepted_ = false;
        if (onLongPressUp) onLongPressUp();
      } else {
        // Lifted before the deadline, so this recognizer leaves the arena to the others.
        resolve(GestureDisposition::rejected);
      }
      break;
    case GesturePointerEvent::Type::cancel:
      accepted_ = false;
      resolve(GestureDisposition::rejected);
      break;
  }
}

// Tap tracker

bool TapTracker::isWithinGlobalTolerance(const GesturePointerEvent& e, double tolerance) const {
  return dist(e.position, downPosition) <= tolerance;
}

// Joins the arena and registers the route for one press. The minTime clock starts here, at the
// press, and is what later tells a real second tap from a bounce.
std::shared_ptr<TapTracker> TapSequenceRecognizer::track(const GesturePointerEvent& e) {
  auto t = std::make_shared<TapTracker>();
  t->pointer = e.pointer;
  t->entry = b_.arena.add(e.pointer, this);
  t->downPosition = e.position;
  t->downButtons = e.buttons;
  t->kind = e.kind;
  t->minTime.start();
  trackers_.insert(e.pointer, t);
  t->tracking = true;
  b_.router.add(e.pointer, this, [this](const GesturePointerEvent& ev) { handleEvent(ev); });
  return t;
}

// Ends only the events. The arena entry stays usable, which lets a finished first tap be claimed
// or rejected later.
void TapSequenceRecognizer::stopTracking(TapTracker& t) {
  if (!t.tracking) return;
  b_.router.remove(t.pointer, this);
  t.tracking = false;
}

void TapSequenceRecognizer::rejectTracked() {
  // Works on a copy because reject takes trackers out of the map.
  const auto list = trackers_.values();
  for (const auto& t : list) reject(t);
}

void TapSequenceRecognizer::dropTap(std::shared_ptr<TapTracker>& t) {
  if (!t) return;
  // Set to null before rejecting: reject can call reset, which comes back here and must find
  // nothing.
  const auto kept = std::exchange(t, nullptr);
  reject(kept);
  // Lifts the hold placed when the tap was registered. If the finger's up was already swept, the
  // sweep now runs and another member can win.
  b_.arena.release(kept->pointer);
}

void TapSequenceRecognizer::rejectPointer(int pointer, const std::shared_ptr<TapTracker>& firstTap) {
  auto t = trackers_.value(pointer);
  // A completed first tap has left trackers_, so it has to be looked for separately.
  if (!t && firstTap && firstTap->pointer == pointer) t = firstTap;
  if (t) reject(t);
}

// Double tap

DoubleTapGestureRecognizer::DoubleTapGestureRecognizer(GestureBinding& b, QObject* parent)
    : TapSequenceRecognizer(b, parent) {
  // No second press came in time, so the first tap is given up and released to other members.
  setTimeout(timer_, kTimeoutMs, [this] { reset(); });
}

bool DoubleTapGestureRecognizer::isPointerAllowed(const GesturePointerEvent& e) {
  if (!firstTap_) return e.buttons == 1 && (onDoubleTapDown || onDoubleTap);
  // While a first tap waits, any press is let in, because addAllowedPointer has to compare it with
  // that tap.
  return true;
}

void DoubleTapGestureRecognizer::addAllowedPointer(const GesturePointerEvent& e) {
  if (firstTap_) {
    // A press too far away is ignored and the first tap goes on waiting.
    if (!firstTap_->isWithinGlobalTolerance(e, kSlop)) return;
    if (!firstTap_->hasElapsedMinTime() || !firstTap_->hasSameButton(e)) {
      // Too early or with another button, this press cannot complete the pair, so it starts a new
      // one as the first tap.
      reset();
      return trackTap(e);
    }
    if (onDoubleTapDown) onDoubleTapDown(GestureDetails{e.position, e.localPosition, {}, e.kind});
  }
  trackTap(e);
}

void DoubleTapGestureRecognizer::trackTap(const GesturePointerEvent& e) {
  // The timer limits only the gap between the taps, so it stops as soon as a press arrives.
  timer_.stop();
  track(e);
}

void DoubleTapGestureRecognizer::handleEvent(const GesturePointerEvent& e) {
  auto t = trackers_.value(e.pointer);
  if (!t) return;
  switch (e.type) {
    case GesturePointerEvent::Type::up:
      // A tap counts at its up; the presence of firstTap_ decides whether it opens or completes
      // the pair.
      if (!firstTap_)
        registerFirstTap(t);
      else
        registerSecondTap(t);
      break;
    case GesturePointerEvent::Type::move:
      if (!t->isWithinGlobalTolerance(e, kTouchSlop)) reject(t);
      break;
    case GesturePointerEvent::Type::cancel: reject(t); break;
    default: break;
  }
}

void DoubleTapGestureRecognizer::registerFirstTap(std::shared_ptr<TapTracker> t) {
  timer_.start();
  // Routing runs before the detector's sweep for the same up, so the hold arrives in time to keep
  // a plain tap from winning at once.
  b_.arena.hold(t->pointer);
  stopTracking(*t);
  // Removed before rejectTracked, which would otherwise reject this tap along with stray ones.
  // firstTap_ is set last, so those rejections do not trigger a reset.
  trackers_.remove(t->pointer);
  rejectTracked();
  firstTap_ = t;
}

void DoubleTapGestureRecognizer::registerSecondTap(std::shared_ptr<TapTracker> t) {
  // Claims both presses, so rivals lose the first tap as well as the second and no single tap is
  // reported beside the double one.
  firstTap_->entry->resolve(GestureDisposition::accepted);
  t->entry->resolve(GestureDisposition::accepted);
  stopTracking(*t);
  // Taken out of the map so that the closing reset has only the first tap left to drop, whose
  // arena is already decided.
  trackers_.remove(t->pointer);
  if (onDoubleTap) onDoubleTap();
  reset();
}

void DoubleTapGestureRecognizer::reject(std::shared_ptr<TapTracker> t) {
  // Removed first, since resolving calls rejectGesture, which looks the pointer up in this map.
  trackers_.remove(t->pointer);
  t->entry->resolve(GestureDisposition::rejected);
  stopTracking(*t);
  // Losing the first tap ends the attempt. Losing another press ends it only when none is left
  // that could still become the second tap.
  if (firstTap_) {
    if (t == firstTap_)
      reset();
    else if (trackers_.isEmpty())
      reset();
  }
}

void DoubleTapGestureRecognizer::reset() {
  timer_.stop();
  // Dropping the first tap releases its arena, which lets a waiting plain tap be reported.
  dropTap(firstTap_);
  rejectTracked();
}

void DoubleTapGestureRecognizer::rejectGesture(int pointer) { rejectPointer(pointer, firstTap_); }

// Hold, tap, move

HoldTapMoveGestureRecognizer::HoldTapMoveGestureRecognizer(GestureBinding& b, QObject* parent)
    : TapSequenceRecognizer(b, parent) {
  // Two waits: this one for the second press to come, the next for it to be held. Running out, the
  // first abandons the gesture and the second starts the drag without any movement.
  setTimeout(firstTapUpTimer_, kTimeoutMs, [this] { reset(); });
  setTimeout(secondTapDownTimer_, kTimeoutMs, [this] { resolve(); });
}

bool HoldTapMoveGestureRecognizer::isPointerAllowed(const GesturePointerEvent& e) {
  if (!firstTap_ && (e.buttons != 1 || !(onHoldDragStart || onHoldDragUpdate || onHoldDragEnd))) return false;
  return true;
}

void HoldTapMoveGestureRecognizer::addAllowedPointer(const GesturePointerEvent& e) {
  if (firstTap_) {
    // Allows 100 between the two presses, far more than the 18 a finger may move within one press.
    if (!firstTap_->isWithinGlobalTolerance(e, 100)) return;
    // Unlike a press too far away, this one is still used: after the reset it is tracked as a new
    // first tap.
    if (!firstTap_->hasElapsedMinTime() || !firstTap_->hasSameButton(e)) reset();
  }
  trackTap(e);
}

void HoldTapMoveGestureRecognizer::trackTap(const GesturePointerEvent& e) {
  firstTapUpTimer_.stop();
  secondTapDownTimer_.stop();
  track(e);
  // Kept for its device kind, which onHoldDragStart passes on.
  lastDown_ = e;
}

void HoldTapMoveGestureRecognizer::handleEvent(const GesturePointerEvent& e) {
  auto t = trackers_.value(e.pointer);
  if (!t) return;
  switch (e.type) {
    case GesturePointerEvent::Type::up:
      if (!firstTap_ && !secondTap_) {
        registerFirstTap(t);
      } else if (!secondTap_) {
        // Some other finger lifts while a second press is awaited, so the attempt ends.
        reject(t);
      } else if (e.pointer == secondTap_->pointer && onHoldDragEnd) {
        // Sent for a second press that lifts even if the drag never started, so the receiver has
        // to keep track of whether it saw a start.
        onHoldDragEnd(GestureDetails{});
        secondTap_.reset();
        resolved_ = false;
      }
      break;
    case GesturePointerEvent::Type::down:
      // The detector routes a down after offering it, so the second press is tracked by now. It
      // counts at its down, not at its up, because the drag happens while it is held.
      if (firstTap_ && !secondTap_) registerSecondTap(t);
      break;
    case GesturePointerEvent::Type::move:
      if (t->isWithinGlobalTolerance(e, kTouchSlop)) break;
      if (firstTap_ && firstTap_->pointer == e.pointer) {
        reject(t);
      } else if (secondTap_ && secondTap_->pointer == e.pointer) {
        // With a second press at (50, 50), a move to (50, 60) is ignored; one to (50, 70) is 20
        // away, so start and first update are both sent for that event.
        if (!resolved_) resolve();
        if (onHoldDragUpdate) onHoldDragUpdate(GestureDetails{e.position, e.localPosition, e.delta, e.kind});
      }
      break;
    case GesturePointerEvent::Type::cancel: reject(t); break;
  }
}

void HoldTapMoveGestureRecognizer::registerFirstTap(std::shared_ptr<TapTracker> t) {
  if (!firstTapUpTimer_.isActive()) firstTapUpTimer_.start();
  // Keeps the arena open past the up until the second press or the timer decides.
  b_.arena.hold(t->pointer);
  stopTracking(*t);
  trackers_.remove(t->pointer);
  firstTap_ = t;
}

// From here the second press alone carries the gesture; the first wait ends and the time it is
// held starts to count.
void HoldTapMoveGestureRecognizer::registerSecondTap(std::shared_ptr<TapTracker> t) {
  if (firstTap_) {
    firstTapUpTimer_.stop();
    stopTracking(*firstTap_);
    firstTap_.reset();
  }
  if (!secondTapDownTimer_.isActive()) secondTapDownTimer_.start();
  // Held so that lifting this finger does not by itself settle the arena.
  b_.arena.hold(t->pointer);
  secondTap_ = t;
}

void HoldTapMoveGestureRecognizer::resolve() {
  secondTapDownTimer_.stop();
  if (firstTap_) firstTap_->entry->resolve(GestureDisposition::accepted);
  if (secondTap_) secondTap_->entry->resolve(GestureDisposition::accepted);
  // Set before the callback, and keeps later moves from sending a second start.
  resolved_ = true;
  // The details hold only the device kind, so a receiver that needs the place must remember it
  // from the press.
  if (onHoldDragStart) onHoldDragStart(GestureDetails{{}, {}, {}, lastDown_ ? std::optional(lastDown_->kind) : std::nullopt});
}

// Any rejected press ends the whole gesture here, whereas a double tap may survive losing one.
void HoldTapMoveGestureRecognizer::reject(std::shared_ptr<TapTracker> t) {
  try {
    resolved_ = false;
    trackers_.remove(t->pointer);
    t->entry->resolve(GestureDisposition::rejected);
    stopTracking(*t);
    reset();
  } catch (const std::exception& e) {
    qCDebug(lcGesture).noquote() << "Failed to _reject:" << e.what();
  }
}

// reset and reject call each other. This ends because each takes its tap or tracker out of the
// shared state before it goes on.
void HoldTapMoveGestureRecognizer::reset() {
  resolved_ = false;
  firstTapUpTimer_.stop();
  secondTapDownTimer_.stop();
  dropTap(firstTap_);
  dropTap(secondTap_);
  rejectTracked();
}

// The second press needs no special lookup, as it stays in trackers_ until it is rejected.
void HoldTapMoveGestureRecognizer::rejectGesture(int pointer) { rejectPointer(pointer, firstTap_); }

// Two-finger tap

DoubleFinerTapGestureRecognizer::DoubleFinerTapGestureRecognizer(GestureBinding& b, QObject* parent)
    : TapSequenceRecognizer(b, parent) {
  // The gesture is judged once, when this time is over, and not when the fingers lift.
  setTimeout(firstDownTimer_, kTimeoutMs, [this] { timeoutCheck(); });
}

bool DoubleFinerTapGestureRecognizer::isPointerAllowed(const GesturePointerEvent& e) {
  return e.buttons == 1 && (onDoubleFinerTapDown || onDoubleFinerTap);
}

void DoubleFinerTapGestureRecognizer::addAllowedPointer(const GesturePointerEvent& e) {
  qCDebug(lcGesture).noquote() << "addAllowedPointer";
  // The first press opens the window; later ones within it are reported as the second finger.
  if (!firstDownSeen_) {
    firstDownSeen_ = true;
    firstDown_ = e;
    if (!firstDownTimer_.isActive()) firstDownTimer_.start();
  } else if (onDoubleFinerTapDown) {
    onDoubleFinerTapDown(GestureDetails{e.position, e.localPosition, {}, e.kind});
  }
  track(e);
  // Each press is held, because a sweep at its up could otherwise hand the pointer to another
  // member before the window closes.
  b_.arena.hold(e.pointer);
}

void DoubleFinerTapGestureRecognizer::handleEvent(const GesturePointerEvent& e) {
  auto t = trackers_.value(e.pointer);
  if (!t) return;
  switch (e.type) {
    case GesturePointerEvent::Type::up:
      qCDebug(lcGesture).noquote() << "double finger tap up" << e.pointer;
      // Lifting is only counted. The tracker stays, since its entry is still needed when the
      // window closes.
      upPointers_.insert(e.pointer);
      break;
    case GesturePointerEvent::Type::move:
      // A finger that moves away loses its tracker, so its later up is not counted.
      if (!t->isWithinGlobalTolerance(e, kTouchSlop)) reject(t);
      break;
    case GesturePointerEvent::Type::cancel: reject(t); break;
    default: break;
  }
}

void DoubleFinerTapGestureRecognizer::timeoutCheck() {
  firstDownSeen_ = false;
  // Exactly two fingers must have gone down and up within the window; one or three lead to a
  // reset.
  if (upPointers_.size() == 2)
    resolve();
  else
    reset();
  upPointers_.clear();
}

void DoubleFinerTapGestureRecognizer::resolve() {
  if (onDoubleFinerTap) onDoubleFinerTap(GestureDetails{{}, {}, {}, firstDown_ ? std::optional(firstDown_->kind) : std::nullopt});
  const auto list = trackers_.values();
  // After acceptance the arenas are gone, so the rejections in the reset that follows change
  // nothing in them.
  for (const auto& t : list) t->entry->resolve(GestureDisposition::accepted);
  reset();
}

void DoubleFinerTapGestureRecognizer::reset() {
  firstDownTimer_.stop();
  rejectTracked();
}

// Gives up this one pointer only; the window and the other fingers carry on.
void DoubleFinerTapGestureRecognizer::reject(std::shared_ptr<TapTracker> t) {
  trackers_.remove(t->pointer);
  t->entry->resolve(GestureDisposition::rejected);
  stopTracking(*t);
}

void DoubleFinerTapGestureRecognizer::rejectGesture(int pointer) {
  if (auto t = trackers_.value(pointer)) reject(t);
}

// Scale

void ScaleGestureRecognizer::addAllowedPointer(const GesturePointerEvent& e) {
  startTrackingPointer(e.pointer);
  // The first finger clears what the last gesture left; further fingers join the one in progress.
  if (state_ == State::ready) {
    state_ = State::possible;
    initialSpan_ = currentSpan_ = 0;
    locations_.clear();
    queue_.clear();
  }
}

// Focal point is the mean of the fingers, span their mean distance from it. Fingers at (0, 0) and
// (100, 0) give (50, 0) and 50; spread to (-10, 0) and (110, 0) they give the same point and 60.
void ScaleGestureRecognizer::update() {
  previousFocal_ = currentFocal_;
  QPointF sum, localSum;
  for (const auto& [p, l] : locations_) {
    sum += l.first;
    localSum += l.second;
  }
  const int n = static_cast<int>(locations_.size());
  currentFocal_ = n ? sum / n : QPointF();
  localFocal_ = n ? localSum / n : QPointF();
  double span = 0;
  for (const auto& [p, l] : locations_) span += dist(currentFocal_, l.first);
  currentSpan_ = n ? span / n : 0;
}

// Takes the present fingers as the new starting point after one came or went. A running gesture is
// ended and false returned, so that event makes no update; the next move starts it again with the
// new count.
bool ScaleGestureRecognizer::reconfigure() {
  initialFocal_ = currentFocal_;
  initialSpan_ = currentSpan_;
  if (state_ == State::started) {
    if (onEnd) onEnd(GestureDetails{{}, {}, {}, lastKind_, 1.0, static_cast<int>(queue_.size())});
    state_ = State::accepted;
    return false;
  }
  return true;
}

void ScaleGestureRecognizer::advance(bool shouldStartIfAccepted, const GesturePointerEvent& e) {
  if (state_ == State::ready) state_ = State::possible;
  if (state_ == State::possible) {
    const double spanDelta = std::abs(currentSpan_ - initialSpan_);
    const double focalDelta = dist(currentFocal_, initialFocal_);
    // Spans of 50 and 60 give 1.2, above the 1.05 limit, whether the fingers spread or close. A
    // single finger has span 0 and ratio 1.0, so only its movement can claim the arena.
    const double ratio = initialSpan_ > 0 && currentSpan_ > 0
                             ? std::max(currentSpan_ / initialSpan_, initialSpan_ / currentSpan_)
                             : 1.0;
    if (spanDelta > kScaleSlop || focalDelta > kPanSlop || ratio > 1.05) resolve(GestureDisposition::accepted);
  } else if (state_ == State::accepted || state_ == State::started) {
    // Repeated after the win to claim fingers that joined later, each of which has an arena of its
    // own.
    resolve(GestureDisposition::accepted);
  }
  if (state_ == State::accepted && shouldStartIfAccepted) {
    state_ = State::started;
    if (onStart) onStart(GestureDetails{currentFocal_, localFocal_, {}, e.kind, 1.0, static_cast<int>(locations_.size())});
  }
  // Tested again because claiming the arena may have run acceptGesture and started the gesture
  // within this same call.
  if (state_ == State::started && onUpdate)
    onUpdate(GestureDetails{currentFocal_, localFocal_, currentFocal_ - previousFocal_, e.kind, scaleFactor(),
                            static_cast<int>(locations_.size())});
}

void ScaleGestureRecognizer::handleEvent(const GesturePointerEvent& e) {
  bool changed = false, shouldStart = false;
  lastKind_ = e.kind;
  switch (e.type) {
    case GesturePointerEvent::Type::move:
      locations_[e.pointer] = {e.position, e.localPosition};
      shouldStart = true;
      break;
    case GesturePointerEvent::Type::down:
      locations_[e.pointer] = {e.position, e.localPosition};
      queue_.push_back(e.pointer);
      // A down sets its own starting point in reconfigure, so the deltas are zero and it cannot
      // claim the arena by itself.
      changed = shouldStart = true;
      break;
    case GesturePointerEvent::Type::up:
    case GesturePointerEvent::Type::cancel:
      locations_.erase(e.pointer);
      queue_.erase(std::remove(queue_.begin(), queue_.end(), e.pointer), queue_.end());
      changed = true;
      break;
  }
  update();
  if (!changed || reconfigure()) advance(shouldStart, e);
  // Left to the end, as losing the last finger sets the state back to ready.
  stopTrackingIfPointerNoLongerDown(e);
}

void ScaleGestureRecognizer::acceptGesture(int) {
  // Also covers a win by default, before the movement passed any limit. Wins for later fingers
  // find the gesture started and do nothing.
  if (state_ == State::possible) {
    state_ = State::started;
    if (onStart) onStart(GestureDetails{currentFocal_, localFocal_, {}, lastKind_, 1.0, static_cast<int>(locations_.size())});
  }
}

// Only the lost pointer is forgotten; the remaining fingers keep their part in the gesture.
void ScaleGestureRecognizer::rejectGesture(int pointer) {
  locations_.erase(pointer);
  queue_.erase(std::remove(queue_.begin(), queue_.end(), pointer), queue_.end());
  stopTrackingPointer(pointer);
}

void ScaleGestureRecognizer::didStopTrackingLastPointer(int) {
  // The fingers left without ever passing a limit, so their arenas are given up to the other
  // members.
  if (state_ == State::possible) resolve(GestureDisposition::rejected);
  state_ = State::ready;
}

// The remote view's touch recognizer

CustomTouchGestureRecognizer::CustomTouchGestureRecognizer(GestureBinding& b, QObject* parent)
    : ScaleGestureRecognizer(b, parent) {
  qCDebug(lcGesture).noquote() << "CustomTouchGestureRecognizer init";
  setTimeout(stateTimer_, 0, [this] {  // its interval comes with each state
    // Moved out before the call, so the function may set a new one without destroying itself.
    auto fn = std::move(stateTimerFn_);
    stateTimerFn_ = nullptr;
    if (fn) fn();
  });
  // The base class reports one gesture with a finger count; these two handlers split it into pan,
  // pinch and three-finger drag.
  onUpdate = [this](const GestureDetails& d) { onUpdate_(d); };
  onEnd = [this](const GestureDetails& d) { onEnd_(d); };
}

void CustomTouchGestureRecognizer::startState(GestureState s, const GestureDetails& d) {
  // This state_ is a GestureState of this class and separate from the base class's state of the
  // same name.
  state_ = s;
  if (s == GestureState::oneFingerPan && onOneFingerPanStart)
    onOneFingerPanStart(GestureDetails{d.globalPosition, d.localPosition, {}, std::nullopt});
  if (s == GestureState::twoFingerScale && onTwoFingerScaleStart)
    onTwoFingerScaleStart(GestureDetails{d.globalPosition, d.localPosition, {}, std::nullopt});
}

void CustomTouchGestureRecognizer::onUpdate_(const GestureDetails& d) {
  // Each update cancels a waiting change, so a delayed switch happens only when no further update
  // comes during the debounce time.
  stateTimer_.stop();
  stateTimerFn_ = nullptr;
  auto later = [this](std::function<void()> fn) {
    stateTimerFn_ = std::move(fn);
    stateTimer_.start(kDebounceMs);
  };
  // More fingers switch at once, fewer only after the delay. Lifting one finger of a pinch keeps
  // the pinch state for now, so fingers that leave one after another do not start a pan.
  if (d.pointerCount == 1 && state_ != GestureState::oneFingerPan) {
    if (state_ == GestureState::none) {
      startState(GestureState::oneFingerPan, d);
      qCDebug(lcGesture).noquote() << "start oneFingerPan";
    } else {
      later([this, d] {
        startState(GestureState::oneFingerPan, d);
        qCDebug(lcGesture).noquote() << "debounce start oneFingerPan";
      });
    }
  } else if (d.pointerCount == 2 && state_ != GestureState::twoFingerScale) {
    if (state_ == GestureState::threeFingerVerticalDrag) {
      later([this, d] {
        startState(GestureState::twoFingerScale, d);
        qCDebug(lcGesture).noquote() << "debounce start twoFingerScale";
      });
    } else {
      startState(GestureState::twoFingerScale, d);
      qCDebug(lcGesture).noquote() << "start twoFingerScale";
    }
  } else if (d.pointerCount == 3 && state_ != GestureState::threeFingerVerticalDrag) {
    // There is no start callback for three fingers. A gesture already running was ended when the
    // finger count changed, so its end has been reported by now.
    state_ = GestureState::threeFingerVerticalDrag;
    qCDebug(lcGesture).noquote() << "start threeFingerScale";
  }
  // Runs after a possible switch, so the update that starts a pan or a pinch is also delivered as
  // its first step.
  switch (state_) {
    case GestureState::none: break;
    case GestureState::oneFingerPan:
      if (onOneFingerPanUpdate) onOneFingerPanUpdate(GestureDetails{d.globalPosition, d.localPosition, d.delta, std::nullopt});
      break;
    case GestureState::twoFingerScale:
      if (onTwoFingerScaleUpdate) onTwoFingerScaleUpdate(d);
      break;
    case GestureState::threeFingerVerticalDrag:
      if (onThreeFingerVerticalDragUpdate)
        onThreeFingerVerticalDragUpdate(GestureDetails{d.globalPosition, d.localPosition, d.delta, std::nullopt});
      break;
  }
}

void CustomTouchGestureRecognizer::onEnd_(const GestureDetails& d) {
  qCDebug(lcGesture).noquote() << "CustomTouchGestureRecognizer onEnd" << gestureStateName(state_);
  stateTimer_.stop();
  switch (state_) {
    case GestureState::oneFingerPan:
      qCDebug(lcGesture).noquote() << "OneFingerState.pan onEnd";
      if (onOneFingerPanEnd) onOneFingerPanEnd(GestureDetails{});
      break;
    case GestureState::twoFingerScale:
      qCDebug(lcGesture).noquote() << "TwoFingerState.scale onEnd";
      if (onTwoFingerScaleEnd) onTwoFingerScaleEnd(d);
      break;
    case GestureState::threeFingerVerticalDrag: qCDebug(lcGesture).noquote() << "ThreeFingerState.vertical onEnd"; break;
    case GestureState::none: break;
  }
  // The state outlives the end for the debounce time, which lets onUpdate_ see what it is changing
  // from when fingers were only added or lifted.
  stateTimerFn_ = [this] { state_ = GestureState::none; };
  stateTimer_.start(kDebounceMs);
}

void CustomTouchGestureRecognizer::rejectGesture(int pointer) {
  ScaleGestureRecognizer::rejectGesture(pointer);
  if (state_ == GestureState::oneFingerPan && onOneFingerPanCancel) onOneFingerPanCancel();
  // Losing one pointer ends the state for all fingers; the next update has to start afresh.
  state_ = GestureState::none;
}

void CustomTouchGestureRecognizer::dispose() {
  // Stopped first so that no delayed start can run on a recognizer that has left its arenas.
  stateTimer_.stop();
  stateTimerFn_ = nullptr;
  ScaleGestureRecognizer::dispose();
}

// Detector

RawGestureDetector::~RawGestureDetector() {
  // Done in the destructor's body, while binding_ still exists; the recognizers reach into its
  // arena and router to sign off.
  for (auto* r : recognizers_) r->dispose();
}

bool RawGestureDetector::idle() const {
  // A tap waiting for a possible second one keeps its arena in the map, so the detector is not
  // idle during that wait.
  if (!binding_.arena.empty() || !binding_.router.empty()) return false;
  return std::none_of(recognizers_.begin(), recognizers_.end(), [](GestureRecognizer* r) { return r->busy(); });
}

void RawGestureDetector::handle(const GesturePointerEvent& e) {
  // The order of this loop is also a priority: members join the arena in it, and a sweep gives the
  // pointer to the first one left.
  if (e.type == GesturePointerEvent::Type::down)
    for (auto* r : recognizers_)
      if (r->isPointerAllowed(e)) r->addAllowedPointer(e);
  // Routing follows the offer, so a recognizer gets the down it has just joined, and precedes
  // close and sweep, so claims and holds made while handling the event still count.
  binding_.router.route(e);
  if (e.type == GesturePointerEvent::Type::down)
    binding_.arena.close(e.pointer);
  else if (e.type == GesturePointerEvent::Type::up || e.type == GesturePointerEvent::Type::cancel)
    binding_.arena.sweep(e.pointer);
  // Comes last, when every handler has seen the event and could still have withdrawn.
  binding_.arena.flush();
  // Ids are never reused: what still listens to a lifted pointer hears nothing more.
  if (e.type == GesturePointerEvent::Type::up || e.type == GesturePointerEvent::Type::cancel)
    binding_.router.clear(e.pointer);
}

}  // namespace kestrune
