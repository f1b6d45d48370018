// A session blocked by the remote side's elevation prompt or an elevated window: the box that
// says so, the request for elevation (ask the remote user, or send an administrator's
// account), the wait for the prompt, and the box of a failed elevation. Tags are the session
// id with "-request-elevation", "-wait-uac" or "-" and the box's type.
#pragma once
#include <QString>
#include <QUuid>
#include <optional>

#include "common/dialog_manager.h"

namespace kestrune {

class KestruneImpl;

QString requestElevationTag(const QUuid& sessionId);
QString waitUacTag(const QUuid& sessionId);

Future<std::optional<bool>> showRequestElevationDialog(KestruneImpl& core, const QUuid& sessionId,
                                                       OverlayDialogManager& dm);
Future<std::optional<bool>> showWaitUacDialog(const QUuid& sessionId, OverlayDialogManager& dm, const QString& type);
// Nothing while the session's request or wait dialog is open.
void showOnBlockDialog(KestruneImpl& core, const QUuid& sessionId, const QString& type, const QString& title,
                       const QString& text, OverlayDialogManager& dm);
// The text of the block box: the translated text, one line break ("uac" types) or two, the tip.
QString onBlockText(const QString& type, const QString& text, const TranslateFn& tr);
// Retry opens the request again; the text "No permission" offers none (Enter still does).
void showElevationError(KestruneImpl& core, const QUuid& sessionId, const QString& type, const QString& title,
                        const QString& text, OverlayDialogManager& dm);

}  // namespace kestrune
