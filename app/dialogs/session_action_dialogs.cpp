/*
 * Builds the modal dialogs of a running session and turns the user's choice into core calls. A
 * function first gathers what its dialog starts with (a parsed list, stored options or a prepared
 * text), then gives the dialog manager a builder that creates the widgets and returns the alert.
 * The button lambdas run long after the function has returned, so they hold copies, guarded
 * pointers or a shared pointer. Pressing OK leads to a core call; a cancel closes the dialog
 * without a value. The core is held as a plain pointer, so it must outlive these dialogs.
 */
#include "dialogs/session_action_dialogs.h"

#include <QCheckBox>
#include <QDebug>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include "bridge/kestrune_impl.h"
#include "common/dialog_widgets.h"
#include "common/msgbox.h"
#include "common/view_helpers.h"
#include "dialogs/dialog_fields.h"
#include "dialogs/dialog_kit.h"
#include "kestrune/json_depth.h"
#include "models/peer_info.h"

namespace kestrune {

namespace {

// Logs an exception instead of passing it on, so a button handler still reaches its close call
// after a failed core call. The function runs before this returns, which is why callers may
// capture their locals by reference. Exceptions not derived from std::exception still pass
// through.
template <class F>
void guarded(const char* what, F&& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    qWarning().noquote() << QString::fromLatin1(what) + QStringLiteral(" failed: ") + QString::fromUtf8(e.what());
  }
}

// Cancel (outlined) and OK with their icons; Escape cancels, Enter submits.
CustomAlertDialog* okCancelDialog(QWidget* title, QWidget* content, std::function<void()> submit,
                                  std::function<void()> cancel, const TranslateFn& tr) {
  AlertSpec a;
  a.title = title;
  a.content = content;
  // The buttons take copies of both callbacks, so this must stay above the moves below: after a
  // move the buttons would be given emptied functions.
  a.actions = {dialogButton(QStringLiteral("Cancel"), cancel, tr, true, dialogIcon(DialogIcon::close, kIconGrey)),
               dialogButton(QStringLiteral("OK"), submit, tr, false, dialogIcon(DialogIcon::done, Qt::white))};
  a.onSubmit = std::move(submit);
  a.onCancel = std::move(cancel);
  return new CustomAlertDialog(a);
}

// An option text read through the session; none and failures read as empty.
Future<QString> optionText(KestruneImpl& core, const QUuid& sid, const QString& key) {
  // Two failure paths end in the same empty text: a call that throws at once is caught below, and
  // a future that fails later is seen in the callback. The dialogs can therefore use the result as
  // a prefill without telling the cases apart.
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

// Both lists grow together, so index i in one belongs to index i in the other. For
// [{"sid":1,"name":"A"},7,{"name":"B"}] the number 7 is skipped, the ids become "1" and "" and the
// names "A" and "B".
WindowsSessions WindowsSessions::fromJson(const QString& text) {
  WindowsSessions s;
  try {
    const auto list = parseJson(text.toStdString());
    if (!list.is_array()) throw std::runtime_error("the session list is not a list");
    for (const auto& e : list) {
      if (!e.is_object()) continue;
      auto field = [&e](const char* key) {
        auto it = e.find(key);
        // A missing field, or one that is neither text nor integer, becomes an empty entry rather
        // than being left out; leaving it out would shift the later ids against their names.
        if (it == e.end()) return QString();
        if (it->is_string()) return QString::fromStdString(it->get<std::string>());
        if (it->is_number_integer()) return QString::number(it->get<int64_t>());
        return QString();
      };
      s.ids << field("sid");
      s.names << field("name");
    }
  } catch (const std::exception& e) {
    qDebug().noquote() << QString::fromUtf8(e.what());
    // Returns a fresh value, not s, so text that fails to parse gives two empty lists.
    return {};
  }
  return s;
}

Future<std::optional<bool>> showWindowsSessionsDialog(const QString& title, const QString& text,
                                                      OverlayDialogManager& dm, KestruneImpl& core, const QUuid& sid,
                                                      const QString& sessionsJson, std::function<void()> closeConnection) {
  const WindowsSessions sessions = WindowsSessions::fromJson(sessionsJson);
  // Shared between the combo box, which writes it, and the Connect button, which reads it; both
  // outlive this function. With an empty list value(0) gives an empty string instead of failing.
  auto selected = std::make_shared<QString>(sessions.ids.value(0));
  // Has to come before show, or the new dialog would be dismissed along with the earlier ones.
  dm.dismissAll();
  KestruneImpl* c = &core;
  QPointer<OverlayDialogManager> mgr(&dm);
  return dm.show<bool>([c, sid, mgr, title, text, sessions, selected, closeConnection](
                           const DialogContext<bool>& ctx) -> QWidget* {
    if (!mgr) return nullptr;
    const DialogEnv& env = mgr->env();
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("krWindowsSessions"));
    auto* col = column(content, 6);
    // The session already translated the title and the text.
    DialogEnv asGiven = env;
    // Only the copy loses its translator; the buttons further down still translate through env.
    asGiven.translate = nullptr;
    col->addWidget(msgboxContent(QString(), title, text, asGiven));
    col->addSpacing(12);
    // Starts on the same first id that selected holds, so pressing Connect without touching the
    // list sends what is displayed.
    auto* combo = new ComboBox(sessions.ids, sessions.names, sessions.ids.value(0),
                               [selected](const QString& key) { *selected = key; }, !sessions.ids.isEmpty(), content);
    combo->setObjectName(QStringLiteral("krWindowsSessionList"));
    col->addWidget(combo);
    auto close = ctx.close;
    AlertSpec a;
    a.content = content;
    if (sessions.ids.isEmpty()) {
      // Nothing to choose: the user can still leave.
      a.actions << dialogButton(QStringLiteral("Close"), [close, closeConnection] {
        close(std::nullopt);
        if (closeConnection) closeConnection();
      }, env.translate, true);
    } else {
      a.actions << dialogButton(QStringLiteral("Connect"), [c, sid, selected, close] {
        // The id is read when the button is pressed, so it is the latest one the combo box wrote.
        guarded("session_send_selected_session_id", [&] { (void)c->sessionSendSelectedSessionId(sid, *selected); });
        close(true);
      }, env.translate);
    }
    return new CustomAlertDialog(a);
  });
}

Future<std::optional<bool>> showSetOSPassword(KestruneImpl& core, const QUuid& sid, bool login, OverlayDialogManager& dm,
                                              std::optional<QString> password, std::function<void()> onClose) {
  // Copies of this promise travel through the nested callbacks and complete the one future
  // returned at the end. Each path through them has to resolve it, or the caller waits forever.
  Promise<std::optional<bool>> done;
  KestruneImpl* c = &core;
  QPointer<OverlayDialogManager> mgr(&dm);
  // A given password wins even when it is empty: the stored option is read only when the argument
  // holds no value.
  auto storedPassword = password ? Future<QString>::ready(*password) : optionText(core, sid, QStringLiteral("os-password"));
  storedPassword.then([c, sid, login, mgr, onClose, done](const Future<QString>& pw) {
    Promise<std::optional<bool>> p = done;
    // An absent answer leaves auto-login on.
    Future<std::optional<QString>> autoLogin = Future<std::optional<QString>>::ready(std::nullopt);
    // The call may throw before it returns a future. The ready, empty answer set above then stays
    // in place and the chain goes on.
    try {
      autoLogin = c->sessionGetOption(sid, QStringLiteral("auto-login"));
    } catch (const std::exception&) {
    }
    autoLogin.then([c, sid, login, mgr, onClose, p, pw](const Future<std::optional<QString>>& al) {
      // The manager can be destroyed while the options are being read. No dialog can open then,
      // but the caller still gets its onClose call and a result.
      if (!mgr) {
        if (onClose) onClose();
        p.resolve(std::nullopt);
        return;
      }
      // Off needs a successful answer that is present and empty. So "" gives off, while "Y",
      // another text, no stored value and a failed read give on.
      const bool autoOn = !(al.hasValue() && al.get().has_value() && al.get()->isEmpty());
      const QString initial = pw.hasValue() ? pw.get() : QString();
      auto shown = mgr->show<bool>([c, sid, login, mgr, initial, autoOn](const DialogContext<bool>& ctx) -> QWidget* {
        if (!mgr) return nullptr;
        const DialogEnv& env = mgr->env();
        auto* content = new QWidget;
        content->setObjectName(QStringLiteral("krOsPasswordDialog"));
        auto* col = column(content, 6);
        auto* field = new PasswordWidget(env.translate, true, content);
        field->edit()->setObjectName(QStringLiteral("krOsPassword"));
        field->edit()->setText(initial);
        col->addWidget(field);
        auto* box = new QCheckBox(env.tr(QStringLiteral("Auto Login")), content);
        box->setObjectName(QStringLiteral("krAutoLogin"));
        box->setChecked(autoOn);
        col->addWidget(box);
        auto close = ctx.close;
        QPointer<PasswordWidget> e(field);
        QPointer<QCheckBox> b(box);
        auto submit = [c, sid, login, close, e, b] {
          // The guarded pointers turn null when the widgets are deleted, so a late submit does
          // nothing instead of reading freed fields.
          if (!e || !b) return;
          const QString value = e->edit()->text().trimmed();
          const bool autoLogin = b->isChecked();
          // An unticked box is stored as empty text, the one form that autoOn reads as off next
          // time. Both options share one guard, so a throw while storing the password skips the
          // auto-login choice as well.
          guarded("session_peer_option", [&] {
            (void)c->sessionPeerOption(sid, QStringLiteral("os-password"), value);
            (void)c->sessionPeerOption(sid, QStringLiteral("auto-login"), autoLogin ? QStringLiteral("Y") : QString());
          });
          // Has its own guard, so the password is still sent to the peer when storing it threw. An
          // emptied field is stored but not sent.
          if (login && !value.isEmpty())
            guarded("session_input_os_password", [&] { (void)c->sessionInputOsPassword(sid, value); });
          close(true);
        };
        return okCancelDialog(dialogTitle(env.tr(QStringLiteral("OS Password")), DialogIcon::lock), content, submit,
                              [close] { close(std::nullopt); }, env.translate);
      });
      // Every way of closing (buttons, Esc, a dismissal, no layer at all) runs the action.
      shown.then([onClose, p](const Future<std::optional<bool>>& f) {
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
  // Both reads start here, before either is waited for. The nested callbacks below then wait for
  // the user name and the password in turn, whichever arrives first.
  auto user = optionText(core, sid, QStringLiteral("os-username"));
  auto pass = optionText(core, sid, QStringLiteral("os-password"));
  user.then([c, sid, mgr, pass, done](const Future<QString>& u) {
    pass.then([c, sid, mgr, u, done](const Future<QString>& pw) {
      // Without a manager there is nothing to show, and the promise must still be resolved for the
      // waiting caller.
      if (!mgr) {
        done.resolve(std::nullopt);
        return;
      }
      const QString initialUser = u.hasValue() ? u.get() : QString();
      const QString initialPass = pw.hasValue() ? pw.get() : QString();
      auto shown = mgr->show<bool>([c, sid, mgr, initialUser, initialPass](const DialogContext<bool>& ctx) -> QWidget* {
        if (!mgr) return nullptr;
        const DialogEnv& env = mgr->env();
        auto* content = new QWidget;
        content->setObjectName(QStringLiteral("krOsAccountDialog"));
        auto* col = column(content, 6);
        content->setMinimumWidth(440);  // the tip in three lines
        auto* tip = textLabel(env.tr(QStringLiteral("os_account_desk_tip")), 16, content);
        tip->setWordWrap(true);
        col->addWidget(tip);
        DialogTextFieldSpec spec;
        spec.title = env.tr(QStringLiteral("Username"));
        spec.prefixIcon = FieldIcon::account;
        auto* userField = new DialogTextField(spec, content);
        userField->edit()->setObjectName(QStringLiteral("krOsUsername"));
        userField->edit()->setText(initialUser);
        col->addWidget(userField);
        auto* passField = new PasswordWidget(env.translate, true, content);
        passField->edit()->setObjectName(QStringLiteral("krOsPassword"));
        passField->edit()->setText(initialPass);
        col->addWidget(passField);
        auto close = ctx.close;
        QPointer<DialogTextField> ug(userField);
        QPointer<PasswordWidget> pg(passField);
        auto submit = [c, sid, close, ug, pg] {
          if (!ug || !pg) return;
          // Spaces at both ends are dropped from the password too: " ab " is stored as "ab".
          // Spaces inside stay.
          const QString name = ug->text().trimmed(), password = pg->edit()->text().trimmed();
          // An emptied field is stored as empty text, so the next opening shows it empty.
          guarded("session_peer_option", [&] {
            (void)c->sessionPeerOption(sid, QStringLiteral("os-username"), name);
            (void)c->sessionPeerOption(sid, QStringLiteral("os-password"), password);
          });
          close(true);
        };
        return okCancelDialog(dialogTitle(env.tr(QStringLiteral("OS Account")), DialogIcon::lock), content, submit,
                              [close] { close(std::nullopt); }, env.translate);
      });
      // Passes the dialog's result on to the outer promise; a failed future counts as a cancel.
      shown.then([done](const Future<std::optional<bool>>& f) { done.resolve(f.hasValue() ? f.get() : std::nullopt); });
    });
  });
  return done.future();
}

QString restartRemoteDeviceText(const PeerInfo& pi, const QString& peerId, const TranslateFn& tr) {
  // The translator may be an empty function, and calling one would throw, so the English text is
  // used directly then. User "u" on host "h" with id "123" gives the question, a space, a line
  // break and "u@h(123) ?".
  const QString q = tr ? tr(QStringLiteral("Are you sure you want to restart"))
                       : QStringLiteral("Are you sure you want to restart");
  return q + QStringLiteral(" \n") + pi.username + QStringLiteral("@") + pi.hostname + QStringLiteral("(") + peerId +
         QStringLiteral(") ?");
}

Future<bool> showRestartRemoteDevice(const PeerInfo& pi, const QString& peerId, KestruneImpl& core, const QUuid& sid,
                                     OverlayDialogManager& dm) {
  QPointer<OverlayDialogManager> mgr(&dm);
  // Built before the dialog is shown, so the builder keeps a finished text and needs neither the
  // peer info nor the id, which are references owned by the caller.
  const QString text = restartRemoteDeviceText(pi, peerId, dm.env().translate);
  auto answer = dm.show<bool>([mgr, text](const DialogContext<bool>& ctx) -> QWidget* {
    if (!mgr) return nullptr;
    auto close = ctx.close;
    auto* body = textLabel(text, 15);
    body->setObjectName(QStringLiteral("krRestartText"));
    body->setWordWrap(true);
    // OK only closes with true here; the core call is made in the answer callback below.
    return okCancelDialog(dialogTitle(mgr->env().tr(QStringLiteral("Restart remote device")), DialogIcon::warning,
                                      QColor(0xF4, 0x43, 0x36)),
                          body, [close] { close(true); }, [close] { close(std::nullopt); }, mgr->env().translate);
  });
  Promise<bool> done;
  KestruneImpl* c = &core;
  answer.then([c, sid, done](const Future<std::optional<bool>>& f) {
    // A cancel, a close without an answer and a failed future all count as no.
    const bool yes = f.hasValue() && f.get().value_or(false);
    if (yes) guarded("session_restart_remote_device", [&] { (void)c->sessionRestartRemoteDevice(sid); });
    // Reports the user's answer, not the outcome of the restart: it is true even when the call
    // threw and was logged.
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
    // Pressing OK leaves the dialog open until the core has answered. A failure reaches it either
    // through the future or as an exception from the call itself; both are logged and close the
    // dialog without a value, and the peer's tab stays.
    auto submit = [c, sid, peerId, closeConnection, close] {
      try {
        // The tab closes once the core has switched; the dialog goes with it.
        c->sessionSwitchSides(sid).then([peerId, closeConnection, close](const Future<void>& f) {
          if (f.hasError()) {
            qWarning().noquote() << QStringLiteral("session_switch_sides failed: ") + QString::fromStdString(f.errorText());
            close(std::nullopt);
            return;
          }
          close(true);
          if (closeConnection) closeConnection(peerId);
        });
      } catch (const std::exception& e) {
        qWarning().noquote() << QStringLiteral("session_switch_sides failed: ") + QString::fromUtf8(e.what());
        close(std::nullopt);
      }
    };
    AlertSpec a;
    a.content = msgboxContent(QStringLiteral("info"), QStringLiteral("Switch Sides"),
                              QStringLiteral("Please confirm if you want to share your desktop?"), mgr->env());
    a.actions = {dialogButton(QStringLiteral("Cancel"), [close] { close(std::nullopt); }, tr, true),
                 dialogButton(QStringLiteral("OK"), submit, tr)};
    // Enter and the OK button share one submit function, so both wait for the switch in the same
    // way.
    a.onSubmit = submit;
    a.onCancel = [close] { close(std::nullopt); };
    return new CustomAlertDialog(a);
  });
}

}  // namespace kestrune
