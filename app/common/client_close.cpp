/*
 * Ends a session on the user's word and, where an audit record exists, first offers a note that is
 * sent to the API server. clientClose picks between the note dialog and a plain message box, and
 * allowAskForNoteAtEndOfConnection decides whether the note dialog may appear at all. That
 * dialog's callbacks and the saveNote coroutine share one ConnEndState, held by shared_ptr so that
 * it can outlive the widgets, which it sees through guarded pointers. The dialog's result is true
 * when the close was cancelled. showAuditDialog is a separate way to send a note through the
 * session itself.
 */
#include "common/client_close.h"
#include "bridge/user_message.h"

#include <QCheckBox>
#include <QDebug>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QProgressBar>
#include <QTextBlock>
#include <QTimer>
#include <QVBoxLayout>
#include <nlohmann/json.hpp>

#include "bridge/kestrune_impl.h"
#include "common/dialog_manager.h"
#include "common/dialog_widgets.h"
#include "common/msgbox.h"
#include "models/ffi.h"
#include "models/ffi_model.h"
#include "models/session_ui.h"
#include "runtime/task.h"

namespace kestrune {

namespace {

QString what(const std::exception& e) { return QString::fromUtf8(e.what()); }

// Turns a throwing call into a default, so the fallback decides what a failed call means to the
// caller. Exceptions not derived from std::exception still pass through.
template <class T, class F>
T syncOr(F&& fn, T fallback) {
  try {
    return fn();
  } catch (const std::exception&) {
    return fallback;
  }
}

// A row whose press flips its checkbox.
class CheckRow : public QWidget {
 public:
  CheckRow(QCheckBox* box, QWidget* parent) : QWidget(parent), box_(box) { setCursor(Qt::PointingHandCursor); }

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override {
    // A release over the checkbox is left to the box itself; flipping it here too would undo its
    // own toggle.
    if (e->button() == Qt::LeftButton && box_ && !box_->geometry().contains(e->position().toPoint())) box_->toggle();
  }

 private:
  QPointer<QCheckBox> box_;
};

// Whatever finishes first: the write, or the time limit (which only stops the wait).
Future<std::optional<QString>> withTimeout(Future<QString> write, int ms) {
  Promise<std::optional<QString>> p;
  // Both callbacks share this flag because the promise is to be settled once: the later one finds
  // it set and leaves. The flag is not atomic, so both have to run on the same thread.
  auto settled = std::make_shared<bool>(false);
  write.then([p, settled](const Future<QString>& f) {
    if (*settled) return;
    *settled = true;
    // An error becomes text here, so the caller sees three outcomes: no value for the time limit,
    // an empty string for success and other text as the reason of a failure.
    p.resolve(f.hasValue() ? f.get() : QString::fromStdString(f.errorText()));
  });
  QTimer::singleShot(ms, [p, settled] {
    if (*settled) return;
    *settled = true;
    p.resolve(std::nullopt);
  });
  return p.future();
}

// Shared by the dialog, its buttons and the running save. askNextTime follows the checkbox; fixed
// leaves the checkbox out and keeps the option from being written.
struct ConnEndState {
  QPointer<FFI> ffi;
  AuditEnv env;
  bool closing = false;
  bool askNextTime = true;
  bool fixed = false;
  bool saving = false;
  QPointer<NoteTextField> note;
  QList<QPointer<QPushButton>> lockWhileSaving;
  QPointer<QProgressBar> progress;
  TranslateFn tr;
};

// Takes the shared_ptr by value, so the state lives through the waits even if the dialog goes.
// saving is not cleared again: one state serves one save, after which the dialog closes. A failed
// note is shown to the user and does not stop the option below from being stored.
Task<void> saveNote(std::shared_ptr<ConnEndState> s) {
  if (s->saving) co_return;
  s->saving = true;
  for (auto& b : s->lockWhileSaving)
    if (b) b->setEnabled(false);
  if (s->progress) s->progress->show();
  // Read before the first wait, since the editor may be gone after it. An empty note sends
  // nothing, yet the checkbox choice is still stored.
  const QString text = s->note ? s->note->toPlainText() : QString();
  if (!text.isEmpty() && s->ffi) {
    const QString guid = syncOr([&] { return s->ffi->bridge().sessionGetAuditGuid(s->ffi->sessionId); }, QString());
    const auto result = co_await withTimeout(updateAuditNoteByGuid(s->ffi->bridge(), s->env, guid, text), s->env.timeoutMs);
    QString failure;
    if (!result) {
      qDebug().noquote() << "updateAuditNoteByGuid timeout after 6s";
      failure = QStringLiteral("timeout");
    } else {
      failure = *result;
    }
    // The note did not reach the record: the user hears of it.
    if (!failure.isEmpty() && s->env.errorToast) {
      const QString head = s->tr ? s->tr(QStringLiteral("Failed to save the note")) : QStringLiteral("Failed to save the note");
      s->env.errorToast(head + QStringLiteral(": ") + failure);
    }
  }
  if (!s->fixed && s->env.setLocalBoolOption) {
    try {
      co_await s->env.setLocalBoolOption(QString::fromLatin1(kAskForNoteOption), s->askNextTime);
    } catch (const std::exception& e) {
      qWarning().noquote() << QStringLiteral("Storing allow-ask-for-note failed: ") + what(e);
    }
  }
}

}  // namespace

// A failed read of the audit server or the guid gives an empty string and so means no, while a
// failed read of the last note counts as no note yet and lets the question through. When closing,
// the bridge must also say that this close ends the session; if it throws, the answer is taken as
// yes.
bool allowAskForNoteAtEndOfConnection(FFI* ffi, bool closing, const AuditEnv& env) {
  if (!ffi) return false;
  const bool on = env.localBoolOption && env.localBoolOption(QString::fromLatin1(kAskForNoteOption));
  if (!on) return false;
  KestruneImpl& b = ffi->bridge();
  const QUuid sid = ffi->sessionId;
  if (syncOr([&] { return b.sessionGetAuditServerSync(sid, QStringLiteral("conn")); }, QString()).isEmpty()) return false;
  if (syncOr([&] { return b.sessionGetAuditGuid(sid); }, QString()).isEmpty()) return false;
  if (!syncOr([&] { return b.sessionGetLastAuditNote(sid); }, QString()).isEmpty()) return false;
  if (closing) return syncOr([&] { return b.willSessionCloseCloseSession(sid); }, true);
  return true;
}

QByteArray auditNoteBody(const QString& guid, const QString& note) {
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["guid"] = guid.toStdString();
  body["note"] = note.toStdString();
  return QByteArray::fromStdString(body.dump());
}

// The future gives an empty string on success and otherwise a reason that can be shown; exceptions
// are turned into such text as well. Only status 200 is a success, so a 204 would come back as
// "HTTP 204".
Future<QString> updateAuditNoteByGuid(KestruneImpl& core, const AuditEnv& env, const QString& guid, const QString& note) {
  // The lambda captures nothing and takes copies as parameters, since a coroutine keeps its
  // parameters in its frame, while captures would die with the temporary lambda. Only core stays a
  // pointer and must outlive the request.
  return [](KestruneImpl* core, AuditEnv env, QString guid, QString note) -> Task<QString> {
    // The note is the user's own text: the log keeps only that there was one.
    qDebug().noquote() << "Updating audit note for GUID: " + guid + ", note: " + (note.isEmpty() ? QString() : "***");
    try {
      const QString api = co_await core->mainGetApiServer();
      if (api.isEmpty()) {
        qDebug().noquote() << "API server is empty, cannot update audit note";
        co_return QStringLiteral("API server is empty");
      }
      if (!env.put) throw std::runtime_error("no HTTP service");
      QMap<QString, QString> headers = env.headers ? env.headers() : QMap<QString, QString>();
      headers[QStringLiteral("Content-Type")] = QStringLiteral("application/json");
      const AuditHttpReply r = co_await env.put(api + QStringLiteral("/api/audit"), auditNoteBody(guid, note), headers);
      if (r.status == 200) {
        qDebug().noquote() << "Successfully updated audit note for GUID: " + guid;
        co_return QString();
      }
      qDebug().noquote() << "Failed to update audit note. Status: " + QString::number(r.status) +
                                ", Body: " + QString::fromUtf8(r.body);
      co_return QStringLiteral("HTTP ") + QString::number(r.status);
    } catch (const std::exception& e) {
      qDebug().noquote() << "Error updating audit note: " + what(e);
      co_return userMessage(e);
    }
  }(&core, env, guid, note);
}

NoteTextField::NoteTextField(std::function<void()> cancel, const QString& hint, QWidget* parent)
    : QPlainTextEdit(parent), cancel_(std::move(cancel)) {
  setObjectName(QStringLiteral("krNote"));
  setPlaceholderText(hint);
  setTabChangesFocus(true);
  setStyleSheet(QStringLiteral("QPlainTextEdit { border: 1px solid #9E9E9E; border-radius: 8px; padding: 12px; }"));
  setMinimumHeight(fontMetrics().lineSpacing() * 5 + 26);
  // What goes beyond the limit is refused: the text stays as it was.
  connect(this, &QPlainTextEdit::textChanged, this, [this] {
    const QString t = toPlainText();
    if (t.size() <= kNoteMaxLength) {
      last_ = t;
      return;
    }
    // Puts the cursor back where it stood before the refused input. With a limit of 10, 10
    // characters present and 3 pasted at position 4, the cursor is at 7 and the text 13 long: 7 -
    // (13 - 10) = 4.
    const int pos = qMin(textCursor().position() - int(t.size() - last_.size()), int(last_.size()));
    // Without the blocker setPlainText would emit textChanged and run this handler inside itself.
    QSignalBlocker block(this);
    setPlainText(last_);
    QTextCursor c = textCursor();
    c.setPosition(qMax(0, pos));
    setTextCursor(c);
  });
  QTimer::singleShot(0, this, [self = QPointer<NoteTextField>(this)] {
    if (self) self->setFocus();
  });
}

void NoteTextField::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
    // A line break at the selection's start; the dialog's submit never sees the key.
    if (toPlainText().size() < kNoteMaxLength) {
      QTextCursor c = textCursor();
      // The anchor is where the selection was begun. Clearing the selection first means that the
      // break is added and the selected text stays.
      const int base = c.anchor();
      c.clearSelection();
      c.setPosition(base);
      c.insertText(QStringLiteral("\n"));
      setTextCursor(c);
    }
    // Accepted even at the limit, where no break is added; otherwise the key could go on to the
    // dialog.
    e->accept();
    return;
  }
  if (e->key() == Qt::Key_Escape) {
    e->accept();
    if (cancel_) cancel_();
    return;
  }
  QPlainTextEdit::keyPressEvent(e);
}

void NoteTextField::keyReleaseEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_Escape) {
    e->accept();
    return;
  }
  QPlainTextEdit::keyReleaseEvent(e);
}

NoteTextField* buildNoteTextField(std::function<void()> cancel, const QString& hint) {
  return new NoteTextField(std::move(cancel), hint);
}

Future<bool> showConnEndAuditDialogCloseCanceled(FFI& ffi, OverlayDialogManager& dm, const AuditEnv& env,
                                                 const std::optional<QString>& type,
                                                 const std::optional<QString>& title,
                                                 const std::optional<QString>& text) {
  const bool closing = !type.has_value();
  // False lets the caller go on closing. The check comes before dismissAll, so open dialogs stay
  // when there is nothing to ask.
  if (!allowAskForNoteAtEndOfConnection(&ffi, closing, env)) return Future<bool>::ready(false);
  dm.dismissAll();
  auto s = std::make_shared<ConnEndState>();
  s->ffi = &ffi;
  s->env = env;
  s->closing = closing;
  s->tr = dm.env().translate;
  s->askNextTime = env.localBoolOption && env.localBoolOption(QString::fromLatin1(kAskForNoteOption));
  s->fixed = env.isOptionFixed && env.isOptionFixed(QString::fromLatin1(kAskForNoteOption));
  const QString boxType = closing ? QStringLiteral("info") : *type;
  const QString boxTitle = closing ? QString::fromLatin1(kClientCloseTitle) : title.value_or(QString());
  const QString boxText = closing ? QString::fromLatin1(kClientCloseText) : text.value_or(QString());
  QPointer<OverlayDialogManager> mgr(&dm);
  auto shown = dm.show<bool>([s, mgr, boxType, boxTitle, boxText](const DialogContext<bool>& ctx) -> QWidget* {
    if (!mgr) return nullptr;
    const DialogEnv& denv = mgr->env();
    auto close = ctx.close;
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("krConnEndNote"));
    content->setFixedWidth(350);
    auto* col = new QVBoxLayout(content);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    QWidget* box = msgboxContent(boxType, boxTitle, boxText, denv);
    // Selectable, and wrapped within the dialog's width (longer texts of other languages).
    for (auto* l : box->findChildren<QLabel*>()) {
      l->setTextInteractionFlags(Qt::TextSelectableByMouse);
      if (l->pixmap().isNull()) l->setWordWrap(true);
    }
    col->addWidget(box);
    col->addSpacing(16);
    // Closing with true reports a cancel, which tells the caller to keep the session.
    auto cancel = [close] { close(true); };
    auto* note = buildNoteTextField(cancel, denv.tr(QStringLiteral("input note here")));
    note->setParent(content);
    note->setFixedHeight(120);
    col->addWidget(note);
    s->note = note;
    if (!s->fixed) {
      col->addSpacing(8);
      auto* check = new QCheckBox;
      check->setObjectName(QStringLiteral("krAskNoteNextTime"));
      check->setChecked(s->askNextTime);
      auto* row = new CheckRow(check, content);
      auto* rl = new QHBoxLayout(row);
      rl->setContentsMargins(0, 0, 0, 0);
      rl->setSpacing(6);
      check->setParent(row);
      rl->addWidget(check);
      rl->addWidget(textLabel(denv.tr(QStringLiteral("note-at-conn-end-tip")), 13, row), 1);
      QObject::connect(check, &QCheckBox::toggled, row, [s](bool on) { s->askNextTime = on; });
      col->addWidget(row);
    }
    auto* progress = new QProgressBar(content);
    progress->setObjectName(QStringLiteral("krSavingNote"));
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setFixedHeight(4);
    progress->hide();
    col->addSpacing(4);
    col->addWidget(progress);
    s->progress = progress;

    QPointer<FFI> session = s->ffi;
    auto submit = [s, close] {
      if (s->saving) return;
      // The dialog stays up until the save has ended, with or without success, and then reports
      // false so that the close goes on.
      Future<void>(saveNote(s)).then([close](const Future<void>&) { close(false); });
    };
    auto reconnect = [s, close, session](bool forceRelay) {
      if (s->saving) return;
      Future<void>(saveNote(s)).then([close, session, forceRelay](const Future<void>&) {
        // True again, although nothing was cancelled: the caller must not close a session that is
        // reconnected next.
        close(true);
        if (session) session->ffiModel->reconnect(session->sessionId, forceRelay);
      });
    };
    AlertSpec a;
    a.content = content;
    auto* ok = dialogButton(QStringLiteral("OK"), submit, denv.translate);
    a.actions << ok;
    s->lockWhileSaving << QPointer<QPushButton>(ok);
    if (boxType == QLatin1String("relay-hint") || boxType == QLatin1String("relay-hint2"))
      a.actions << dialogButton(QStringLiteral("Retry"), [reconnect] { reconnect(false); }, denv.translate);
    if (boxType == QLatin1String("relay-hint2"))
      a.actions << dialogButton(QStringLiteral("Connect via relay"), [reconnect] { reconnect(true); }, denv.translate);
    if (s->closing) {
      auto* c = dialogButton(QStringLiteral("Cancel"), cancel, denv.translate, true);
      a.actions << c;
      s->lockWhileSaving << QPointer<QPushButton>(c);
    }
    a.onSubmit = submit;
    a.onCancel = cancel;
    return new CustomAlertDialog(a);
  });
  Promise<bool> done;
  // A failed dialog, or one dismissed without a value, counts as not cancelled.
  shown.then([done](const Future<std::optional<bool>>& f) { done.resolve(f.hasValue() && f.get().value_or(false)); });
  return done.future();
}

// Resolves to true after OK and to no value after a cancel. The dialog keeps a raw pointer to
// core, which must outlive it.
Future<std::optional<bool>> showAuditDialog(KestruneImpl& core, const QUuid& sid, OverlayDialogManager& dm) {
  const QString last = syncOr([&] { return core.sessionGetLastAuditNote(sid); }, QString());
  KestruneImpl* c = &core;
  QPointer<OverlayDialogManager> mgr(&dm);
  return dm.show<bool>([c, sid, mgr, last](const DialogContext<bool>& ctx) -> QWidget* {
    if (!mgr) return nullptr;
    const TranslateFn tr = mgr->env().translate;
    auto close = ctx.close;
    auto cancel = [close] { close(std::nullopt); };
    auto* note = buildNoteTextField(cancel, mgr->env().tr(QStringLiteral("input note here")));
    // Cut to the limit first: the field refuses a longer text as a whole and would be left empty.
    note->setPlainText(last.left(kNoteMaxLength));
    note->setFixedSize(250, 120);
    QPointer<NoteTextField> ng(note);
    auto submit = [c, sid, close, ng] {
      if (!ng) return;
      const QString text = ng->toPlainText();
      // The sending is not waited for; OK closes the dialog even when the call throws, and only
      // the log tells of it.
      try {
        (void)c->sessionSendNote(sid, text);
      } catch (const std::exception& e) {
        qWarning().noquote() << QStringLiteral("session_send_note failed: ") + what(e);
      }
      close(true);
    };
    AlertSpec a;
    auto* title = textLabel(mgr->env().tr(QStringLiteral("Note")), 21);
    title->setObjectName(QStringLiteral("krDialogTitle"));
    a.title = title;
    a.content = note;
    a.actions = {dialogButton(QStringLiteral("Cancel"), cancel, tr, true), dialogButton(QStringLiteral("OK"), submit, tr)};
    a.onCancel = cancel;
    return new CustomAlertDialog(a);
  });
}

// In the note path the future ends once the dialog has been answered; in the message box path it
// is ready at once, before any answer. Without a UI nothing is closed.
Future<void> clientClose(const QUuid& sessionId, FFI& ffi) {
  SessionUi* ui = ffi.ui();
  if (!ui) return Future<void>::ready();
  if (ui->allowAskForNoteAtEndOfConnection(true)) {
    Promise<void> done;
    QPointer<FFI> session(&ffi);
    ui->showConnEndAuditDialogCloseCanceled(QString(), QString(), QString()).then([session, done](const Future<bool>& f) {
      // Starts as not cancelled, so a note dialog that fails does not keep the connection open.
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
