// Dialogs a running session's controls open: requesting elevation and waiting for it,
// restarting the remote device, switching sides, the remote OS password or account, and
// a note on the connection. Each shows in the session's dialog manager; results are
// futures that complete when the dialog closes.
#pragma once
#include <QString>
#include <QUuid>
#include <functional>
#include <optional>

#include "common/dialog_manager.h"

namespace kestrune {

class KestruneImpl;
struct PeerInfo;

// Tagged with the session id and "-request-elevation". Asks the remote user to accept, or
// sends an administrator's user name and password; then the waiting dialog follows.
Future<std::optional<bool>> showRequestElevationDialog(KestruneImpl& core, const QUuid& sessionId,
                                                       OverlayDialogManager& dm);
// Tagged with the session id and "-wait-uac": the remote side shows its elevation prompt.
Future<std::optional<bool>> showWaitUacDialog(const QUuid& sessionId, OverlayDialogManager& dm, const QString& type);

// Asks before the core restarts the peer; true when the restart was asked for.
Future<bool> showRestartRemoteDevice(const PeerInfo& pi, const QString& peerId, KestruneImpl& core,
                                     const QUuid& sessionId, OverlayDialogManager& dm);
// The restart question: the translated text, the peer's user and host, and its id.
QString restartRemoteDeviceText(const PeerInfo& pi, const QString& peerId, const TranslateFn& tr);

// Asks before the sides switch; after the switch `closeConnection` closes the peer's tab.
Future<std::optional<bool>> showConfirmSwitchSidesDialog(KestruneImpl& core, const QUuid& sessionId,
                                                         const QString& peerId, OverlayDialogManager& dm,
                                                         std::function<void(const QString& peerId)> closeConnection);

// The remote OS password, prefilled with `password` or the stored "os-password"; stores it
// (trimmed) with the auto-login choice and, with `login`, types a non-empty one on the
// peer. `onClose` runs however the dialog closes.
Future<std::optional<bool>> showSetOSPassword(KestruneImpl& core, const QUuid& sessionId, bool login,
                                              OverlayDialogManager& dm, std::optional<QString> password,
                                              std::function<void()> onClose);
// The remote OS user name and password, prefilled from and stored as "os-username" and
// "os-password".
Future<std::optional<bool>> showSetOSAccount(KestruneImpl& core, const QUuid& sessionId, OverlayDialogManager& dm);

// A note on this connection, prefilled with the session's last note, sent to the core.
Future<std::optional<bool>> showAuditDialog(KestruneImpl& core, const QUuid& sessionId, OverlayDialogManager& dm);

}  // namespace kestrune
