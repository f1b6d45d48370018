// The trackpad speed of a session: a box with a slider that starts at the input model's
// speed; a changed value within 10 to 1000 % is stored when the box closes.
#pragma once
#include "common/dialog_manager.h"
#include "runtime/future.h"

class QSlider;

namespace kestrune {

class FFI;
class InputModel;

inline constexpr int kTrackpadSpeedMin = 10;
inline constexpr int kTrackpadSpeedMax = 1000;

// Resolves once the box closed and a change was stored.
Future<void> trackpadSpeedDialog(FFI& ffi, InputModel* input, OverlayDialogManager& dm);

}  // namespace kestrune
