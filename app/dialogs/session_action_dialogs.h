// The smaller dialogs of a running remote session: the peer's Windows session to connect
// to, the remote OS password or account, restarting the remote device, switching sides, the
// custom image quality and the trackpad speed. Each shows in the session's dialog manager;
// results are futures that complete when the dialog closes.
#pragma once
#include <QString>
#include <QStringList>
#include <QUuid>
#include <functional>
#include <optional>

#include "common/dialog_manager.h"

namespace kestrune {

class FFI;
class InputModel;
class KestruneImpl;
struct PeerInfo;

// The ids ("sid") and names of the peer's session list, in order; empty for text that is not
// a JSON list.
struct WindowsSessions {
  QStringList ids, names;
  static WindowsSessions fromJson(const QString& text);
};

// Connect sends the chosen session; a list without sessions offers only Close, which runs
// `closeConnection`.
Future<std::optional<bool>> showWindowsSessionsDialog(const QString& title, const QString& text,
                                                      OverlayDialogManager& dm, KestruneImpl& core,
                                                      const QUuid& sessionId, const QString& sessionsJson,
                                                      std::function<void()> closeConnection);

// The remote OS password, prefilled with `password` or the stored "os-password"; stores it
// (trimmed) with the auto-login choice and, with `login`, types a non-empty one on the
// peer. `onClose` runs however the dialog closes.
Future<std::optional<bool>> showSetOSPassword(KestruneImpl& core, const QUuid& sessionId, bool login,
                                              OverlayDialogManager& dm, std::optional<QString> password,
                                              std::function<void()> onClose);
// The remote OS user name and password, prefilled from and stored as "os-username" and
// "os-password".
Future<std::optional<bool>> showSetOSAccount(KestruneImpl& core, const QUuid& sessionId, OverlayDialogManager& dm);

// Asks before the core restarts the peer; true when the restart was asked for.
Future<bool> showRestartRemoteDevice(const PeerInfo& pi, const QString& peerId, KestruneImpl& core,
                                     const QUuid& sessionId, OverlayDialogManager& dm);
// The restart question: the translated text, the peer's user and host, and its id.
QString restartRemoteDeviceText(const PeerInfo& pi, const QString& peerId, const TranslateFn& tr);

// Asks before the sides switch; after the switch `closeConnection` closes the peer's tab.
Future<std::optional<bool>> showConfirmSwitchSidesDialog(KestruneImpl& core, const QUuid& sessionId,
                                                         const QString& peerId, OverlayDialogManager& dm,
                                                         std::function<void(const QString& peerId)> closeConnection);

}  // namespace kestrune
