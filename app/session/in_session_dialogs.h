// The dialogs of a running session that live above the session code (elevation, Windows
// sessions, the remote OS account, restart, switching sides, image quality, trackpad speed).
// Start-up registers the window's implementation in the instance's registry; the session's
// message boxes and the toolbar open them through it.
#pragma once
#include <QString>
#include <functional>
#include <optional>

namespace kestrune {

class FFI;
class InputModel;
class OverlayDialogManager;
struct MsgBoxEvent;

class InSessionDialogs {
 public:
  virtual ~InSessionDialogs() = default;
  virtual void requestElevation(FFI& ffi, OverlayDialogManager& dm) = 0;
  virtual void waitUac(FFI& ffi, OverlayDialogManager& dm, const QString& type) = 0;
  virtual void onBlock(FFI& ffi, const MsgBoxEvent& box, OverlayDialogManager& dm) = 0;
  virtual void elevationError(FFI& ffi, const MsgBoxEvent& box, OverlayDialogManager& dm) = 0;
  virtual void windowsSessions(FFI& ffi, const MsgBoxEvent& box, const QString& sessionsJson,
                               OverlayDialogManager& dm, std::function<void()> closeConnection) = 0;
  virtual void setOSPassword(FFI& ffi, bool login, OverlayDialogManager& dm, std::optional<QString> password,
                             std::function<void()> onClose) = 0;
  virtual void setOSAccount(FFI& ffi, OverlayDialogManager& dm) = 0;
  virtual void restartRemoteDevice(FFI& ffi, OverlayDialogManager& dm) = 0;
  virtual void confirmSwitchSides(FFI& ffi, OverlayDialogManager& dm,
                                  std::function<void(const QString& peerId)> closeConnection) = 0;
};

}  // namespace kestrune
