#include "common/client_close.h"

#include <QDebug>
#include <QPointer>

#include "models/ffi.h"
#include "models/session_ui.h"

namespace kestrune {

Future<void> clientClose(const QUuid& sessionId, FFI& ffi) {
  SessionUi* ui = ffi.ui();
  if (!ui) return Future<void>::ready();
  if (ui->allowAskForNoteAtEndOfConnection(true)) {
    Promise<void> done;
    QPointer<FFI> session(&ffi);
    ui->showConnEndAuditDialogCloseCanceled(QString(), QString(), QString()).then([session, done](const Future<bool>& f) {
      bool canceled = false;
      if (f.hasError())
        qDebug().noquote() << "The end-of-connection note failed: " << QString::fromStdString(f.errorText());
      else
        canceled = f.get();
      if (!canceled && session && session->ui()) session->ui()->closeConnection(std::nullopt);
      done.resolve();
    });
    return done.future();
  }
  MsgBoxRequest r;
  r.sessionId = sessionId;
  r.type = QStringLiteral("info");
  r.title = QString::fromLatin1(kClientCloseTitle);
  r.text = QString::fromLatin1(kClientCloseText);
  ui->msgBox(r);
  return Future<void>::ready();
}

}  // namespace kestrune
