/*
 * Asks the user for what a session needs to log in (a password, an OS account, both, or a
 * two-factor code) and shows the wrong-password and waiting boxes. Requests enter through
 * openConnectDialog, which picks the dialog by name and passes on the peer's reason. A new dialog
 * first dismisses those already up. On submit the answer goes to the session object, the dialog
 * closes and a logging-in overlay takes its place, while Cancel runs the environment's
 * closeConnection function. The remember flag is fetched asynchronously, so the password and
 * account dialogs appear only once it is in.
 */
#include "dialogs/connect_dialogs.h"

#include <QCheckBox>
#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>
#include <memory>

#include "bridge/kestrune_impl.h"
#include "common/dialog_manager.h"
#include "common/dialog_widgets.h"
#include "common/msgbox.h"
#include "common/plain_text.h"
#include "dialogs/dialog_fields.h"
#include "models/ffi.h"
#include "runtime/registry.h"

namespace kestrune {

namespace {

// Needs a dialog manager; the functions that open a dialog test for one before they get here.
QString tr(const ConnectDialogEnv& env, const QString& key) { return env.dialogManager->env().tr(key); }

void closeConnectionOf(const ConnectDialogEnv& env) {
  if (env.closeConnection) env.closeConnection();
}

// After an answer went to the core: "Logging in..." until its next event; Cancel ends the tab.
void showLoggingIn(const ConnectDialogEnv& env) {
  auto close = env.closeConnection;
  env.dialogManager->showLoading(QStringLiteral("Logging in..."), [close] {
    if (close) close();
  });
}

// 16-pixel text of at most three lines, then 8 pixels of space.
QWidget* description(const QString& text) {
  auto* box = new QWidget;
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 8);
  auto* label = textLabel(text, 16, box);
  label->setObjectName(QStringLiteral("krDescription"));
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // The limit is taken from the label's own font, with 2 pixels to spare: a line spacing of 21
  // gives 21 * 3 + 2 = 65. Text beyond that is not shown.
  label->setMaximumHeight(label->fontMetrics().lineSpacing() * 3 + 2);
  layout->addWidget(label);
  return box;
}

QCheckBox* checkRow(const QString& text, bool checked, const char* name, std::function<void(bool)> onChanged) {
  auto* box = new QCheckBox(text);
  box->setObjectName(QString::fromLatin1(name));
  // Set before the signal is connected, so the starting value does not reach onChanged. Whoever
  // holds the answer must start it with the same value.
  box->setChecked(checked);
  QObject::connect(box, &QCheckBox::toggled, box, [onChanged](bool on) { onChanged(on); });
  return box;
}

// A centred title with a lock before it.
QWidget* passwordTitle(const QString& text) {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addStretch(1);
  auto* icon = plainLabel(row);
  icon->setPixmap(fieldIcon(FieldIcon::lock, row->palette().color(QPalette::Text)).pixmap(20, 20));
  layout->addWidget(icon);
  auto* label = textLabel(text, 18, row);
  label->setObjectName(QStringLiteral("krDialogTitle"));
  layout->addWidget(label);
  layout->addStretch(1);
  return row;
}

// The remember flag the core keeps for the session; none counts as false.
Future<bool> remembered(const ConnectDialogEnv& env) {
  if (!env.ffi) return Future<bool>::ready(false);
  Promise<bool> done;
  try {
    // Failure can come in two ways: the call may throw at once, which the catch below handles, or
    // the future may end without a value, which is tested here. Both resolve to false, so a dialog
    // waiting on this still opens.
    env.ffi->bridge().sessionGetRemember(env.sessionId).then([done](const Future<std::optional<bool>>& f) {
      done.resolve(f.hasValue() && f.get().value_or(false));
    });
  } catch (const std::exception& e) {
    qDebug().noquote() << QStringLiteral("sessionGetRemember failed: ") + QString::fromUtf8(e.what());
    done.resolve(false);
  }
  return done.future();
}

// The OS user name last sent for a session: a dialog asked again (a wrong name or password)
// starts with it. Kept by the session's dialog manager, which lives as long as the session.
QByteArray typedNameKey(const ConnectDialogEnv& env) {
  // The session id in the name keeps the entries of different sessions apart. Before the first
  // submit the property does not exist and reads as an empty string.
  return "krOsUsername-" + env.sessionId.toByteArray(QUuid::WithoutBraces);
}

// The order of the fields matters: the enter functions below fill this struct by position, as in
// {true, false, tip, canRememberAccount}.
struct ConnectParts {
  bool osAccount = false;
  bool password = false;
  QString osAccountDescTip;
  bool canRememberAccount = true;
};

void showConnectDialog(const ConnectDialogEnv& env, const ConnectParts& parts, bool rememberPassword,
                       bool rememberAccount) {
  OverlayDialogManager* dm = env.dialogManager;
  dm->dismissAll();
  dm->show<bool>([env, parts, rememberPassword, rememberAccount](const DialogContext<bool>& ctx) -> QWidget* {
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("krConnectDialog"));
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Holds the ticks, first for the password and second for the account, shared by the checkbox
    // handlers and submit. It starts with the values the boxes start with, because a handler runs
    // only when a box is toggled.
    auto flags = std::make_shared<std::pair<bool, bool>>(rememberPassword, rememberAccount);

    QPointer<DialogTextField> user;
    QPointer<PasswordWidget> osPassword, password;
    if (parts.osAccount) {
      if (!parts.osAccountDescTip.isEmpty()) layout->addWidget(description(tr(env, parts.osAccountDescTip)));
      DialogTextFieldSpec spec;
      spec.title = tr(env, QStringLiteral("Username"));
      spec.prefixIcon = FieldIcon::account;
      user = new DialogTextField(spec, content);
      user->setObjectName(QStringLiteral("krUsername"));
      user->edit()->setObjectName(QStringLiteral("krUsernameEdit"));
      user->edit()->setText(env.dialogManager->property(typedNameKey(env)).toString());
      // Comes after the text is filled in and before the handler below is connected; otherwise
      // filling in the old name would clear the error at once.
      if (!env.peerError.isEmpty()) user->setErrorText(tr(env, env.peerError));
      layout->addWidget(user);
      // The next keystroke takes the error away.
      QObject::connect(user->edit(), &QLineEdit::textChanged, user, [user] {
        if (user && user->errorText()) user->setErrorText(std::nullopt);
      });
      osPassword = new PasswordWidget(env.dialogManager->env().translate, false, content);
      osPassword->setObjectName(QStringLiteral("krOsPassword"));
      layout->addWidget(osPassword);
      if (parts.canRememberAccount)
        layout->addWidget(checkRow(tr(env, QStringLiteral("remember_account_tip")), rememberAccount,
                                   "krRememberAccount", [flags](bool on) { flags->second = on; }));
    }
    if (parts.osAccount && parts.password) layout->addSpacing(12);
    if (parts.password) {
      layout->addWidget(description(tr(env, QStringLiteral("verify_kestrune_password_tip"))));
      password = new PasswordWidget(env.dialogManager->env().translate, !parts.osAccount, content);
      password->setObjectName(QStringLiteral("krPassword"));
      layout->addWidget(password);
      layout->addWidget(checkRow(tr(env, QStringLiteral("Remember password")), rememberPassword,
                                 "krRememberPassword", [flags](bool on) { flags->first = on; }));
    }
    // The user name (or, without one, the password) takes the focus first.
    QPointer<QWidget> first = user ? static_cast<QWidget*>(user->edit()) : password ? password->edit() : nullptr;

    auto cancel = [env, ctx] {
      ctx.closeEmpty();
      closeConnectionOf(env);
    };
    // Checks come before anything is sent, and a failed one leaves the dialog open. An empty user
    // name gets an error text and an empty session password is passed over in silence, while an
    // empty OS password is let through. Fields that were not built read as empty strings.
    auto submit = [env, ctx, parts, user, osPassword, password, flags] {
      if (parts.osAccount) {
        if (!user) return;
        if (user->text().trimmed().isEmpty()) {
          user->setErrorText(tr(env, QStringLiteral("Empty Username")));
          return;
        }
      }
      const QString osUsername = user ? user->text().trimmed() : QString();
      const QString osPass = osPassword ? osPassword->edit()->text().trimmed() : QString();
      const QString pass = password ? password->edit()->text().trimmed() : QString();
      if (parts.password && pass.isEmpty()) return;
      if (!env.ffi) return;
      // Stored before the login, so that if the peer refuses it, the next dialog for this session
      // starts with this name.
      if (user) env.dialogManager->setProperty(typedNameKey(env), osUsername);
      // Can be true only if the account box was shown: when the account may not be remembered,
      // connectDialog passes false and no handler exists to change it.
      if (flags->second) {
        env.ffi->bridge().sessionPeerOption(env.sessionId, QStringLiteral("os-username"), osUsername);
        env.ffi->bridge().sessionPeerOption(env.sessionId, QStringLiteral("os-password"), osPass);
      }
      // Parts that were not asked for go as empty strings, so a password-only dialog sends an
      // empty OS name and OS password next to the session password.
      env.ffi->login(osUsername, osPass, env.sessionId, pass, flags->first);
      ctx.closeEmpty();
      showLoggingIn(env);
    };
    const TranslateFn& t = env.dialogManager->env().translate;
    AlertSpec spec;
    spec.title = passwordTitle(tr(env, QStringLiteral("Password Required")));
    spec.content = content;
    QPushButton* cancelButton = dialogButton(QStringLiteral("Cancel"), cancel, t, true);
    cancelButton->setObjectName(QStringLiteral("Cancel"));
    QPushButton* ok = dialogButton(QStringLiteral("OK"), submit, t);
    ok->setObjectName(QStringLiteral("OK"));
    spec.actions = {cancelButton, ok};
    spec.onCancel = cancel;
    spec.onSubmit = submit;
    auto* dialog = new CustomAlertDialog(spec);
    // Focus waits for the next turn of the event loop, because the dialog is not on screen until
    // this callback has returned it. The guard covers a dialog dismissed before then.
    if (first) QTimer::singleShot(0, first, [first] { if (first) first->setFocus(); });
    return dialog;
  });
}

void connectDialog(const ConnectDialogEnv& env, ConnectParts parts) {
  if (!env.dialogManager) return;
  // Both answers are in before anything is shown.
  Future<bool> pw = parts.password ? remembered(env) : Future<bool>::ready(false);
  // The account flag is asked for only if its checkbox will be shown; otherwise false stands in.
  const bool askAccount = parts.canRememberAccount && parts.osAccount;
  QPointer<OverlayDialogManager> dm(env.dialogManager);
  // The two reads run one after the other, both through remembered, so when both boxes are shown
  // they start from the same session flag. The manager is passed along as a guarded pointer, since
  // it may go while an answer is pending, and a read without a value counts as false.
  pw.then(dm, [env, parts, askAccount, dm](const Future<bool>& p) {
    const bool rememberPassword = p.hasValue() && p.get();
    Future<bool> acc = askAccount ? remembered(env) : Future<bool>::ready(false);
    acc.then(dm, [env, parts, rememberPassword](const Future<bool>& a) {
      showConnectDialog(env, parts, rememberPassword, a.hasValue() && a.get());
    });
  });
}

// A message box of the session's type, title and text with the given buttons.
void boxDialog(const ConnectDialogEnv& env, const QString& type, const QString& title, const QString& text,
               std::function<QList<QPushButton*>(const DialogContext<bool>&, AlertSpec&)> buttons) {
  OverlayDialogManager* dm = env.dialogManager;
  if (!dm) return;
  dm->dismissAll();
  QPointer<OverlayDialogManager> guard(dm);
  dm->show<bool>([guard, type, title, text, buttons](const DialogContext<bool>& ctx) -> QWidget* {
    // The builder holds a guarded pointer to the manager and gives no widget if the manager has
    // gone by the time it runs.
    if (!guard) return nullptr;
    AlertSpec spec;
    spec.content = msgboxContent(type, title, text, guard->env());
    spec.actions.clear();
    // The callback does more than make buttons: it also sets onCancel and onSubmit on the spec, so
    // it has to run before the dialog is built from the spec. Clearing the actions first leaves
    // only the caller's buttons.
    for (QPushButton* b : buttons(ctx, spec)) spec.actions << b;
    return new CustomAlertDialog(spec);
  });
}

// The object name stays the same whatever language the button's text is translated into.
QPushButton* named(QPushButton* b, const char* name) {
  b->setObjectName(QString::fromLatin1(name));
  return b;
}

}  // namespace

void enterPasswordDialog(const ConnectDialogEnv& env) { connectDialog(env, {false, true, QString(), true}); }

void enterUserLoginDialog(const ConnectDialogEnv& env, const QString& tip, bool canRememberAccount) {
  connectDialog(env, {true, false, tip, canRememberAccount});
}

void enterUserLoginAndPasswordDialog(const ConnectDialogEnv& env, const QString& tip, bool canRememberAccount) {
  connectDialog(env, {true, true, tip, canRememberAccount});
}

void enter2FaDialog(const ConnectDialogEnv& env) {
  OverlayDialogManager* dm = env.dialogManager;
  if (!dm) return;
  bool trustOffered = false;
  if (env.ffi) {
    // If the question cannot be answered, the dialog still opens, only without the checkbox for
    // trusting this device.
    try {
      trustOffered = env.ffi->bridge().sessionGetEnableTrustedDevices(env.sessionId);
    } catch (const std::exception& e) {
      qDebug().noquote() << QStringLiteral("sessionGetEnableTrustedDevices failed: ") + QString::fromUtf8(e.what());
    }
  }
  dm->dismissAll();
  dm->show<bool>([env, trustOffered](const DialogContext<bool>& ctx) -> QWidget* {
    const TranslateFn& t = env.dialogManager->env().translate;
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("kr2FaDialog"));
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    auto trust = std::make_shared<bool>(false);
    // Declared before the field but filled further down, once submit exists; the connection that
    // uses it is made after that.
    QPointer<QPushButton> ok;
    auto* field = new Dialog2FaField(t, nullptr, nullptr, tr(env, QStringLiteral("Verification code")), content);
    QPointer<Dialog2FaField> code(field);
    // The peer refused the last code: its words stand under the field until the next change.
    if (!env.peerError.isEmpty()) {
      field->setOwnerError(tr(env, env.peerError));
      QObject::connect(field->edit(), &QLineEdit::textChanged, field, [code] {
        if (code) code->setOwnerError(std::nullopt);
      });
    }
    layout->addWidget(field);
    if (trustOffered)
      layout->addWidget(checkRow(tr(env, QStringLiteral("Trust this device")), false, "krTrustDevice",
                                 [trust](bool on) { *trust = on; }));
    auto cancel = [env, ctx] {
      ctx.closeEmpty();
      closeConnectionOf(env);
    };
    auto submit = [env, ctx, code, trust] {
      if (!code || !env.ffi) return;
      env.ffi->send2FA(env.sessionId, code->text().trimmed(), *trust);
      ctx.closeEmpty();
      showLoggingIn(env);
    };
    AlertSpec spec;
    spec.title = textLabel(tr(env, QStringLiteral("enter-2fa-title")), 18);
    spec.content = content;
    auto* cancelButton = named(dialogButton(QStringLiteral("Cancel"), cancel, t, true), "Cancel");
    ok = named(dialogButton(QStringLiteral("OK"), submit, t), "OK");
    // The field starts empty and emits no change for that, so the starting state has to be set by
    // hand.
    ok->setEnabled(false);
    // OK follows the code's readiness; the sixth digit submits nothing by itself.
    QObject::connect(field->edit(), &QLineEdit::textChanged, ok.data(), [code, ok] {
      if (code && ok) ok->setEnabled(code->isReady());
    });
    spec.actions = {cancelButton, ok.data()};
    spec.onCancel = cancel;
    // Enter sends what stands, ready or not.
    spec.onSubmit = submit;
    return new CustomAlertDialog(spec);
  });
}

void wrongPasswordDialog(const ConnectDialogEnv& env, const QString& type, const QString& title, const QString& text) {
  boxDialog(env, type, title, text, [env](const DialogContext<bool>& ctx, AlertSpec& spec) {
    const TranslateFn& t = env.dialogManager->env().translate;
    auto cancel = [env, ctx] {
      ctx.closeEmpty();
      closeConnectionOf(env);
    };
    // The fresh password dialog dismisses this one.
    auto retry = [env] { enterPasswordDialog(env); };
    // Retry does not close this box itself. It stays up until the remember flag has arrived,
    // because only then does showConnectDialog dismiss what is open.
    spec.onCancel = cancel;
    spec.onSubmit = retry;
    return QList<QPushButton*>{named(dialogButton(QStringLiteral("Cancel"), cancel, t, true), "Cancel"),
                               named(dialogButton(QStringLiteral("Retry"), retry, t), "Retry")};
  });
}

void showWaitAcceptDialog(const ConnectDialogEnv& env, const QString& type, const QString& title, const QString& text) {
  boxDialog(env, type, title, text, [env](const DialogContext<bool>&, AlertSpec& spec) {
    const TranslateFn& t = env.dialogManager->env().translate;
    // Only calls the closeConnection function and does not close this box itself, unlike the
    // Cancel handlers of the other dialogs here.
    auto cancel = [env] { closeConnectionOf(env); };
    spec.onCancel = cancel;
    // Enter does nothing here; only Cancel ends the wait.
    spec.onSubmit = [] {};
    return QList<QPushButton*>{named(dialogButton(QStringLiteral("Cancel"), cancel, t, true), "Cancel")};
  });
}

// Returns true once a dialog function has been called, not when the user has answered. An unknown
// name or a missing manager gives false, and then nothing is shown.
bool openConnectDialog(const ConnectDialogRequest& r) {
  // Filled by position; the last field, the peer's error, starts empty and is set below only for
  // the dialogs that show it under a field.
  ConnectDialogEnv env{r.sessionId, r.dialogManager, r.ffi, r.closeConnection, QString()};
  if (!env.dialogManager) return false;
  // A box asking again carries the peer's reason ("Wrong 2FA Code", "Wrong user name or
  // password"); the first ask has none.
  if (r.name == QLatin1String("enter2FaDialog") || r.name.startsWith(QLatin1String("enterUserLogin")))
    env.peerError = r.box.text;
  if (r.name == QLatin1String("enterPasswordDialog")) {
    enterPasswordDialog(env);
  } else if (r.name == QLatin1String("enterUserLoginDialog")) {
    enterUserLoginDialog(env, r.args.tip, r.args.rememberAccount);
  } else if (r.name == QLatin1String("enterUserLoginAndPasswordDialog")) {
    enterUserLoginAndPasswordDialog(env, r.args.tip, r.args.rememberAccount);
  } else if (r.name == QLatin1String("enter2FaDialog")) {
    enter2FaDialog(env);
  } else if (r.name == QLatin1String("wrongPasswordDialog")) {
    wrongPasswordDialog(env, r.box.type, r.box.title, r.box.text);
  } else if (r.name == QLatin1String("showWaitAcceptDialog")) {
    showWaitAcceptDialog(env, r.box.type, r.box.title, r.box.text);
  } else {
    return false;
  }
  return true;
}

void installConnectDialogs(Registry& registry) {
  // The hook holds a plain function without state: the session, its manager and the callbacks
  // arrive with each request, so one hook serves different sessions.
  registry.put<ConnectDialogsHook>(std::make_shared<ConnectDialogsHook>(ConnectDialogsHook{openConnectDialog}), true);
}

}  // namespace kestrune
