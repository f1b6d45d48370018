#include "session/session_input.h"

#include <QPointer>
#include <memory>

#include "bridge/kestrune_impl.h"
#include "models/canvas_model.h"
#include "models/cursor_model.h"
#include "models/ffi.h"
#include "models/ffi_model.h"

namespace kestrune {

InputEnv sessionInputEnv(FFI& ffi, CanvasModel* canvas, CursorModel* cursor) {
  InputEnv env;
  QPointer<FFI> f(&ffi);
  QPointer<CanvasModel> c(canvas);
  QPointer<CursorModel> k(cursor);
  env.bridge = &ffi.bridge();
  env.sessionId = ffi.sessionId;
  env.peerId = [f] { return f ? f->id : QString(); };
  env.keyboardPerm = [f] { return f && f->ffiModel->keyboard(); };
  env.isViewOnly = [f] { return f && f->ffiModel->viewOnly; };
  env.showMyCursor = [f] { return f && f->ffiModel->showMyCursor; };
  env.isViewCamera = [f] { return !f || f->connType == ConnType::viewCamera; };
  env.peerPlatform = [f] { return f ? f->ffiModel->pi.platform : QString(); };
  env.peerVersion = [f] { return f ? f->ffiModel->pi.version : QString(); };
  env.displayRect = [f]() -> std::optional<QRectF> {
    if (!f) return std::nullopt;
    const auto r = f->ffiModel->displaysRectOpt();
    return r ? std::optional<QRectF>(QRectF(*r)) : std::nullopt;
  };
  env.canvas = [c] {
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
  };
  env.canvasMove = [c](double x, double y, bool edgeScroll) {
    if (!c) return;
    if (edgeScroll)
      c->edgeScrollMouse(x, y);
    else
      c->moveDesktopMouse(x, y);
    c->updateLocalCursor();
  };
  // The cursor model tells whether the peer moved its pointer within the last second;
  // the time of that is kept here for the follow-up rule after it.
  auto lastPeer = std::make_shared<std::optional<QDateTime>>();
  env.lastPeerMouse = [k, lastPeer]() -> std::optional<QDateTime> {
    if (k && k->isPeerControlProtected()) *lastPeer = QDateTime::currentDateTimeUtc();
    return *lastPeer;
  };
  return env;
}

}  // namespace kestrune
