/*
 * Turns mouse input over a session's image into relative messages while the input model's
 * relativeMouseMode flag is on. Enabling is asynchronous: setRelativeMouseMode checks the
 * preconditions, the host is asked to grab the pointer, and completeEnable sets the flag once it
 * agrees. Movement then takes one of two routes: deltas from the host go out at once, while view
 * positions are differenced, gathered and flushed by a timer, with the pointer put back at the
 * centre near an edge. Every message passes through send, where a failure can end the mode. The
 * image size must be known before enabling.
 */
#include "session/relative_mouse_model.h"

#include <QCursor>
#include <QDebug>
#include <algorithm>

#include "platform/method_channel.h"

namespace kestrune {

using OJson = nlohmann::ordered_json;

RelativeMouseModel::RelativeMouseModel(InputModel* input, RelativeMouseEnv env, QObject* parent)
    : QObject(parent), input_(input), env_(std::move(env)) {
  flushTimer_.setSingleShot(true);
  flushTimer_.setInterval(16);
  connect(&flushTimer_, &QTimer::timeout, this, &RelativeMouseModel::flushPendingDelta);
  input_->setRelativeMouse(this);
}

// With the input model already gone there is nothing to clean up through, and dispose would
// dereference null.
RelativeMouseModel::~RelativeMouseModel() {
  if (!input_) return;
  dispose();
  // Another model may have registered itself since, and its registration must stay.
  if (input_ && input_->relativeMouse() == this) input_->setRelativeMouse(nullptr);
}

bool RelativeMouseModel::isSupported() const {
  const QString v = input_->peerVersion();
  if (input_->peerPlatform() == "Linux" || v.isEmpty()) return false;
  return (env_.versionCmp ? env_.versionCmp(v, "1.4.5") : input_->versionCmp(v, "1.4.5")) >= 0;
}

// Returns false when the message was refused or threw. Clean-up paths pass disableOnError as
// false, because a failure there would otherwise call disableWithCleanup again from inside itself.
bool RelativeMouseModel::send(OJson m, bool disableOnError, bool bypassKeyboardPerm) {
  if (!bypassKeyboardPerm && !input_->keyboardPerm()) return false;
  if (input_->isViewCamera()) return false;
  try {
    if (env_.sendMouse) env_.sendMouse(QString::fromStdString(input_->modify(m).dump()));
    return true;
  } catch (const std::exception& e) {
    qDebug().noquote() << "[RelMouse] Error sending mouse message: " << e.what();
    if (disableOnError && enabled()) disableWithCleanup();
    return false;
  }
}

// True for "on" means only that the host was asked; the flag is still off until completeEnable
// runs.
bool RelativeMouseModel::setRelativeMouseMode(bool on) {
  if (on) {
    if (!input_->keyboardPerm() || input_->isViewCamera()) return false;
    if (!imageViewSize_) {
      if (env_.toast) env_.toast("rel-mouse-not-ready-tip");
      return false;
    }
    if (!isSupported()) {
      if (env_.toast) env_.toast("rel-mouse-not-supported-peer-tip");
      return false;
    }
    const int r = ++enableRequestId_;
    QPointer<RelativeMouseModel> self(this);
    // The answer may come after this model is destroyed or after a newer enable request, so both
    // are checked before completing.
    enableNative().then([self, r](const Future<bool>& f) {
      if (self && f.hasValue() && f.get() && self->enableRequestId_ == r) self->completeEnable();
    });
    return true;
  }
  // Bypasses the keyboard permission, so the peer is told to leave the mode even if the permission
  // was withdrawn meanwhile.
  send(OJson{{"relative_mouse_mode", "0"}}, false, true);
  disableNative();
  input_->relativeMouseMode.set(false);
  resetState();
  if (input_->cancelPointerLockCenterUpdate) input_->cancelPointerLockCenterUpdate();
  return true;
}

void RelativeMouseModel::completeEnable() {
  input_->relativeMouseMode.set(true);
  if (env_.setBlankCursor) env_.setBlankCursor(true);
  if (env_.toast) env_.toast("rel-mouse-exit-{Cmd+G}-tip");
  send(OJson{{"relative_mouse_mode", "1"}, {"type", "move_relative"}, {"x", "0"}, {"y", "0"}}, false);
}

Future<bool> RelativeMouseModel::enableNative() {
  Promise<bool> p;
  auto* w = env_.window;
  if (!w || !w->hostChannel) {
    p.resolve(false);
    return p.future();
  }
  // One window has one pointer grab, so a second session is refused while another holds it.
  if (w->activeNativeModel && w->activeNativeModel != this) {
    qDebug().noquote() << "[RelMouse] Another model already has native relative mouse mode active";
    p.resolve(false);
    return p.future();
  }
  if (env_.beforeNativeEnable) env_.beforeNativeEnable();
  QPointer<RelativeMouseModel> self(this);
  w->hostChannel->invokeMethod("enableNativeRelativeMouseMode", QVariant()).then([self, p, w](const Future<QVariant>& f) {
    if (f.hasError()) {
      qDebug().noquote() << "[RelMouse] Failed to enable native relative mouse mode: "
                         << QString::fromStdString(f.errorText());
      return (void)p.resolve(false);
    }
    // Only a real boolean true counts as a grab; the number 1 or the text "true" is a refusal.
    const bool ok = f.get().typeId() == QMetaType::Bool && f.get().toBool();
    if (ok && self) w->activeNativeModel = self.data();
    p.resolve(ok && self);
  });
  return p.future();
}

// Does nothing unless this model holds the grab, so clean-up can't release another session's and
// may run repeatedly.
void RelativeMouseModel::disableNative() {
  auto* w = env_.window;
  if (!w || !w->hostChannel || w->activeNativeModel != this) return;
  w->hostChannel->invokeMethod("disableNativeRelativeMouseMode", QVariant()).then([](const Future<QVariant>& f) {
    if (f.hasError())
      qDebug().noquote() << "[RelMouse] Failed to disable native relative mouse mode: "
                         << QString::fromStdString(f.errorText());
  });
  // Cleared without waiting for the host's answer: later deltas are dropped and another session
  // can enable at once.
  w->activeNativeModel = nullptr;
}

void RelativeMouseModel::performCleanupCore() {
  send(OJson{{"relative_mouse_mode", "0"}}, false, true);
  disableNative();
  resetState();
}

void RelativeMouseModel::disableWithCleanup() {
  performCleanupCore();
  input_->relativeMouseMode.set(false);
  if (input_->cancelPointerLockCenterUpdate) input_->cancelPointerLockCenterUpdate();
}

// Sends movement still waiting for the timer, then forgets all positions. The image size is kept,
// so the mode can be enabled again without a new layout.
void RelativeMouseModel::resetState() {
  flushTimer_.stop();
  if (pendingDx || pendingDy) {
    send(OJson{{"type", "move_relative"}, {"x", std::to_string(pendingDx)}, {"y", std::to_string(pendingDy)}}, false);
    pendingDx = pendingDy = 0;
  }
  accumulator_.reset();
  pointerLockCenterLocal.reset();
  pointerLockCenterScreen.reset();
  pointerRegionTopLeftGlobal_.reset();
  lastPointerPosition_.reset();
  skipNextDelta = false;
  input_->pointerOverImage = false;
  if (env_.setBlankCursor) env_.setBlankCursor(false);
}

bool RelativeMouseModel::handleKeyEvent(const InputKeyEvent& e, bool, bool command, bool) {
  if (e.kind != InputKeyEvent::Kind::down || e.qtKey != Qt::Key_G || !command) return false;
  if (!input_->keyboardPerm() || input_->isViewCamera() || !enabled()) return false;
  setRelativeMouseMode(false);
  return true;
}

bool RelativeMouseModel::handleRelativeMouseMove(QPointF pos) {
  if (!enabled()) return false;
  // The host already reports this movement as deltas; using the position too would count it twice.
  if (holdsNativeMode()) return true;
  // Must come before the skip check: it may recentre the pointer and set skipNextDelta for this
  // very move.
  ensurePointerLockEngaged();
  // The first position after a recentre only becomes the new baseline. A jump from x 790 to 400
  // would otherwise be sent as a move of -390.
  if (skipNextDelta) {
    skipNextDelta = false;
    lastPointerPosition_ = pos;
    return true;
  }
  const auto prev = lastPointerPosition_;
  lastPointerPosition_ = pos;
  if (prev && pos != *prev) sendRelativeMouseMove(pos.x() - prev->x(), pos.y() - prev->y());
  return true;
}

void RelativeMouseModel::onNativeMouseDelta(int dx, int dy) {
  if (!enabled()) return;
  send(OJson{{"type", "move_relative"}, {"x", std::to_string(dx)}, {"y", std::to_string(dy)}});
}

void RelativeMouseModel::handleHostCall(RelativeMouseWindowState& w, const QString& method, const QVariantMap& args) {
  if (method != "onMouseDelta" || !w.activeNativeModel) return;
  const QVariant dx = args.value("dx"), dy = args.value("dy");
  // Doubles, text and absent values are dropped. Clamping happens in 64 bits, before narrowing, so
  // 3000000000 can't wrap to a negative int.
  auto isInt = [](const QVariant& v) { return v.typeId() == QMetaType::Int || v.typeId() == QMetaType::LongLong; };
  if (!isInt(dx) || !isInt(dy)) return;
  // Raw deltas are bounded like every other relative move.
  auto clamp = [](qlonglong v) {
    return static_cast<int>(std::clamp<qlonglong>(v, -RelativeMouseAccumulator::kMaxDelta,
                                                  RelativeMouseAccumulator::kMaxDelta));
  };
  w.activeNativeModel->onNativeMouseDelta(clamp(dx.toLongLong()), clamp(dy.toLongLong()));
}

void RelativeMouseModel::sendRelativeMouseMove(double dx, double dy) {
  const auto d = accumulator_.add(dx, dy);
  if (!d) return;
  pendingDx += d->x;
  pendingDy += d->y;
  // A running timer isn't restarted, so steady movement can't postpone the flush: moves at 0, 5
  // and 10 ms leave together at about 16 ms.
  if (!flushTimer_.isActive()) flushTimer_.start();
}

void RelativeMouseModel::flushPendingDelta() {
  if (!pendingDx && !pendingDy) return;
  const int dx = pendingDx, dy = pendingDy;
  // Cleared before sending, since a failed send runs resetState, which would send the same
  // movement again.
  pendingDx = pendingDy = 0;
  if (send(OJson{{"type", "move_relative"}, {"x", std::to_string(dx)}, {"y", std::to_string(dy)}}))
    recenterIfNearEdge();
}

// A tenth of the shorter side, kept within 20 to 100: 800x600 gives 60, 1920x1080 gives 100 and
// 150x100 gives 20.
int RelativeMouseModel::edgeThreshold(QSizeF size) {
  return std::clamp(static_cast<int>(std::min(size.width(), size.height()) / 10), 20, 100);
}

void RelativeMouseModel::recenterIfNearEdge() {
  if (!lastPointerPosition_ || !imageViewSize_) return;
  const double t = edgeThreshold(*imageViewSize_);
  const QPointF p = *lastPointerPosition_;
  if (p.x() < t || p.x() > imageViewSize_->width() - t || p.y() < t || p.y() > imageViewSize_->height() - t)
    recenterMouse();
}

// Tries up to three times, 100 ms apart. isRecentering_ stays set between tries, so other callers
// can't start a second series; each retry checks again that the mode is on and the pointer is over
// the image.
void RelativeMouseModel::recenterMouse(int attempt) {
  if (attempt == 0) {
    if (isRecentering_) return;
    isRecentering_ = true;
  }
  auto done = [this] { isRecentering_ = false; };
  if (!enabled() || !input_->pointerOverImage || !pointerLockCenterScreen) return done();
  ++recenterTries;
  const int x = static_cast<int>(pointerLockCenterScreen->x()), y = static_cast<int>(pointerLockCenterScreen->y());
  bool ok = false;
  if (env_.setCursorPos) {
    ok = env_.setCursorPos(x, y);
  } else {
    // This call reports no result, so it counts as a success.
    QCursor::setPos(x, y);
    ok = true;
  }
  if (ok) {
    skipNextDelta = true;
    return done();
  }
  if (attempt >= 2) {
    done();
    disableWithCleanup();
    if (env_.toast) env_.toast("rel-mouse-lock-failed-tip");
    return;
  }
  QTimer::singleShot(100, this, [this, attempt] { recenterMouse(attempt + 1); });
}

// Finds the centre on the first move or press after it was reset. If that fails the mode is
// switched off, and recenterMouse then returns early.
void RelativeMouseModel::ensurePointerLockEngaged() {
  if (!enabled()) return;
  input_->pointerOverImage = true;
  if (!pointerLockCenterLocal || !pointerLockCenterScreen) {
    updatePointerLockCenter();
    recenterMouse();
  }
}

void RelativeMouseModel::sendRelativeMouseButton(const nlohmann::json& map) {
  if (!enabled()) return;
  ensurePointerLockEngaged();
  if (!map.contains("type") || !map["type"].is_string() || !map.contains("buttons") ||
      !map["buttons"].is_number_integer())
    return;
  const std::string t = map["type"];
  const char* type = t == "mousedown" ? "down" : t == "mouseup" ? "up" : nullptr;
  if (!type) return;
  const QString b = buttonText(map["buttons"].get<int>());
  if (b.isEmpty()) return;
  send(OJson{{"type", type}, {"buttons", b.toStdString()}});
}

void RelativeMouseModel::updatePointerRegionTopLeftGlobal(const InputPointerEvent& e) {
  // For example, global (500, 300) less local (100, 50) puts the region's corner at (400, 250).
  pointerRegionTopLeftGlobal_ = e.globalPosition - e.localPosition;
}

void RelativeMouseModel::updateImageViewSize(QSizeF size) {
  // Stored even while the mode is off, because enabling is refused without it.
  imageViewSize_ = size;
  if (enabled()) pointerLockCenterLocal = QPointF(size.width() / 2, size.height() / 2);
}

// Without a usable window frame or image size there is no centre to return to, so an enabled mode
// is ended. Otherwise an 800x600 image with its corner at (400, 250) gets the screen centre (800,
// 550).
void RelativeMouseModel::updatePointerLockCenter() {
  auto fail = [this] {
    if (enabled())
      disableWithCleanup();
    else
      pointerLockCenterLocal.reset(), pointerLockCenterScreen.reset();
  };
  const auto frame = env_.windowFrame ? env_.windowFrame() : std::nullopt;
  if (!frame || frame->width() <= 0 || frame->height() <= 0 || !imageViewSize_) return fail();
  pointerLockCenterLocal = QPointF(imageViewSize_->width() / 2, imageViewSize_->height() / 2);
  if (pointerRegionTopLeftGlobal_) {
    // The region's global top-left is already in screen coordinates.
    pointerLockCenterScreen = *pointerRegionTopLeftGlobal_ + *pointerLockCenterLocal;
  } else {
    pointerLockCenterScreen = frame->center();
  }
}

void RelativeMouseModel::onEnterOrLeaveImage(bool enter) {
  if (!enabled()) return;
  input_->pointerOverImage = enter;
  if (!holdsNativeMode() && enter) {
    updatePointerLockCenter();
    recenterMouse();
  }
}

void RelativeMouseModel::onWindowBlur() {
  // Also stops a pending recentre retry from moving the pointer while another window is in use.
  if (enabled()) input_->pointerOverImage = false;
}

void RelativeMouseModel::onWindowFocus() {
  if (!enabled()) return;
  if (holdsNativeMode()) {
    input_->pointerOverImage = false;
  } else if (!imageViewSize_) {
    disableWithCleanup();
  } else {
    input_->pointerOverImage = false;
    // The centre is worked out afresh, but the pointer isn't moved until it enters or moves over
    // the image.
    updatePointerLockCenter();
  }
}

void RelativeMouseModel::dispose() {
  if (disposed_) return;
  // Set before the clean-up, so a nested or later call, such as the destructor's, returns at once.
  disposed_ = true;
  performCleanupCore();
  imageViewSize_.reset();
  input_->relativeMouseMode.set(false);
  if (input_->cancelPointerLockCenterUpdate) input_->cancelPointerLockCenterUpdate();
}

}  // namespace kestrune
