/*
 * Builds the dialogs for a running session and turns their answers into core calls. A builder
 * passed to the dialog manager creates the content, okCancelDialog adds the buttons where a choice
 * is needed, and the close function from the context delivers the answer to the returned future.
 * Callbacks can run late, so widgets and the manager are held in QPointers and tested before use,
 * while the core is a raw pointer and must outlive the dialogs. The OS password and account
 * dialogs first read stored options asynchronously and show only when these have arrived.
 */
#include "common/session_action_dialogs.h"

#include <QCheckBox>
#include <QDebug>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRadioButton>
#include <QVBoxLayout>

#include "bridge/kestrune_impl.h"
#include "common/dialog_widgets.h"
#include "common/msgbox.h"
#include "models/peer_info.h"

namespace kestrune {

namespace {

QString sidText(const QUuid& sid) { return sid.toString(QUuid::WithoutBraces); }

// Cancel and OK under the content; Escape cancels, Enter submits unless told otherwise.
template <class Close>
CustomAlertDialog* okCancelDialog(QWidget* title, QWidget* content, std::function<void()> submit, Close close,
                                  const TranslateFn& tr, bool enterSubmits = true) {
  // Both Cancel and Escape close with nullopt, so callers can tell "no answer" from a given one.
  // Submit does not close by itself: the callback passed in has to call close, which lets it keep
  // the dialog open when the input is refused.
  AlertSpec a;
  a.title = title;
  a.content = content;
  a.actions = {dialogButton(QStringLiteral("Cancel"), [close] { close(std::nullopt); }, tr, true),
               dialogButton(QStringLiteral("OK"), submit, tr)};
  // Without onSubmit, Enter stays free for the content, as the multi-line note needs.
  if (enterSubmits) a.onSubmit = submit;
  a.onCancel = [close] { close(std::nullopt); };
  return new CustomAlertDialog(a);
}

// A core call that fails at once (an unbound core) only leaves a log line.
template <class F>
void guarded(const char* what, F&& fn) {
  // Only exceptions thrown during the call itself are caught. The callers here drop the returned
  // futures, so a failure that arrives later is not logged by this helper.
  try {
    fn();
  } catch (const std::exception& e) {
    qWarning().noquote() << QString::fromLatin1(what) + QStringLiteral(" failed: ") + QString::fromUtf8(e.what());
  }
}

QLabel* titleLabel(const QString& text) {
  auto* t = textLabel(text, 21);
  t->setObjectName(QStringLiteral("krDialogTitle"));
  return t;
}

QLineEdit* field(QVBoxLayout* layout, const QString& name, const QString& label, bool password, const QString& text,
                 QWidget* parent) {
  // An empty label adds no label row, as in the OS password dialog, where the title already says
  // what is asked.
  if (!label.isEmpty()) layout->addWidget(textLabel(label, 13, parent));
  auto* e = new QLineEdit(text, parent);
  e->setObjectName(name);
  if (password) e->setEchoMode(QLineEdit::Password);
  layout->addWidget(e);
  return e;
}

QLabel* errorLabel(QVBoxLayout* layout, const QString& name, QWidget* parent) {
  auto* l = textLabel(QString(), 12, parent);
  l->setObjectName(name);
  l->setStyleSheet(QStringLiteral("color:#F44336;"));
  // Hidden until showError gives it a text, so it does not take up a row in the layout before
  // that.
  l->hide();
  layout->addWidget(l);
  return l;
}

void showError(QLabel* l, const QString& text) {
  l->setText(text);
  l->show();
}

// An option text read through the session; none and failures read as empty.
Future<QString> optionText(KestruneImpl& core, const QUuid& sid, const QString& key) {
  // The promise is copied into the callback, so it still exists when the option arrives after this
  // function has returned. A failed future and an immediate exception both resolve to the empty
  // text, which spares callers a separate error path.
  Promise<QString> p;
  try {
    core.sessionGetOption(sid, key).then([p](const Future<std::optional<QString>>& f) {
      p.resolve(f.hasValue() ? f.get().value_or(QString()) : QString());
    });
  } catch (const std::exception&) {
    p.resolve(QString());
  }
  return p.future();
}

}  // namespace

Future<std::optional<bool>> showRequestElevationDialog(KestruneImpl& core, const QUuid& sid, OverlayDialogManager& dm) {
  // Closes what the manager already shows, so this request does not stack on top of another
  // dialog.
  dm.dismissAll();
  KestruneImpl* c = &core;
  QPointer<OverlayDialogManager> mgr(&dm);
  ShowOptions opts;
  opts.tag = sidText(sid) + QStringLiteral("-request-elevation");
  return dm.show<bool>(
      [c, sid, mgr](const DialogContext<bool>& ctx) -> QWidget* {
        // The builder may run after the manager has gone; a null widget then stands for "no
        // dialog".
        if (!mgr) return nullptr;
        const TranslateFn tr = mgr->env().translate;
        auto t = [&](const QString& k) { return mgr->env().tr(k); };
        auto* content = new QWidget;
        auto* layout = new QVBoxLayout(content);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* ask = new QRadioButton(t(QStringLiteral("Ask the remote user for authentication")), content);
        ask->setObjectName(QStringLiteral("krElevationAsk"));
        ask->setChecked(true);
        layout->addWidget(ask);
        auto* askNote = textLabel(t(QStringLiteral("Choose this if the remote account is administrator")), 13, content);
        askNote->setWordWrap(true);
        layout->addWidget(askNote);
        layout->addSpacing(15);
        // Both radio buttons share the parent content, which is what makes Qt treat them as one
        // exclusive group. Giving one of them another parent would allow both to be checked at
        // once.
        auto* logon = new QRadioButton(t(QStringLiteral("Transmit the username and password of administrator")), content);
        logon->setObjectName(QStringLiteral("krElevationLogon"));
        layout->addWidget(logon);
        // The account fields show only while the logon is chosen.
        auto* account = new QWidget(content);
        account->setObjectName(QStringLiteral("krElevationAccount"));
        auto* al = new QVBoxLayout(account);
        al->setContentsMargins(20, 4, 0, 0);
        auto* tip = textLabel(t(QStringLiteral("still_click_uac_tip")), 13, account);
        tip->setWordWrap(true);
        tip->setFrameShape(QFrame::StyledPanel);
        al->addWidget(tip);
        QLineEdit* user = field(al, QStringLiteral("krUsername"), t(QStringLiteral("Username")), false, QString(), account);
        user->setPlaceholderText(t(QStringLiteral("elevation_username_tip")));
        QLabel* userError = errorLabel(al, QStringLiteral("krUsernameError"), account);
        QLineEdit* pass = field(al, QStringLiteral("krPassword"), t(QStringLiteral("Password")), true, QString(), account);
        QLabel* passError = errorLabel(al, QStringLiteral("krPasswordError"), account);
        layout->addWidget(account);
        // Matches the initial choice: ask is checked above, before the toggled handler exists, so
        // nothing else would hide the account fields at the start.
        account->setVisible(false);
        QObject::connect(logon, &QRadioButton::toggled, account, [account](bool on) {
          account->setVisible(on);
          // The dialog grows with its content (the scroll area around it does not tell it).
          for (QWidget* w = account->parentWidget(); w; w = w->parentWidget()) {
            w->updateGeometry();
            if (qobject_cast<CustomAlertDialog*>(w)) break;
          }
        });

        auto close = ctx.close;
        // The submit callback is kept by the dialog's actions and could fire after the widgets
        // have been destroyed; the guards then read as null and submit returns without doing
        // anything.
        QPointer<QRadioButton> logonGuard(logon);
        QPointer<QLineEdit> userGuard(user), passGuard(pass);
        QPointer<QLabel> userErr(userError), passErr(passError);
        auto submit = [c, sid, mgr, close, logonGuard, userGuard, passGuard, userErr, passErr] {
          if (!mgr || !logonGuard || !userGuard || !passGuard) return;
          if (logonGuard->isChecked()) {
            // Taken as typed: an administrator's name or password may hold blanks.
            if (userGuard->text().isEmpty()) {
              showError(userErr, mgr->env().tr(QStringLiteral("Empty Username")));
              return;
            }
            if (passGuard->text().isEmpty()) {
              showError(passErr, mgr->env().tr(QStringLiteral("Empty Password")));
              return;
            }
            // Copied out of the fields before close, which may destroy them.
            const QString u = userGuard->text(), p = passGuard->text();
            guarded("session_elevate_with_logon", [&] { (void)c->sessionElevateWithLogon(sid, u, p); });
          } else {
            guarded("session_elevate_direct", [&] { (void)c->sessionElevateDirect(sid); });
          }
          // The order matters: showWaitUacDialog begins with dismissAll, so this dialog has to
          // deliver its true answer before it could be dismissed without one. The waiting dialog
          // follows even when the core call threw, as guarded swallows the exception.
          close(true);
          showWaitUacDialog(sid, *mgr, QStringLiteral("wait-uac"));
        };
        return okCancelDialog(titleLabel(t(QStringLiteral("Request Elevation"))), content, submit, close, tr);
      },
      opts);
}

Future<std::optional<bool>> showWaitUacDialog(const QUuid& sid, OverlayDialogManager& dm, const QString& type) {
  // Also removes an earlier waiting dialog, so repeated requests do not pile up.
  dm.dismissAll();
  QPointer<OverlayDialogManager> mgr(&dm);
  ShowOptions opts;
  opts.tag = sidText(sid) + QStringLiteral("-wait-uac");
  return dm.show<bool>(
      [mgr, type](const DialogContext<bool>& ctx) -> QWidget* {
        if (!mgr) return nullptr;
        auto close = ctx.close;
        AlertSpec a;
        a.content = msgboxContent(type, QStringLiteral("Wait"), QStringLiteral("wait_accept_uac_tip"), mgr->env());
        // OK is the only action set here and only acknowledges the message; it neither cancels nor
        // confirms the elevation on the remote side.
        a.actions = {dialogButton(QStringLiteral("OK"), [close] { close(true); }, mgr->env().translate)};
        return new CustomAlertDialog(a);
      },
      opts);
}

QString restartRemoteDeviceText(const PeerInfo& pi, const QString& peerId, const TranslateFn& tr) {
  // Without a translator the English key itself is the question. For user "user" on "host" with id
  // 42 the second line reads "user@host(42) ?".
  const QString q = tr ? tr(QStringLiteral("Are you sure you want to restart")) : QStringLiteral("Are you sure you want to restart");
  return q + QStringLiteral(" \n") + pi.username + QStringLiteral("@") + pi.hostname + QStringLiteral("(") + peerId +
         QStringLiteral(") ?");
}

Future<bool> showRestartRemoteDevice(const PeerInfo& pi, const QString& peerId, KestruneImpl& core, const QUuid& sid,
                                     OverlayDialogManager& dm) {
  QPointer<OverlayDialogManager> mgr(&dm);
  // Built before the dialog is shown, so the builder keeps only a finished text and the references
  // pi and peerId need not outlive this call.
  const QString text = restartRemoteDeviceText(pi, peerId, dm.env().translate);
  auto answer = dm.show<bool>([mgr, text](const DialogContext<bool>& ctx) -> QWidget* {
    if (!mgr) return nullptr;
    const TranslateFn tr = mgr->env().translate;
    auto close = ctx.close;
    auto* title = titleLabel(mgr->env().tr(QStringLiteral("Restart remote device")));
    title->setStyleSheet(QStringLiteral("color:#F44336;"));
    auto* body = textLabel(text, 15);
    body->setObjectName(QStringLiteral("krRestartText"));
    body->setWordWrap(true);
    return okCancelDialog(title, body, [close] { close(true); }, close, tr);
  });
  // A second promise narrows the dialog's optional answer to a plain bool.
  Promise<bool> done;
  KestruneImpl* c = &core;
  answer.then([c, sid, done](const Future<std::optional<bool>>& f) {
    // Cancel, a dismissal without an answer and a failed future all count as no, so the device
    // restarts only on an explicit OK.
    const bool yes = f.hasValue() && f.get().value_or(false);
    if (yes) guarded("session_restart_remote_device", [&] { (void)c->sessionRestartRemoteDevice(sid); });
    // Resolved after the core call was made. It stays true even if that call threw, as it reports
    // the user's choice and not the success of the restart.
    done.resolve(yes);
  });
  return done.future();
}

Future<std::optional<bool>> showConfirmSwitchSidesDialog(KestruneImpl& core, const QUuid& sid, const QString& peerId,
                                                         OverlayDialogManager& dm,
                                                         std::function<void(const QString&)> closeConnection) {
  QPointer<OverlayDialogManager> mgr(&dm);
  KestruneImpl* c = &core;
  return dm.show<bool>([mgr, c, sid, peerId, closeConnection](const DialogContext<bool>& ctx) -> QWidget* {
    if (!mgr) return nullptr;
    const TranslateFn tr = mgr->env().translate;
    auto close = ctx.close;
    // Unlike the other dialogs here, this one does not close right after the core call: it stays
    // open until the switch has succeeded or failed.
    auto submit = [c, sid, peerId, closeConnection, close] {
      try {
        // The tab closes once the core has switched; the dialog goes with it.
        c->sessionSwitchSides(sid).then([peerId, closeConnection, close](const Future<void>& f) {
          // A failed switch answers nullopt, the same as Cancel, and leaves the tab open, because
          // closeConnection runs only on success.
          if (f.hasError()) {
            qWarning().noquote() << QStringLiteral("session_switch_sides failed: ") + QString::fromStdString(f.errorText());
            close(std::nullopt);
            return;
          }
          // The answer goes out before closeConnection, which takes away the tab this dialog
          // belongs to.
          close(true);
          if (closeConnection) closeConnection(peerId);
        });
      } catch (const std::exception& e) {
        // Reached when the call throws at once and there is no future to carry the error; the
        // outcome is the same as for a later failure.
        qWarning().noquote() << QStringLiteral("session_switch_sides failed: ") + QString::fromUtf8(e.what());
        close(std::nullopt);
      }
    };
    // No separate title widget, as msgboxContent already receives the heading.
    return okCancelDialog(nullptr,
                          msgboxContent(QStringLiteral("info"), QStringLiteral("Switch Sides"),
                                        QStringLiteral("Please confirm if you want to share your desktop?"), mgr->env()),
                          submit, close, tr);
  });
}

Future<std::optional<bool>> showSetOSPassword(KestruneImpl& core, const QUuid& sid, bool login,
                                              OverlayDialogManager& dm, std::optional<QString> password,
                                              std::function<void()> onClose) {
  Promise<std::optional<bool>> done;
  KestruneImpl* c = &core;
  QPointer<OverlayDialogManager> mgr(&dm);
  // Wrapping a given password in a ready future sends both cases down the same path. A password
  // that is present but empty counts as given, so the stored one is not read instead.
  auto storedPassword = password ? Future<QString>::ready(*password) : optionText(core, sid, QStringLiteral("os-password"));
  storedPassword.then([c, sid, login, mgr, onClose, done](const Future<QString>& pw) {
    Promise<std::optional<bool>> p = done;
    // An absent answer leaves auto-login on.
    Future<std::optional<QString>> autoLogin = Future<std::optional<QString>>::ready(std::nullopt);
    try {
      // If this throws, autoLogin keeps its ready nullopt and the dialog still opens.
      autoLogin = c->sessionGetOption(sid, QStringLiteral("auto-login"));
    } catch (const std::exception&) {
    }
    autoLogin.then([c, sid, login, mgr, onClose, p, pw](const Future<std::optional<QString>>& al) {
      // The manager can disappear while the options are being read. The caller still gets its
      // onClose and an answer, otherwise it would wait for ever.
      if (!mgr) {
        if (onClose) onClose();
        p.resolve(std::nullopt);
        return;
      }
      // Only a stored empty text turns the box off. "Y", an absent option and a failed read all
      // give true, which fits what submit writes: "Y" for on and the empty text for off.
      const bool autoOn = !(al.hasValue() && al.get().has_value() && al.get()->isEmpty());
      const QString initial = pw.hasValue() ? pw.get() : QString();
      auto shown = mgr->show<bool>([c, sid, login, mgr, initial, autoOn](const DialogContext<bool>& ctx) -> QWidget* {
        if (!mgr) return nullptr;
        const TranslateFn tr = mgr->env().translate;
        auto* content = new QWidget;
        auto* layout = new QVBoxLayout(content);
        layout->setContentsMargins(0, 0, 0, 0);
        QLineEdit* edit = field(layout, QStringLiteral("krOsPassword"), QString(), true, initial, content);
        edit->setFocus();
        auto* box = new QCheckBox(mgr->env().tr(QStringLiteral("Auto Login")), content);
        box->setObjectName(QStringLiteral("krAutoLogin"));
        box->setChecked(autoOn);
        layout->addWidget(box);
        auto close = ctx.close;
        QPointer<QLineEdit> e(edit);
        QPointer<QCheckBox> b(box);
        auto submit = [c, sid, login, close, e, b] {
          if (!e || !b) return;
          // A password made only of blanks becomes empty here: it is stored as empty and, even
          // with login set, not typed on the peer.
          const QString value = e->text().trimmed();
          const bool autoLogin = b->isChecked();
          guarded("session_peer_option", [&] {
            (void)c->sessionPeerOption(sid, QStringLiteral("os-password"), value);
            (void)c->sessionPeerOption(sid, QStringLiteral("auto-login"), autoLogin ? QStringLiteral("Y") : QString());
          });
          // Guarded separately from the storing, so a failure to store the options does not keep
          // the password from being typed.
          if (login && !value.isEmpty())
            guarded("session_input_os_password", [&] { (void)c->sessionInputOsPassword(sid, value); });
          close(true);
        };
        return okCancelDialog(titleLabel(mgr->env().tr(QStringLiteral("OS Password"))), content, submit, close, tr);
      });
      // Every way of closing (buttons, Esc, a dismissal, no layer at all) runs the action.
      shown.then([onClose, p](const Future<std::optional<bool>>& f) {
        // Runs before the promise is resolved, so the caller's cleanup comes ahead of whatever
        // waits for the answer.
        if (onClose) onClose();
        p.resolve(f.hasValue() ? f.get() : std::nullopt);
      });
    });
  });
  return done.future();
}

Future<std::optional<bool>> showSetOSAccount(KestruneImpl& core, const QUuid& sid, OverlayDialogManager& dm) {
  Promise<std::optional<bool>> done;
  KestruneImpl* c = &core;
  QPointer<OverlayDialogManager> mgr(&dm);
  // Both reads start before either is awaited, and the nested callbacks below wait for the two of
  // them. It does not matter which one arrives first.
  auto user = optionText(core, sid, QStringLiteral("os-username"));
  auto pass = optionText(core, sid, QStringLiteral("os-password"));
  user.then([c, sid, mgr, pass, done](const Future<QString>& u) {
    pass.then([c, sid, mgr, u, done](const Future<QString>& pw) {
      if (!mgr) {
        done.resolve(std::nullopt);
        return;
      }
      const QString initialUser = u.hasValue() ? u.get() : QString();
      const QString initialPass = pw.hasValue() ? pw.get() : QString();
      auto shown = mgr->show<bool>([c, sid, mgr, initialUser, initialPass](const DialogContext<bool>& ctx) -> QWidget* {
        if (!mgr) return nullptr;
        const TranslateFn tr = mgr->env().translate;
        auto* content = new QWidget;
        auto* layout = new QVBoxLayout(content);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* tip = textLabel(mgr->env().tr(QStringLiteral("os_account_desk_tip")), 16, content);
        tip->setWordWrap(true);
        layout->addWidget(tip);
        QLineEdit* ue =
            field(layout, QStringLiteral("krOsUsername"), mgr->env().tr(QStringLiteral("Username")), false, initialUser, content);
        QLineEdit* pe = field(layout, QStringLiteral("krOsPassword"), mgr->env().tr(QStringLiteral("Password")), true,
                              initialPass, content);
        pe->setFocus();
        auto close = ctx.close;
        QPointer<QLineEdit> ug(ue), pg(pe);
        auto submit = [c, sid, close, ug, pg] {
          if (!ug || !pg) return;
          // Both texts are trimmed here, unlike in the elevation dialog, which sends them as
          // typed.
          const QString name = ug->text().trimmed(), password = pg->text().trimmed();
          // One guard covers both options: if storing the name throws, the password is not stored
          // either.
          guarded("session_peer_option", [&] {
            (void)c->sessionPeerOption(sid, QStringLiteral("os-username"), name);
            (void)c->sessionPeerOption(sid, QStringLiteral("os-password"), password);
          });
          close(true);
        };
        return okCancelDialog(titleLabel(mgr->env().tr(QStringLiteral("OS Account"))), content, submit, close, tr);
      });
      // A failed dialog future is passed on as nullopt, so callers see no difference from a
      // cancelled dialog.
      shown.then([done](const Future<std::optional<bool>>& f) { done.resolve(f.hasValue() ? f.get() : std::nullopt); });
    });
  });
  return done.future();
}

Future<std::optional<bool>> showAuditDialog(KestruneImpl& core, const QUuid& sid, OverlayDialogManager& dm) {
  QString last;
  // Read directly, not through a future. If the call throws, last stays empty and the note starts
  // blank.
  guarded("session_get_last_audit_note", [&] { last = core.sessionGetLastAuditNote(sid); });
  KestruneImpl* c = &core;
  QPointer<OverlayDialogManager> mgr(&dm);
  return dm.show<bool>([c, sid, mgr, last](const DialogContext<bool>& ctx) -> QWidget* {
    if (!mgr) return nullptr;
    const TranslateFn tr = mgr->env().translate;
    auto close = ctx.close;
    auto* note = new QPlainTextEdit;
    note->setObjectName(QStringLiteral("krNote"));
    note->setPlaceholderText(mgr->env().tr(QStringLiteral("input note here")));
    note->setFixedSize(250, 120);
    // Cut and set before the textChanged handler is connected, so the prefilled note already keeps
    // the limit.
    note->setPlainText(last.left(256));
    note->setFocus();
    // At most 256 characters: what goes beyond is refused.
    QObject::connect(note, &QPlainTextEdit::textChanged, note, [note] {
      const QString t = note->toPlainText();
      if (t.size() <= 256) return;
      // setPlainText would emit textChanged again and re-enter this handler.
      QSignalBlocker block(note);
      // Keeps the first 256 characters: a paste that makes 300 loses the last 44, wherever the
      // cursor was. Replacing the text puts the cursor back to the start, hence the move to the
      // end afterwards.
      note->setPlainText(t.left(256));
      note->moveCursor(QTextCursor::End);
    });
    QPointer<QPlainTextEdit> ng(note);
    auto submit = [c, sid, close, ng] {
      if (!ng) return;
      const QString text = ng->toPlainText();
      // Sent as it stands, neither trimmed nor checked for being empty.
      guarded("session_send_note", [&] { (void)c->sessionSendNote(sid, text); });
      close(true);
    };
    // The final false keeps Enter for new lines in the note.
    return okCancelDialog(titleLabel(mgr->env().tr(QStringLiteral("Note"))), note, submit, close, tr, false);
  });
}

}  // namespace kestrune
