/*
 * Connects one session's input model to the objects around it. It fills the model's environment
 * with callbacks that read the session, canvas and cursor when called, then adds pointer lock, the
 * pointer and key region and touch gestures over the image view. Pages in the same window share
 * one pointer capture, kept in the registry of the app instance; a page without an instance makes
 * its own. The session object reaches the model through the hooks, which use the base class or do
 * nothing while no model is set.
 */
#include "session/session_input.h"

#include <QGuiApplication>
#include <QPointer>
#include <QWidget>
#include <memory>

#include "bridge/kestrune_impl.h"
#include "common/options.h"
#include "models/canvas_model.h"
#include "models/cursor_model.h"
#include "models/ffi.h"
#include "models/ffi_model.h"
#include "models/session_ui.h"
#include "session/gesture_region.h"
#include "session/input_region.h"
#include "session/pointer_capture.h"
#include "session/relative_mouse_model.h"
#include "instance/app_instance.h"
#include "instance/state_global.h"

namespace kestrune {

CanvasCoords canvasCoordsOf(const CanvasModel* c) {
  CanvasCoords cc;
  if (!c) return cc;
  cc.x = c->x();
  cc.y = c->y();
  cc.scale = c->scale();
  cc.scrollX = c->scrollX();
  cc.scrollY = c->scrollY();
  switch (c->scrollStyle()) {
    case ScrollStyle::scrollbar: cc.scrollStyle = InputScrollStyle::scrollbar; break;
    case ScrollStyle::scrolledge: cc.scrollStyle = InputScrollStyle::scrolledge; break;
    default: cc.scrollStyle = InputScrollStyle::scrollauto; break;
  }
  cc.size = c->size();
  return cc;
}

InputEnv sessionInputEnv(FFI& ffi, CanvasModel* canvas, CursorModel* cursor) {
  InputEnv env;
  // The callbacks below may outlive the session and its models, so they capture guarded pointers,
  // which turn null on deletion, and test them at each call.
  QPointer<FFI> f(&ffi);
  QPointer<CanvasModel> c(canvas);
  QPointer<CursorModel> k(cursor);
  // The bridge address and the session id are taken once, here; the other values are read anew at
  // each call, so a later change of permission or platform shows.
  env.bridge = &ffi.bridge();
  env.sessionId = ffi.sessionId;
  env.peerId = [f] { return f ? f->id : QString(); };
  env.keyboardPerm = [f] { return f && f->ffiModel->keyboard(); };
  env.isViewOnly = [f] { return f && f->ffiModel->viewOnly; };
  env.showMyCursor = [f] { return f && f->ffiModel->showMyCursor; };
  // A deleted session answers true here, while the permission check above answers false.
  env.isViewCamera = [f] { return !f || f->connType == ConnType::viewCamera; };
  env.peerPlatform = [f] { return f ? f->ffiModel->pi.platform : QString(); };
  env.peerVersion = [f] { return f ? f->ffiModel->pi.version : QString(); };
  env.displayRect = [f]() -> std::optional<QRectF> {
    if (!f) return std::nullopt;
    const auto r = f->ffiModel->displaysRectOpt();
    return r ? std::optional<QRectF>(QRectF(*r)) : std::nullopt;
  };
  env.canvas = [c] { return canvasCoordsOf(c); };
  env.canvasMove = [c](double x, double y, bool edgeScroll) {
    if (!c) return;
    if (edgeScroll)
      c->edgeScrollMouse(x, y);
    else
      c->moveDesktopMouse(x, y);
    c->updateLocalCursor();
  };
  // The peer's own cursor moves, as the cursor model records them, hold local control.
  env.lastPeerMouse = [k]() -> std::optional<QDateTime> {
    if (!k) return std::nullopt;
    return k->lastPeerMouse();
  };
  // Without a cursor model the local side counts as holding the mouse, and the setter below has
  // nothing to record.
  env.gotMouseControl = [k] { return !k || k->gotMouseControl; };
  env.setGotMouseControl = [k](bool on) {
    if (k) k->gotMouseControl = on;
  };
  return env;
}

// SessionInputHooks

bool SessionInputHooks::relativeMouseMode() const {
  return input ? input->relativeMouseMode.get() : ViewHooks::relativeMouseMode();
}
void SessionInputHooks::setRelativeMouseMode(bool on) {
  if (input)
    input->setRelativeMouseMode(on);
  else
    ViewHooks::setRelativeMouseMode(on);
}
Future<void> SessionInputHooks::updateKeyboardMode() {
  return input ? input->updateKeyboardMode() : Future<void>::ready();
}
void SessionInputHooks::updateTrackpadSpeed() {
  if (input) input->updateTrackpadSpeed();
}
void SessionInputHooks::exitRelativeMouseModeWithKeyRelease() {
  if (input)
    input->exitRelativeMouseModeWithKeyRelease();
  else
    ViewHooks::exitRelativeMouseModeWithKeyRelease();
}
void SessionInputHooks::updatePointerLockCenter() {
  if (input) input->updatePointerLockCenter();
}
void SessionInputHooks::resetModifiers() {
  if (input) input->resetModifiers();
}
void SessionInputHooks::disposeRelativeMouseMode() {
  if (input)
    input->disposeRelativeMouseMode();
  else
    ViewHooks::disposeRelativeMouseMode();
  // Runs after either branch, so the window's entry for this peer is removed even when the model
  // is already gone.
  if (afterRelativeMouseDisposed) afterRelativeMouseDisposed();
}

namespace {

// One per window: the pointer capture and which session holds it.
struct WindowPointerLock {
  PointerCapture capture;
  RelativeMouseWindowState state;
  WindowPointerLock() {
    state.hostChannel = &capture;
    // Both handlers keep the address of this object's state, so the object must stay where it was
    // made; it is created by make_shared and handed on as a shared pointer.
    RelativeMouseWindowState* st = &state;
    capture.setCallHandler([st](const QString& m, const QVariantMap& a) { RelativeMouseModel::handleHostCall(*st, m, a); });
    capture.setLostHandler([st] {
      if (st->activeNativeModel) st->activeNativeModel->setRelativeMouseMode(false);
    });
  }
};

}  // namespace

QString windowInputSource(const QWidget* page, bool force) {
  AppInstance* app = AppInstance::of(page);
  if (!app) return {};
  try {
    return app->stateGlobal().getInputSource(force);
  } catch (const std::exception&) {
    return {};
  }
}

InputModel* attachSessionInput(QWidget* page, FFI& ffi, SessionView& view, QWidget* imageView,
                               SessionInputHooks* hooks, bool camera) {
  InputEnv env = sessionInputEnv(ffi, view.canvas, view.cursor);
  QPointer<QWidget> pg(page);
  // Outside a window (tests) the page takes its keys itself.
  env.isInputSourceUi = [pg] {
    const QString s = windowInputSource(pg, false);
    // An empty source, which also follows a failed read, counts as the UI taking the keys. "Input
    // source 2" gives true as well, "Input source 1" gives false.
    return s.isEmpty() || s == QLatin1String("Input source 2");
  };
  // The probe runs once, at attach. If it gives -1 the callback stays unset; if it works now but
  // fails later, max turns -1 into 0, no locks on. With caps and num on the value is 2 + 4 = 6.
  if (localLockModes() >= 0) {
    // Read from the display server; the model tracks lock presses only when it cannot.
    env.lockModes = [] { return std::max(0, localLockModes()); };
  }
  QPointer<SessionView> sv(&view);
  env.fetchRemoteWindows = [sv] {
    using Reply = std::optional<std::pair<QRectF, std::vector<RemoteWindowCoords>>>;
    // The page hook is looked up at each call, not copied, as the page may fill it in after this
    // runs.
    return sv && sv->pageHooks().fetchRemoteWindows ? sv->pageHooks().fetchRemoteWindows()
                                                    : Future<Reply>::ready(std::nullopt);
  };
  auto* input = new InputModel(std::move(env), page);
  if (hooks) hooks->input = input;

  // Pointer lock through the window's capture (a page outside a window has its own).
  RelativeMouseWindowState* window = nullptr;
  PointerCapture* capture = nullptr;
  AppInstance* app = AppInstance::of(page);
  std::shared_ptr<WindowPointerLock> lock;
  if (app) {
    // The first page of a window to get here makes the lock and registers it; later pages find
    // that one, so they all share one record of the active model.
    lock = app->registry().tryFind<WindowPointerLock>();
    if (!lock) lock = app->registry().put(std::make_shared<WindowPointerLock>(), true);
  } else {
    lock = std::make_shared<WindowPointerLock>();
  }
  // These are plain addresses into the shared lock. The callback that aims the capture at this
  // page's view also holds the lock, which keeps both valid.
  window = &lock->state;
  capture = &lock->capture;
  QPointer<FFI> f(&ffi);
  QPointer<QWidget> iv(imageView);
  RelativeMouseEnv re;
  re.window = window;
  re.sendMouse = [f](const QString& text) {
    if (f) f->bridge().sessionSendMouse(f->sessionId, text);
  };
  re.toast = [f](const QString& key) {
    if (f && f->ui()) f->ui()->showToast(key);
  };
  QPointer<AppInstance> a(app);
  // Kept apart from the guarded pointer, since a null pointer alone could not tell a page without
  // an instance from one whose instance is gone; only the first may use its widget's frame.
  const bool inWindow = app != nullptr;
  re.windowFrame = [a, inWindow, iv]() -> std::optional<QRectF> {
    if (inWindow) {
      if (!a) return std::nullopt;
      // The main window (id 0) has no frame of its own for the lock.
      if (a->windowId() <= 0) return std::nullopt;
      return a->host().windowHub().frame(a->windowId());
    }
    if (!iv) return std::nullopt;
    return QRectF(iv->window()->frameGeometry());
  };
  re.viewHeight = [iv] { return iv ? double(iv->window()->height()) : 0.0; };
  // The lock is kept as long as the model that may use it.
  re.beforeNativeEnable = [lock, capture, iv] { capture->setTarget(iv); };
  new RelativeMouseModel(input, std::move(re), input);

  // The window's per-peer map of the mode (the tab bar shows it); a closed session leaves it.
  if (app) {
    QPointer<AppInstance> ap(app);
    // The input model is the connection's context, so the connection ends with it and the raw
    // pointer in the lambda is not used afterwards.
    QObject::connect(&input->relativeMouseMode, &ObservableBase::changed, input, [ap, f, input] {
      if (ap && f && !f->id.isEmpty())
        ap->stateGlobal().relativeMouseModeState.insert(f->id, input->relativeMouseMode.get());
    });
    if (hooks)
      hooks->afterRelativeMouseDisposed = [ap, f] {
        if (ap && f && !f->id.isEmpty()) ap->stateGlobal().relativeMouseModeState.remove(f->id);
      };
  }

  new InputRegion(imageView, input, camera ? InputRegion::Kind::camera : InputRegion::Kind::remote);

  // Finger gestures over the image (a camera session sends none of them).
  RawTouchGestureDetectorRegion::Env ge;
  QPointer<CursorModel> cur(view.cursor);
  QPointer<InputModel> in(input);
  ge.isInRemoteRect = [cur](QPointF p) { return cur && cur->isInRemoteRect(p); };
  // The cursor model's move: the cursor follows the finger and the peer's pointer with it.
  ge.moveCursor = [cur, in](QPointF p) {
    // False tells the gesture code that nothing moved, because the point has no remote position or
    // a model is gone.
    if (!cur || !in || !cur->getRemotePosInRect(p)) return false;
    cur->move(p.x(), p.y());
    return true;
  };
  ge.shouldBlock = [cur](QPointF p) { return cur && cur->shouldBlock(p.x(), p.y()); };
  ge.updatePan = [cur](QPointF delta, QPointF local) {
    if (cur) cur->updatePan(delta, local);
  };
  ge.trySetRemoteWindowCoords = [cur] {
    if (cur) cur->trySetRemoteWindowCoords();
  };
  ge.clearRemoteWindowCoords = [cur] {
    if (cur) cur->clearRemoteWindowCoords();
  };
  ge.isPeerAndroid = [f] { return f && f->ffiModel->isPeerAndroid(); };
  ge.touchMode = [f] { return f && f->ffiModel->touchMode; };
  ge.cursorBlocked = [cur] { return cur && cur->blocked; };
  ge.isCamera = camera;
  auto* touch = new RawTouchGestureDetectorRegion(input, ge, input);
  touch->watch(imageView);
  return input;
}

}  // namespace kestrune
