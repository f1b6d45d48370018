/*
 * Builds the ID, whitelist, PIN and permanent password dialogs from the shared dialog widgets and
 * carries out what their OK buttons ask for. An entry function hands env.dm->show a builder that
 * creates the widgets and returns them as an alert; Cancel closes it with nullopt, a completed OK
 * with true. The dialogs with more to track share a state struct through a shared_ptr, so a
 * coroutine waiting for the core can still report into it. Widgets are held there by QPointer,
 * since they can be gone when the core answers. Text is trimmed before it is checked, and a failed
 * check leaves the dialog open with a message.
 */
#include "dialogs/security_dialogs.h"

#include <QDebug>
#include <QEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QVBoxLayout>

#include "bridge/kestrune_impl.h"
#include "common/dialog_widgets.h"
#include "dialogs/dialog_fields.h"
#include "dialogs/password_rules.h"
#include "runtime/task.h"

namespace kestrune {

namespace {

// The counter texts "0/16" and "/16" in changeIdDialog() and the range of changeIdRules() carry
// the same 16 on their own, so a new limit has to be set in all of them.
constexpr int kIdMaxLength = 16;

QString what(const std::exception& e) { return QString::fromUtf8(e.what()); }

// A number at the field's trailing edge ("3/16"), kept there as the field resizes.
class SuffixLabel : public QLabel {
 public:
  // The label is a child of the edit, so it is drawn inside it and destroyed with it. The event
  // filter tells it about later resizes; setSuffix() does the first placement.
  explicit SuffixLabel(QLineEdit* edit) : QLabel(edit), edit_(edit) {
    setTextFormat(Qt::PlainText);
    setObjectName(QStringLiteral("krFieldSuffix"));
    QFont f = font();
    f.setPixelSize(11);
    setFont(f);
    setStyleSheet(QStringLiteral("color: grey; background: transparent;"));
    edit->installEventFilter(this);
  }
  void setSuffix(const QString& text) {
    setText(text);
    // This has to come before the next two steps, as both the text margin and place() use the new
    // width. A label 28 wide gives a margin of 36, which keeps typed text from running under the
    // number.
    adjustSize();
    edit_->setTextMargins(0, 0, width() + 8, 0);
    place();
  }

 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    // The resize is only observed: the base class decides the result, so the edit still handles
    // the event itself.
    if (o == edit_ && e->type() == QEvent::Resize) place();
    return QLabel::eventFilter(o, e);
  }

 private:
  // Keeps 8 pixels to the right edge and centres vertically: a 28 by 14 label in a 300 by 32 edit
  // lands at x 264, y 9.
  void place() { move(edit_->width() - width() - 8, (edit_->height() - height()) / 2); }
  QLineEdit* edit_;
};

QLabel* tipLabel(const QString& text, QWidget* parent) {
  auto* l = textLabel(text, 13, parent);
  l->setWordWrap(true);
  l->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return l;
}

// The length limit of the password and PIN fields, as the core reports it. A missing core, 0, a
// value of 100000 or more, or an exception gives 128 instead, so the cast to int cannot overflow
// and a field is not limited to nothing.
int maxEncryptLen(KestruneImpl* core) {
  try {
    const uint64_t n = core ? core->mainMaxEncryptLen() : 0;
    return n > 0 && n < 100000 ? int(n) : 128;
  } catch (const std::exception& e) {
    qWarning().noquote() << QStringLiteral("main_max_encrypt_len failed: ") + what(e);
    return 128;
  }
}

// ---- Change ID -------------------------------------------------------------------------

struct ChangeIdState {
  DialogsEnv env;
  RuleList rules = changeIdRules();
  // The trimmed text of the field. RuleChips keeps a reference to it, so this state has to outlive
  // the chips.
  Obs<QString> observed;
  QPointer<DialogTextField> field;
  QPointer<QProgressBar> progress;
  // Set by the close wrapper in changeIdDialog() and tested after the core has answered, so that a
  // cancelled dialog is not closed a second time.
  bool closed = false;
  std::function<void(std::optional<bool>)> close;

  void setMessage(const QString& message) {
    // Callers hand in the translated text: translated again, a language that marks its
    // texts would mark it twice.
    if (field) field->setErrorText(message.isEmpty() ? std::nullopt : std::optional<QString>(message));
  }
  // Showing or hiding the bar changes the height of the content, hence the new layout of the
  // dialog.
  void setBusy(bool on) {
    if (progress) progress->setVisible(on);
    if (field) relayoutDialogOf(field);
  }
};

// Takes the state by value: the coroutine's own copy keeps it alive across the waits even when the
// dialog is gone. After the rules pass, mainChangeId() starts the change and mainGetAsyncStatus()
// is polled for its outcome: " " is still running, empty is success, and other text is the reason
// it failed.
Task<void> submitChangeId(std::shared_ptr<ChangeIdState> s) {
  qDebug().noquote() << "onSubmit";
  if (!s->field) co_return;
  const QString id = s->field->text().trimmed();
  // The core is not asked until this list is empty. "9ab" starts with a digit and is shorter than
  // 6, so it stops here with the failed rules' names joined by commas.
  const QStringList failed = failedRuleNames(s->rules, id, s->env.translate());
  if (!failed.isEmpty()) {
    s->setMessage(s->env.tr(QStringLiteral("Prompt")) + QStringLiteral(":  ") + failed.join(QStringLiteral(", ")));
    co_return;
  }
  s->setMessage(QString());
  s->setBusy(true);
  KestruneImpl* core = s->env.core;
  try {
    // Thrown inside the try so that a missing core ends like a failing call: bar hidden, reason
    // shown in the dialog.
    if (!core) throw std::runtime_error("the native core is not bound");
    (void)core->mainChangeId(id);
    QString status = co_await core->mainGetAsyncStatus();
    // The change runs in the core as long as it says " ".
    while (status == QLatin1String(" ")) {
      co_await delay(100);
      status = co_await core->mainGetAsyncStatus();
    }
    // Cancelling does not end the polling. The loop goes on until the core reports a result, which
    // is then dropped here.
    if (s->closed) co_return;
    if (status.isEmpty()) {
      s->close(true);
      co_return;
    }
    s->setBusy(false);
    // setMessage() shows its text as given, so the core's status has to be translated here.
    s->setMessage(s->env.tr(QStringLiteral("Prompt")) + QStringLiteral(": ") + s->env.tr(status));
  } catch (const std::exception& e) {
    qWarning().noquote() << QStringLiteral("Changing the ID failed: ") + what(e);
    if (s->closed) co_return;
    s->setBusy(false);
    s->setMessage(s->env.tr(QStringLiteral("Prompt")) + QStringLiteral(": ") + QString::fromUtf8(e.what()));
  }
}

// ---- Whitelist -------------------------------------------------------------------------

const QRegularExpression& ipv4Pattern() {
  static const QRegularExpression re(QStringLiteral(
      "^(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9][0-9]?|0)\\.(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9][0-9]?|0)\\."
      "(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9][0-9]?|0)\\.(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9][0-9]?|0)"
      "(\\/([1-9]|[1-2][0-9]|3[0-2])){0,1}$"));
  return re;
}

const QRegularExpression& ipv6Pattern() {
  // Accepts either hex groups around a "::" or exactly eight groups, then an optional prefix from
  // /1 to /128. "fe80::1/64" matches the first form, "1:2:3:4:5:6:7:8" the second, "1:2:3"
  // neither.
  static const QRegularExpression re(QStringLiteral(
      "^(((?:[0-9A-Fa-f]{1,4}))*((?::[0-9A-Fa-f]{1,4}))*::((?:[0-9A-Fa-f]{1,4}))*((?::[0-9A-Fa-f]{1,4}))*|"
      "((?:[0-9A-Fa-f]{1,4}))((?::[0-9A-Fa-f]{1,4})){7})(\\/([1-9]|[1-9][0-9]|1[0-1][0-9]|12[0-8])){0,1}$"));
  return re;
}

struct WhitelistState {
  DialogsEnv env;
  // Taken from env.fixed("whitelist"). When set, the field is disabled and Cancel is the only
  // button.
  bool fixed = false;
  std::function<void()> changed;
  std::function<void(std::optional<bool>)> close;
  QPointer<QPlainTextEdit> field;
  QPointer<QLabel> error;
  QPointer<QProgressBar> progress;
  // Tested by both Clear and OK, so a second store cannot start while one is running.
  bool busy = false;

  void setMessage(const QString& message) {
    if (!error) return;
    error->setText(message.isEmpty() ? QString() : env.tr(message));
    error->setVisible(!message.isEmpty());
    relayoutDialogOf(error);
  }
  void setBusy(bool on) {
    // Set even when the bar is gone, because the buttons test this flag and not the bar.
    busy = on;
    if (progress) progress->setVisible(on);
    if (progress) relayoutDialogOf(progress);
  }
};

// The common end of OK and Clear; the value must already be checked. After a successful store
// `changed` runs first and the dialog closes second. On an exception neither happens, and busy is
// released so that the user can try again.
Task<void> storeWhitelist(std::shared_ptr<WhitelistState> s, QString value) {
  try {
    if (!s->env.core) throw std::runtime_error("the native core is not bound");
    co_await s->env.core->mainSetOption(QStringLiteral("whitelist"), value);
  } catch (const std::exception& e) {
    // Nothing was stored: the dialog stays with the reason.
    qWarning().noquote() << QStringLiteral("Storing the whitelist failed: ") + what(e);
    s->setBusy(false);
    s->setMessage(QString::fromUtf8(e.what()));
    co_return;
  }
  if (s->changed) s->changed();
  s->close(true);
}

// ---- Permanent password ----------------------------------------------------------------

struct PasswordState {
  DialogsEnv env;
  RuleList rules = permanentPasswordRules();
  Obs<QString> observed;
  QPointer<DialogTextField> password, confirmation;
  std::function<void()> notEmptyCallback;
  std::function<void(std::optional<bool>)> close;

  void submit() {
    if (!password || !confirmation) return;
    password->setErrorText(std::nullopt);
    confirmation->setErrorText(std::nullopt);
    const QString pw = password->text().trimmed();
    // An empty password skips the rules, which is how it can be cleared: both fields are left
    // blank and still have to agree below.
    if (!pw.isEmpty()) {
      const QStringList failed = failedRuleNames(rules, pw, env.translate());
      if (!failed.isEmpty()) {
        password->setErrorText(env.tr(QStringLiteral("Prompt")) + QStringLiteral(": ") + failed.join(QStringLiteral(", ")));
        return;
      }
    }
    // Both sides are trimmed, so blanks around either text make no difference: " Abcd1234" and
    // "Abcd1234 " count as identical.
    if (confirmation->text().trimmed() != pw) {
      confirmation->setErrorText(env.tr(QStringLiteral("Prompt")) + QStringLiteral(": ") +
                                 env.tr(QStringLiteral("The confirmation is not identical.")));
      return;
    }
    try {
      if (!env.core) throw std::runtime_error("the native core is not bound");
      (void)env.core->mainSetPermanentPassword(pw);
    } catch (const std::exception& e) {
      qWarning().noquote() << QStringLiteral("main_set_permanent_password failed: ") + what(e);
    }
    if (!pw.isEmpty() && notEmptyCallback) notEmptyCallback();
    close(true);
  }
};

QWidget* showPasswordDialog(std::shared_ptr<PasswordState> s, const QString& current,
                            const DialogContext<bool>& ctx) {
  s->close = ctx.close;
  const DialogsEnv& env = s->env;
  // One limit for both fields; with different ones a long password might not fit in the
  // confirmation.
  const int maxLen = maxEncryptLen(env.core);
  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("krSetPassword"));
  content->setMinimumWidth(500);
  auto* col = column(content);
  DialogTextFieldSpec pwSpec;
  pwSpec.title = env.tr(QStringLiteral("Password"));
  pwSpec.obscureText = true;
  pwSpec.maxLength = maxLen;
  auto* pw = new DialogTextField(pwSpec, content);
  pw->edit()->setObjectName(QStringLiteral("krPassword"));
  // Filled before textChanged is connected below, so this call does not reach `observed`.
  // setPasswordDialog() has already put the trimmed text there, and the chips and the bars start
  // from that.
  pw->edit()->setText(current);
  col->addWidget(pw);
  col->addWidget(new PasswordStrengthIndicator(s->observed, env.translate(), content));
  DialogTextFieldSpec cSpec;
  cSpec.title = env.tr(QStringLiteral("Confirmation"));
  cSpec.obscureText = true;
  cSpec.maxLength = maxLen;
  auto* confirm = new DialogTextField(cSpec, content);
  confirm->edit()->setObjectName(QStringLiteral("krConfirmation"));
  confirm->edit()->setText(current);
  col->addWidget(confirm);
  col->addWidget(new RuleChips(s->rules, s->observed, env.translate(), content));
  s->password = pw;
  s->confirmation = confirm;
  std::weak_ptr<PasswordState> weak = s;
  // Typing drives the strength bars and the chips through `observed` and removes an outdated
  // error. The weak pointer keeps this connection from prolonging the life of the state.
  QObject::connect(pw->edit(), &QLineEdit::textChanged, pw, [weak](const QString& text) {
    auto st = weak.lock();
    if (!st) return;
    st->observed.set(text.trimmed());
    if (st->password) st->password->setErrorText(std::nullopt);
  });
  QObject::connect(confirm->edit(), &QLineEdit::textChanged, confirm, [weak] {
    auto st = weak.lock();
    if (st && st->confirmation) st->confirmation->setErrorText(std::nullopt);
  });
  // The zero timer sets the focus from the event loop, after this function has returned its widget
  // to the dialog manager.
  QTimer::singleShot(0, pw->edit(), [e = QPointer<QLineEdit>(pw->edit())] {
    if (e) e->setFocus();
  });
  auto close = ctx.close;
  // Holds a strong reference on purpose: the chips and the strength indicator refer to `observed`
  // inside the state and need it as long as they exist.
  auto submit = [s] { s->submit(); };
  return alert(dialogTitle(env.tr(QStringLiteral("Set Password"))), content,
               {dialogButton(QStringLiteral("Cancel"), [close] { close(std::nullopt); }, env.translate(), true),
                dialogButton(QStringLiteral("OK"), submit, env.translate())},
               submit, [close] { close(std::nullopt); });
}

}  // namespace

bool isIpv4Entry(const QString& entry) { return ipv4Pattern().match(entry).hasMatch(); }
bool isIpv6Entry(const QString& entry) { return ipv6Pattern().match(entry).hasMatch(); }

WhitelistCheck checkWhitelist(const QString& fieldText, bool customClient) {
  WhitelistCheck r;
  // Trimming first keeps blanks at either end from producing an empty entry in the split, which
  // would fail as an address.
  const QString text = fieldText.trimmed();
  QStringList entries;
  if (!text.isEmpty()) {
    static const QRegularExpression sep(QStringLiteral("[\\s,;\\n]+"));
    entries = text.split(sep);
    for (const QString& e : entries)
      if (!isIpv4Entry(e) && !isIpv6Entry(e)) {
        // The first bad entry ends the check; `value` stays empty then, so callers have to look at
        // `ok` before using it.
        r.ok = false;
        r.badEntry = e;
        return r;
      }
  }
  r.value = entries.join(QLatin1Char(','));
  // An empty field is valid and becomes the default value: "," for a custom client, otherwise an
  // empty string. changeWhiteList() uses the same pair to recognise an empty list when reading.
  if (r.value.trimmed().isEmpty()) r.value = customClient ? QStringLiteral(",") : QString();
  return r;
}

DialogResult changeIdDialog(const DialogsEnv& env) {
  // Without a dialog manager the result is the same as that of a cancelled dialog.
  if (!env.dm) return DialogResult::ready(std::nullopt);
  auto s = std::make_shared<ChangeIdState>();
  s->env = env;
  return env.dm->show<bool>([s](const DialogContext<bool>& ctx) -> QWidget* {
    const DialogsEnv& env = s->env;
    auto close = ctx.close;
    // Marks the state closed before the dialog goes, for submitChangeId() to see. The function is
    // stored in the state itself, so a shared_ptr captured here would be a cycle that keeps the
    // state alive forever.
    s->close = [weak = std::weak_ptr<ChangeIdState>(s), close](std::optional<bool> r) {
      if (auto st = weak.lock()) st->closed = true;
      close(r);
    };
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("krChangeId"));
    auto* col = column(content);
    col->addWidget(tipLabel(env.tr(QStringLiteral("id_change_tip")), content));
    DialogTextFieldSpec spec;
    spec.title = env.tr(QStringLiteral("Your new ID"));
    spec.maxLength = kIdMaxLength;
    auto* field = new DialogTextField(spec, content);
    field->edit()->setObjectName(QStringLiteral("krNewId"));
    auto* counter = new SuffixLabel(field->edit());
    counter->setSuffix(QStringLiteral("0/16"));
    col->addWidget(field);
    col->addWidget(new RuleChips(s->rules, s->observed, env.translate(), content));
    auto* progress = linearProgress(content);
    progress->hide();
    col->addWidget(progress);
    s->field = field;
    s->progress = progress;
    std::weak_ptr<ChangeIdState> weak = s;
    // The chips and the counter both follow the trimmed text, as OK submits it: " abc " counts as
    // 3/16. The raw counter pointer relies on the label being a child of the edit that sends the
    // signal.
    QObject::connect(field->edit(), &QLineEdit::textChanged, field, [weak, counter](const QString& text) {
      auto st = weak.lock();
      if (!st) return;
      const QString trimmed = text.trimmed();
      st->observed.set(trimmed);
      counter->setSuffix(QString::number(trimmed.size()) + QStringLiteral("/16"));
      // An earlier refusal no longer applies once the text has changed.
      st->setMessage(QString());
    });
    QTimer::singleShot(0, field->edit(), [e = QPointer<QLineEdit>(field->edit())] {
      if (e) e->setFocus();
    });
    // Nothing waits for the task here; it reports through the state and closes the dialog itself.
    auto submit = [s] { (void)submitChangeId(s); };
    auto cancel = [s] { s->close(std::nullopt); };
    return alert(dialogTitle(env.tr(QStringLiteral("Change ID"))), content,
                 {dialogButton(QStringLiteral("Cancel"), cancel, env.translate(), true),
                  dialogButton(QStringLiteral("OK"), submit, env.translate())},
                 submit, cancel);
  });
}

DialogResult changeWhiteList(const DialogsEnv& env, std::function<void()> changed) {
  if (!env.dm) return DialogResult::ready(std::nullopt);
  // env and changed are parameters and not captures: the lambda object is gone after this
  // statement, while parameters are moved into the coroutine and last through its waits.
  return [](DialogsEnv env, std::function<void()> changed) -> Task<std::optional<bool>> {
    QString stored;
    try {
      // With no core, or when the read throws, `stored` stays empty and the dialog opens with an
      // empty field.
      if (env.core) stored = co_await env.core->mainGetOption(QStringLiteral("whitelist"));
    } catch (const std::exception& e) {
      qWarning().noquote() << QStringLiteral("Reading the whitelist failed: ") + what(e);
    }
    auto s = std::make_shared<WhitelistState>();
    s->env = env;
    s->fixed = env.fixed(QStringLiteral("whitelist"));
    s->changed = std::move(changed);
    const QString defaultValue = env.customClient() ? QStringLiteral(",") : QString();
    const QString initial = stored == defaultValue ? QString() : stored.split(QLatin1Char(',')).join(QLatin1Char('\n'));
    auto shown = env.dm->show<bool>([s, initial](const DialogContext<bool>& ctx) -> QWidget* {
      const DialogsEnv& env = s->env;
      s->close = ctx.close;
      auto* content = new QWidget;
      content->setObjectName(QStringLiteral("krWhitelist"));
      auto* col = column(content);
      col->addWidget(tipLabel(env.tr(QStringLiteral("whitelist_sep")), content));
      auto* field = new QPlainTextEdit(initial, content);
      field->setObjectName(QStringLiteral("krWhitelistField"));
      field->setMinimumHeight(110);
      field->setEnabled(!s->fixed);
      col->addWidget(field);
      auto* error = textLabel(QString(), 12, content);
      error->setObjectName(QStringLiteral("krFieldError"));
      error->setStyleSheet(QStringLiteral("color:%1; margin-left:12px;").arg(QLatin1String(kErrorColor)));
      error->setWordWrap(true);
      error->hide();
      col->addWidget(error);
      auto* progress = linearProgress(content);
      progress->hide();
      col->addWidget(progress);
      s->field = field;
      s->error = error;
      s->progress = progress;
      QTimer::singleShot(0, field, [f = QPointer<QPlainTextEdit>(field)] {
        if (f) f->setFocus();
      });
      auto close = ctx.close;
      auto cancel = [close] { close(std::nullopt); };
      QList<QWidget*> actions{dialogButton(QStringLiteral("Cancel"), cancel, env.translate(), true)};
      if (!s->fixed) {
        // Skips the check and the field's text and stores the default value directly.
        auto clear = [s] {
          if (s->busy) return;
          s->setBusy(true);
          (void)storeWhitelist(s, s->env.customClient() ? QStringLiteral(",") : QString());
        };
        // Checks the whole field before anything is stored, so one bad entry keeps the entire list
        // back. That path has to release busy itself, as storeWhitelist() is not reached.
        auto ok = [s] {
          if (s->busy || !s->field) return;
          s->setMessage(QString());
          s->setBusy(true);
          const WhitelistCheck c = checkWhitelist(s->field->toPlainText(), s->env.customClient());
          if (!c.ok) {
            s->setMessage(s->env.tr(QStringLiteral("Invalid IP")) + QStringLiteral(" ") + c.badEntry);
            s->setBusy(false);
            return;
          }
          (void)storeWhitelist(s, c.value);
        };
        actions << dialogButton(QStringLiteral("Clear"), clear, env.translate(), true)
                << dialogButton(QStringLiteral("OK"), ok, env.translate());
      }
      // No submit handler is given here: in a multi-line field Enter starts a new line.
      return alert(dialogTitle(env.tr(QStringLiteral("IP Whitelisting"))), content, actions, {}, cancel);
    });
    // Waits for the dialog to close and passes its result on to the caller.
    co_return co_await shown;
  }(env, std::move(changed));
}

// Needs no state struct, since the core answers at once and nothing is awaited: the closures carry
// copies of what they use. There are no rules for the PIN here, so an empty one also goes to the
// core, which decides.
DialogResult changeUnlockPinDialog(const DialogsEnv& env, const QString& currentPin, std::function<void()> changed) {
  if (!env.dm) return DialogResult::ready(std::nullopt);
  const int maxLen = maxEncryptLen(env.core);
  return env.dm->show<bool>([env, currentPin, changed, maxLen](const DialogContext<bool>& ctx) -> QWidget* {
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("krSetPin"));
    auto* col = column(content);
    DialogTextFieldSpec pinSpec;
    pinSpec.title = QStringLiteral("PIN");  // shown as it is in every language
    pinSpec.obscureText = true;
    pinSpec.maxLength = maxLen;
    auto* pin = new DialogTextField(pinSpec, content);
    pin->edit()->setObjectName(QStringLiteral("krPin"));
    pin->edit()->setText(currentPin);
    DialogTextFieldSpec cSpec;
    cSpec.title = env.tr(QStringLiteral("Confirmation"));
    cSpec.obscureText = true;
    cSpec.maxLength = maxLen;
    auto* confirm = new DialogTextField(cSpec, content);
    confirm->edit()->setObjectName(QStringLiteral("krPinConfirmation"));
    confirm->edit()->setText(currentPin);
    col->addWidget(pin);
    col->addWidget(confirm);
    QTimer::singleShot(0, pin->edit(), [e = QPointer<QLineEdit>(pin->edit())] {
      if (e) e->setFocus();
    });
    auto close = ctx.close;
    QPointer<DialogTextField> p(pin), c(confirm);
    auto submit = [env, changed, close, p, c] {
      if (!p || !c) return;
      p->setErrorText(std::nullopt);
      c->setErrorText(std::nullopt);
      const QString value = p->text().trimmed();
      if (value != c->text().trimmed()) {
        c->setErrorText(env.tr(QStringLiteral("The confirmation is not identical.")));
        return;
      }
      QString refusal;
      try {
        if (!env.core) throw std::runtime_error("the native core is not bound");
        // The core returns an empty string when it took the PIN and the reason when it did not. An
        // exception is turned into a reason as well, so both failures end in the same message
        // under the PIN field.
        refusal = env.core->mainSetUnlockPin(value);
      } catch (const std::exception& e) {
        refusal = QString::fromUtf8(e.what());
      }
      if (!refusal.isEmpty()) {
        p->setErrorText(env.tr(refusal));
        return;
      }
      if (changed) changed();
      close(true);
    };
    auto cancel = [close] { close(std::nullopt); };
    return alert(dialogTitle(env.tr(QStringLiteral("Set PIN"))), content,
                 {dialogButton(QStringLiteral("Cancel"), cancel, env.translate(), true),
                  dialogButton(QStringLiteral("OK"), submit, env.translate())},
                 submit, cancel);
  });
}

// Compares in the dialog itself without asking the core. A wrong PIN leaves the dialog open for
// another try, without a limit on their number.
DialogResult checkUnlockPinDialog(const DialogsEnv& env, const QString& pin, std::function<void()> unlock) {
  if (!env.dm) return DialogResult::ready(std::nullopt);
  return env.dm->show<bool>([env, pin, unlock](const DialogContext<bool>& ctx) -> QWidget* {
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("krCheckPin"));
    content->setMinimumWidth(320);
    auto* col = column(content);
    auto* field = new PasswordWidget(env.translate(), true, content, QStringLiteral("PIN"), QString());
    field->edit()->setPlaceholderText(QString());
    col->addWidget(field);
    auto close = ctx.close;
    QPointer<PasswordWidget> f(field);
    auto submit = [env, pin, unlock, close, f] {
      if (!f) return;
      // Only the typed text is trimmed; `pin` is compared as the caller passed it.
      if (f->edit()->text().trimmed() == pin) {
        if (unlock) unlock();
        close(true);
        return;
      }
      f->field()->setErrorText(env.tr(QStringLiteral("Wrong PIN")));
    };
    auto cancel = [close] { close(std::nullopt); };
    return alert(nullptr, content,
                 {dialogButton(QStringLiteral("Cancel"), cancel, env.translate(), true),
                  dialogButton(QStringLiteral("OK"), submit, env.translate())},
                 submit, cancel);
  });
}

// The future completes without waiting for the dialog to close, because the one returned by show
// is dropped. Callers learn about a new password through the callback.
Future<void> setPasswordDialog(const DialogsEnv& env, std::function<void()> notEmptyCallback) {
  return [](DialogsEnv env, std::function<void()> callback) -> Task<void> {
    QString current;
    try {
      if (env.core) current = co_await env.core->mainGetPermanentPassword();
    } catch (const std::exception& e) {
      qWarning().noquote() << QStringLiteral("Reading the permanent password failed: ") + what(e);
    }
    if (!env.dm) co_return;
    auto s = std::make_shared<PasswordState>();
    s->env = env;
    s->notEmptyCallback = std::move(callback);
    // Has to happen before the dialog is built, as the fields are filled there before their change
    // handler is connected.
    s->observed.set(current.trimmed());
    (void)env.dm->show<bool>(
        [s, current](const DialogContext<bool>& ctx) -> QWidget* { return showPasswordDialog(s, current, ctx); });
  }(env, std::move(notEmptyCallback));
}

}  // namespace kestrune
