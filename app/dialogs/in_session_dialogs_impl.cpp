/*
 * Connects the session code's dialog interface to the functions that build the dialogs. Each
 * method takes what its dialog needs out of the FFI object, such as the bridge, the session id or
 * the peer's id, and passes it on with the manager. Futures are dropped, so what follows an answer
 * happens in the dialogs themselves or through the callbacks handed in.
 */
#include "dialogs/in_session_dialogs_impl.h"

#include "dialogs/elevation_dialogs.h"
#include "dialogs/session_action_dialogs.h"
#include "models/ffi.h"
#include "models/ffi_model.h"
#include "models/session_ui.h"

namespace kestrune {

namespace {

// Holds no state: the session and the manager come with each call, so one instance can serve
// several sessions.
class Dialogs : public InSessionDialogs {
 public:
  void requestElevation(FFI& ffi, OverlayDialogManager& dm) override {
    (void)showRequestElevationDialog(ffi.bridge(), ffi.sessionId, dm);
  }
  // The wait makes no call into the core, so the bridge is not passed.
  void waitUac(FFI& ffi, OverlayDialogManager& dm, const QString& type) override {
    (void)showWaitUacDialog(ffi.sessionId, dm, type);
  }
  void onBlock(FFI& ffi, const MsgBoxEvent& box, OverlayDialogManager& dm) override {
    showOnBlockDialog(ffi.bridge(), ffi.sessionId, box.type, box.title, box.text, dm);
  }
  void elevationError(FFI& ffi, const MsgBoxEvent& box, OverlayDialogManager& dm) override {
    showElevationError(ffi.bridge(), ffi.sessionId, box.type, box.title, box.text, dm);
  }
  void windowsSessions(FFI& ffi, const MsgBoxEvent& box, const QString& sessionsJson, OverlayDialogManager& dm,
                       std::function<void()> closeConnection) override {
    (void)showWindowsSessionsDialog(box.title, box.text, dm, ffi.bridge(), ffi.sessionId, sessionsJson,
                                    std::move(closeConnection));
  }
  void setOSPassword(FFI& ffi, bool login, OverlayDialogManager& dm, std::optional<QString> password,
                     std::function<void()> onClose) override {
    (void)showSetOSPassword(ffi.bridge(), ffi.sessionId, login, dm, std::move(password), std::move(onClose));
  }
  void setOSAccount(FFI& ffi, OverlayDialogManager& dm) override {
    (void)showSetOSAccount(ffi.bridge(), ffi.sessionId, dm);
  }
  // Reads the peer information through ffiModel, which therefore has to be set by then.
  void restartRemoteDevice(FFI& ffi, OverlayDialogManager& dm) override {
    (void)showRestartRemoteDevice(ffi.ffiModel->pi, ffi.id, ffi.bridge(), ffi.sessionId, dm);
  }
  void confirmSwitchSides(FFI& ffi, OverlayDialogManager& dm,
                          std::function<void(const QString& peerId)> closeConnection) override {
    (void)showConfirmSwitchSidesDialog(ffi.bridge(), ffi.sessionId, ffi.id, dm, std::move(closeConnection));
  }
};

}  // namespace

// Callers see only the interface, as the class is local to this file.
std::shared_ptr<InSessionDialogs> makeInSessionDialogs() { return std::make_shared<Dialogs>(); }

}  // namespace kestrune
