/*
 * Shows a box with a slider over a shared value, then passes the value on when Close was used and
 * the speed changed. A coroutine waits for the box, so the function itself returns at once. It
 * stores the speed in the session first and only then has the input model update, if both still
 * exist.
 */
#include "session/toolbar/trackpad_speed_dialog.h"

#include <QPointer>
#include <QPushButton>

#include "bridge/kestrune_impl.h"
#include "common/dialog_widgets.h"
#include "common/msgbox.h"
#include "common/setting_controls.h"
#include "models/ffi.h"
#include "models/input_model.h"
#include "runtime/task.h"

namespace kestrune {

Future<void> trackpadSpeedDialog(FFI& ffi, InputModel* input, OverlayDialogManager& dm) {
  const int start = input ? input->trackpadSpeed : 100;
  auto value = std::make_shared<SimpleWrapper<int>>(SimpleWrapper<int>{start});
  QPointer<OverlayDialogManager> mgr(&dm);
  // Only Close applies the speed; Escape leaves the old one.
  auto viaClose = std::make_shared<bool>(false);
  auto closed = msgBoxCommon(
      dm, "Trackpad speed", [value]() -> QWidget* { return new TrackpadSpeedWidget(value); },
      [mgr, viaClose]() -> QList<QWidget*> {
        auto* close = dialogButton("Close", [mgr, viaClose] {
          *viaClose = true;
          if (mgr) mgr->dismissAll();
        }, mgr ? mgr->env().translate : TranslateFn());
        close->setObjectName("Close");
        return {close};
      });
  QPointer<FFI> session(&ffi);
  QPointer<InputModel> in(input);
  // The lambda captures nothing: its parameters are copied into the coroutine frame, while
  // captures would be gone with the temporary lambda at the end of this statement.
  return [](Future<std::optional<bool>> closed, QPointer<FFI> session, QPointer<InputModel> in, int start,
            std::shared_ptr<SimpleWrapper<int>> value, QPointer<OverlayDialogManager> mgr,
            std::shared_ptr<bool> viaClose) -> Task<void> {
    try {
      co_await closed;
    } catch (const std::exception&) {
      co_return;  // there was no layer to show it in
    }
    if (!*viaClose) co_return;
    if (mgr) mgr->dismissAll();
    const int v = value->value;
    // From a start of 100, closing at 100 sends nothing, 250 is stored and 1001 is dropped.
    if (!session || v == start || v < kTrackpadSpeedMin || v > kTrackpadSpeedMax) co_return;
    co_await session->bridge().sessionSetTrackpadSpeed(session->sessionId, v);
    if (in) co_await in->updateTrackpadSpeed();
  }(closed, session, in, start, value, mgr, viaClose);
}

}  // namespace kestrune
