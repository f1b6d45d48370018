// A session's input model bound to its session object, canvas and cursor.
#pragma once
#include "models/input_model.h"

namespace kestrune {

class FFI;
class CanvasModel;
class CursorModel;

// Pointer positions are taken in the image view's own coordinates, so no window chrome
// is subtracted. The canvas and cursor may be null (no canvas: the display at scale 1).
InputEnv sessionInputEnv(FFI& ffi, CanvasModel* canvas, CursorModel* cursor);

}  // namespace kestrune
