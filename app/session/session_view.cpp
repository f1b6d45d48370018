/*
 * Owns the canvas and cursor models of one session's page and joins them to the session object and
 * the page. Two builders fill the models' environments with callbacks: options and display
 * geometry come from the session, size and pixel ratio from the widget, and pointer moves and
 * window lookups from a shared set of page hooks. Cursor events from the session go to the cursor
 * model, with failures logged. The hook class at the end passes the session object's calls on to
 * the view, and without one returns finished futures or does nothing.
 */
#include "session/session_view.h"

#include <QDebug>
#include <QWidget>

#include "bridge/kestrune_impl.h"
#include "models/canvas_model.h"
#include "models/cursor_model.h"
#include "models/ffi.h"
#include "models/ffi_model.h"

namespace kestrune {

namespace {

CanvasEnv canvasEnv(QPointer<FFI> ffi, QPointer<QWidget> view, std::shared_ptr<SessionView::PageHooks> hooks) {
  CanvasEnv e;
  // Reads the session unguarded, so callers pass a live one; only the callbacks, run later, test
  // the pointer. The id is copied for them.
  const QUuid sid = ffi->sessionId;
  e.getViewStyle = [ffi, sid] {
    return ffi ? ffi->bridge().sessionGetViewStyle(sid) : Future<std::optional<QString>>::ready(std::nullopt);
  };
  e.getScrollStyle = [ffi, sid] {
    return ffi ? ffi->bridge().sessionGetScrollStyle(sid) : Future<std::optional<QString>>::ready(std::nullopt);
  };
  e.getEdgeScrollEdgeThickness = [ffi, sid] {
    return ffi ? ffi->bridge().sessionGetEdgeScrollEdgeThickness(sid)
               : Future<std::optional<int32_t>>::ready(std::nullopt);
  };
  e.getCustomScalePercent = [ffi, sid] {
    return ffi ? ffi->bridge().sessionGetUiOption(sid) : Future<std::optional<QString>>::ready(std::nullopt);
  };
  e.setUiOption = [ffi, sid](const QString& k, const QString& v) {
    return ffi ? ffi->bridge().sessionSetUiOption(sid, k, v) : Future<void>::ready();
  };
  e.viewArea = [view] { return view ? QSizeF(view->size()) : QSizeF(); };
  e.devicePixelRatio = [view] { return view ? view->devicePixelRatioF() : 1.0; };
  e.displayRect = [ffi]() -> std::optional<QRect> {
    if (!ffi) return std::nullopt;
    const QRect r = ffi->ffiModel->displaysRect();
    return r.isEmpty() ? std::nullopt : std::optional<QRect>(r);
  };
  e.cursorEmbedded = [ffi] {
    if (!ffi) return false;
    const auto& pi = ffi->ffiModel->pi;
    return pi.isValidDisplay(pi.currentDisplay) && pi.displays[pi.currentDisplay].cursorEmbedded;
  };
  // A permission with no entry counts as granted; a missing session counts as refused.
  e.keyboardPermission = [ffi] { return ffi && ffi->ffiModel->permissions.value("keyboard", true); };
  if (hooks) {
    e.setRemoteCursorMoved = [hooks](bool on) {
      if (hooks->remoteCursorMoved) hooks->remoteCursorMoved(on);
    };
    e.refreshMousePos = [hooks] {
      if (hooks->refreshMousePos) hooks->refreshMousePos();
    };
  }
  // The main window pushes the system pointer back out of the edge band.
  e.bumpMouse = [ffi](int dx, int dy) -> Future<bool> {
    if (!ffi || !ffi->services().invokeWindow) return Future<bool>::ready(false);
    Promise<bool> moved;
    ffi->services()
        .invokeWindow(0, QStringLiteral("bump_mouse"), QVariantMap{{"dx", dx}, {"dy", dy}})
        .then([moved](const Future<QVariant>& f) {
          // Only a real true counts: a null answer is "not moved".
          moved.resolve(f.hasValue() && f.get().typeId() == QMetaType::Bool && f.get().toBool());
        });
    return moved.future();
  };
  return e;
}

// Unlike canvasEnv, this needs hooks that are not null: the callbacks test the functions inside,
// not the pointer. They look at each call, so the page can fill them in after the models exist.
CursorEnv cursorEnv(QPointer<FFI> f, std::shared_ptr<SessionView::PageHooks> hooks) {
  CursorEnv ce;
  ce.setRemoteCursorMoved = [hooks](bool on) {
    if (hooks->remoteCursorMoved) hooks->remoteCursorMoved(on);
  };
  ce.moveMouse = [hooks](double x, double y) {
    return hooks->moveMouse ? hooks->moveMouse(x, y) : Future<void>::ready();
  };
  ce.fetchRemoteWindows = [hooks] {
    using Reply = std::optional<std::pair<QRectF, std::vector<RemoteWindowCoords>>>;
    return hooks->fetchRemoteWindows ? hooks->fetchRemoteWindows() : Future<Reply>::ready(std::nullopt);
  };
  ce.deleteCursor = [hooks](const QString& key) {
    if (hooks->deleteCursor) hooks->deleteCursor(key);
  };
  ce.displayRect = [f]() -> std::optional<QRectF> {
    if (!f) return std::nullopt;
    const QRect r = f->ffiModel->displaysRect();
    return r.isEmpty() ? std::nullopt : std::optional<QRectF>(QRectF(r));
  };
  return ce;
}

}  // namespace

// Members are set in the order the class declares them: hooks_ first, then canvas, which reads it,
// then cursor, which takes both. Another order would hand the models an unset pointer.
SessionView::SessionView(FFI& ffi, QWidget* view, QObject* parent)
    : QObject(parent),
      canvas(new CanvasModel(canvasEnv(&ffi, view, hooks_), this)),
      cursor(new CursorModel(cursorEnv(&ffi, hooks_), canvas, this)),
      ffi_(&ffi),
      view_(view) {
  canvas->initializeEdgeScrollFallback();
}

void SessionView::onFirstImage() {
  if (!ffi_ || ffi_->closed) return;
  const QRect r = ffi_->ffiModel->displaysRect();
  // The origin is the top left corner of the displays' rectangle: one starting at x = -1920 and y
  // = 0 gives (-1920, 0). An empty rectangle gives (0, 0).
  cursor->updateDisplayOrigin(r.isEmpty() ? 0 : r.left(), r.isEmpty() ? 0 : r.top());
}

bool SessionView::handleEvent(const nlohmann::json& e) {
  const std::string name = e.value("name", "");
  // Logs a failure that arrives through the future; the catch below sees only what is thrown
  // during the call itself.
  auto run = [](Future<void> f) {
    f.then([](const Future<void>& r) {
      if (r.hasError()) qDebug().noquote() << "cursor event failed: " + QString::fromStdString(r.errorText());
    });
  };
  try {
    if (name == "cursor_data") {
      // The id is set before the data is handled; an event without a text id keeps the id already
      // there.
      if (auto it = e.find("id"); it != e.end() && it->is_string())
        cursor->id = QString::fromStdString(it->get<std::string>());
      run(cursor->updateCursorData(e));
    } else if (name == "cursor_id") {
      if (auto it = e.find("id"); it != e.end() && it->is_string())
        cursor->id = QString::fromStdString(it->get<std::string>());
      cursor->updateCursorId();
    } else if (name == "cursor_position") {
      run(cursor->updateCursorPosition(e, ffi_ ? ffi_->id : QString()));
    } else {
      return false;
    }
  } catch (const std::exception& ex) {
    qDebug().noquote() << "cursor event failed: " + QString::fromUtf8(ex.what());
  }
  // True also after a failure: the event was one of the cursor's, and false is kept for names not
  // handled here.
  return true;
}

Future<void> SessionView::storeCanvas(int currentDisplay) {
  // canvasEnv reads the session without a test, so this check must come first.
  if (!ffi_) return Future<void>::ready();
  CanvasEnv env = canvasEnv(ffi_, view_, nullptr);
  // The cursor is saved relative to the display origin: x = 2020 with an origin at 1920 is stored
  // as 100. The canvas values go in unchanged.
  return setCanvasConfig(env, currentDisplay, cursor->x() - cursor->displayOriginX(),
                         cursor->y() - cursor->displayOriginY(), canvas->x(), canvas->y(), canvas->scale());
}

void SessionView::clear() {
  cursor->clear();
  canvas->clear();
}

void ViewHooks::setPeerId(const QString& peerId) {
  if (!view) return;
  view->canvas->id = peerId;
  view->cursor->peerId = peerId;
}

void ViewHooks::setCurrentCursorId(const nlohmann::json& id) {
  if (!view) return;
  // Text is taken as it stands, since dump() would add quotes; a number is turned into its text,
  // so 42 becomes "42". Any other type leaves the id as it was.
  if (id.is_string())
    view->cursor->id = QString::fromStdString(id.get<std::string>());
  else if (id.is_number())
    view->cursor->id = QString::fromStdString(id.dump());
}

Future<void> ViewHooks::updateCursorData(const nlohmann::json& e) {
  // A finished future takes the place of a missing view, so a caller waiting on the result goes
  // on.
  return view ? Future<void>(view->cursor->updateCursorData(e)) : Future<void>::ready();
}

void ViewHooks::updateCursorId() {
  if (view) view->cursor->updateCursorId();
}

Future<void> ViewHooks::updateCursorPosition(const nlohmann::json& e, const QString& peerId) {
  return view ? Future<void>(view->cursor->updateCursorPosition(e, peerId)) : Future<void>::ready();
}

void ViewHooks::updateDisplayOrigin(double x, double y, bool updateCursorPos) {
  if (view) view->cursor->updateDisplayOrigin(x, y, updateCursorPos);
}

void ViewHooks::clearCursor() {
  if (view) view->cursor->clear();
}

Future<void> ViewHooks::updateViewStyle(bool refreshMousePos) {
  return view ? Future<void>(view->canvas->updateViewStyle(refreshMousePos)) : Future<void>::ready();
}

Future<void> ViewHooks::updateScrollStyle() {
  return view ? Future<void>(view->canvas->updateScrollStyle()) : Future<void>::ready();
}

Future<void> ViewHooks::initializeEdgeScrollEdgeThickness() {
  return view ? Future<void>(view->canvas->initializeEdgeScrollEdgeThickness()) : Future<void>::ready();
}

Future<void> ViewHooks::storeCanvas(int currentDisplay) {
  return view ? view->storeCanvas(currentDisplay) : Future<void>::ready();
}

void ViewHooks::tryUpdateScrollStyle(int delayMs) {
  if (view) view->canvas->tryUpdateScrollStyle(delayMs, std::nullopt);
}

void ViewHooks::clearCanvas() {
  if (view) view->canvas->clear();
}

}  // namespace kestrune
