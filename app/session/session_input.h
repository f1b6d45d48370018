// A session's input model bound to its session object, canvas and cursor, and the pieces
// that plug it into a page: the session's hooks, pointer-lock mode and event regions.
#pragma once
#include <QPointer>

#include "models/input_model.h"
#include "session/session_view.h"

class QWidget;

namespace kestrune {

class FFI;
class CanvasModel;
class CursorModel;
class RelativeMouseModel;

// A snapshot of the canvas as another window reads it; the defaults without one.
CanvasCoords canvasCoordsOf(const CanvasModel* canvas);

// Pointer positions are taken in the image view's own coordinates, so no window chrome
// is subtracted. The canvas and cursor may be null (no canvas: the display at scale 1).
InputEnv sessionInputEnv(FFI& ffi, CanvasModel* canvas, CursorModel* cursor);

// The session object's way into the page's input model, beside the canvas and cursor.
class SessionInputHooks : public ViewHooks {
 public:
  QPointer<InputModel> input;
  // Runs after the relative mode was disposed at close.
  std::function<void()> afterRelativeMouseDisposed;
  bool relativeMouseMode() const override;
  void setRelativeMouseMode(bool on) override;
  Future<void> updateKeyboardMode() override;
  void updateTrackpadSpeed() override;
  void exitRelativeMouseModeWithKeyRelease() override;
  void updatePointerLockCenter() override;
  void resetModifiers() override;
  void disposeRelativeMouseMode() override;
};

// The page's input over `imageView`: the model (a child of `page`), its pointer-lock mode
// through the window's pointer capture, the pointer and key region and the touch
// gestures. `hooks` (may be null) gets the model. A camera page sends no input.
InputModel* attachSessionInput(QWidget* page, FFI& ffi, SessionView& view, QWidget* imageView,
                               SessionInputHooks* hooks, bool camera);

// The window's input source ("Input source 1", "Input source 2"); empty outside a window.
QString windowInputSource(const QWidget* page, bool force);

// Lock keys of the local keyboard (caps 2, num 4, scroll 8) as the display server keeps
// them; -1 when it cannot tell (no X11 display).
int localLockModes();

}  // namespace kestrune
