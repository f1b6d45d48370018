// A session's close request and the note on its connection's audit record: the note asked
// for at the end of the connection (written to the account server), the note during the
// session (handed to the core), and the question before a session page closes.
#pragma once
#include <QByteArray>
#include <QMap>
#include <QPlainTextEdit>
#include <QString>
#include <QUuid>
#include <functional>
#include <optional>

#include "runtime/future.h"

namespace kestrune {

class FFI;
class KestruneImpl;
class OverlayDialogManager;

inline constexpr const char* kClientCloseTitle = "Close";
inline constexpr const char* kClientCloseText = "Are you sure to close the connection?";
inline constexpr const char* kAskForNoteOption = "allow-ask-for-note";
inline constexpr int kAuditNoteTimeoutMs = 6000;
inline constexpr int kNoteMaxLength = 256;

// An HTTP answer: the status and the body; a failure on the way is an error of the future.
struct AuditHttpReply {
  int status = 0;
  QByteArray body;
};

// What the note needs of its window besides the session.
struct AuditEnv {
  std::function<bool(const QString& key)> localBoolOption;
  std::function<Future<void>(const QString& key, bool on)> setLocalBoolOption;
  std::function<bool(const QString& key)> isOptionFixed;
  // A PUT through the product's HTTP service.
  std::function<Future<AuditHttpReply>(const QString& url, const QByteArray& body, const QMap<QString, QString>& headers)>
      put;
  // The account headers ("Authorization" with the access token).
  std::function<QMap<QString, QString>()> headers;
  // A red toast in the session's window (an already translated text).
  std::function<void(const QString& text)> errorToast;
  // Waits at most this long for the note's write.
  int timeoutMs = kAuditNoteTimeoutMs;
};

// Whether closing (or the end of) the session asks for a note: the option is on, the
// connection has an audit server and record, no note went yet, and, when closing, closing
// really ends the session.
bool allowAskForNoteAtEndOfConnection(FFI* ffi, bool closing, const AuditEnv& env);

// The end-of-connection dialog, without a type when the user closes; true only when the
// user cancelled the close (Cancel, Escape) or the session goes on (Retry, Connect via relay).
Future<bool> showConnEndAuditDialogCloseCanceled(FFI& ffi, OverlayDialogManager& dm, const AuditEnv& env,
                                                 const std::optional<QString>& type = std::nullopt,
                                                 const std::optional<QString>& title = std::nullopt,
                                                 const std::optional<QString>& text = std::nullopt);

// PUT <API server>/api/audit with {"guid", "note"}; the answer is the failure's text, empty
// when the server took it.
Future<QString> updateAuditNoteByGuid(KestruneImpl& core, const AuditEnv& env, const QString& guid,
                                      const QString& note);
// The body of that request, members in that order.
QByteArray auditNoteBody(const QString& guid, const QString& note);

// The note field of both dialogs: Enter adds a line (it never submits the dialog), Escape
// runs `cancel`, at most 256 characters.
class NoteTextField : public QPlainTextEdit {
  Q_OBJECT
 public:
  NoteTextField(std::function<void()> cancel, const QString& hint, QWidget* parent = nullptr);

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  void keyReleaseEvent(QKeyEvent* e) override;

 private:
  std::function<void()> cancel_;
  QString last_;
};
NoteTextField* buildNoteTextField(std::function<void()> cancel, const QString& hint);

// The note during the session, prefilled with the last one, handed to the core.
Future<std::optional<bool>> showAuditDialog(KestruneImpl& core, const QUuid& sessionId, OverlayDialogManager& dm);

// With a note to ask for at the end of the connection: the note dialog, then the session's
// tab closes unless the user cancelled. Otherwise the "info" box, whose OK closes the tab
// and whose Cancel keeps the session. Completes once the question is up (or answered, for
// the note dialog).
Future<void> clientClose(const QUuid& sessionId, FFI& ffi);

}  // namespace kestrune
