// The Security tab: access mode and permissions, approval and passwords, two-factor
// authentication, the ID, and the security switches, locked on an installed system until
// unlocked.
#include <QDebug>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTimer>
#include <QVBoxLayout>

#include "bridge/kestrune_impl.h"
#include "common/options.h"
#include "common/view_helpers.h"
#include "common/plain_text.h"
#include "instance/app_instance.h"
#include "instance/platform_ffi.h"
#include "models/ffi.h"
#include "models/server_model.h"
#include "runtime/task.h"
#include "settings/core_ask.h"
#include "settings/settings_pages.h"

namespace kestrune::settings {

namespace {

// The alternatives split 0 to 65535 by digit count and then by leading digits. Those with two or
// more digits start with 1 to 9, so "0" matches but "007" does not. The last five cut off the top
// of the range: "65535" fits 6553[0-5], while "65536" fits none. The static object is built on the
// first call and reused after that.
const QRegularExpression& portPattern() {
  static const QRegularExpression re(QStringLiteral(
      "^([0-9]|[1-9]\\d|[1-9]\\d{2}|[1-9]\\d{3}|[1-5]\\d{4}|6[0-4]\\d{3}|65[0-4]\\d{2}|655[0-2]\\d|6553[0-5])$"));
  return re;
}

// A checkbox row that calls `onChange` with the asked value; it shows `value` until the page is
// built again from what was stored.
QWidget* checkRow(AppInstance& app, const QString& label, bool value, bool enabled, std::function<void(bool)> onChange,
                  const QString& name) {
  auto* row = new IndicatorRow(IndicatorRow::Kind::check, trKey(app, label), kRowText);
  row->setObjectName(name);
  row->setChecked(value);  // what is stored decides, after the dialog
  row->setTextEnabled(enabled);
  // The handler keeps the value the row was built with, not what the row shows at the time of the
  // click. A row built with true therefore asks for false on each click until a rebuild replaces
  // it. A disabled row gets no handler at all.
  if (enabled && onChange) row->setOnClick([value, onChange] { onChange(!value); });
  return row;
}

}  // namespace

// Empty text is refused here, because each alternative needs at least one digit. A caller that
// lets a field be cleared has to test for empty first, as numberRow does.
bool numberFieldAccepts(const QString& text) { return portPattern().match(text).hasMatch(); }

SafetyPage::SafetyPage(AppInstance& app, QWidget* parent) : ScrolledTabPage(app, parent) {
  // The header gives locked_ no default, so it must be set here before build() or the handler
  // below reads it.
  locked_ = ask([&] { return bridge().mainIsInstalled(); }, false);
  if (FFI* global = app.globalFFI.get()) {
    // The Password and ID groups follow the server model's polls.
    connect(global->serverModel, &models::ServerModel::changed, this, [this] {
      // While the page is hidden a change is dropped rather than queued, so both cards keep their
      // old content until the next change or rebuild that finds the page visible.
      if (!isVisible()) return;
      const bool locked = locked_;
      // Both holders stay null until build() has run. Swapping just these two cards leaves the
      // others alone, so a half-typed port or timeout in the Security card survives the model's
      // polls.
      if (passwordHolder_) {
        QWidget* fresh = passwordCard(locked);
        column()->replaceWidget(passwordHolder_, fresh);
        // The change may come from a control inside the old card whose click handler is still
        // running, so deletion waits for the event loop.
        passwordHolder_->deleteLater();
        passwordHolder_ = fresh;
      }
      if (idHolder_) {
        QWidget* fresh = idCard(locked);
        column()->replaceWidget(idHolder_, fresh);
        idHolder_->deleteLater();
        idHolder_ = fresh;
      }
    });
  }
}

void SafetyPage::unlock() {
  // This must come before rebuild(), since build() reads the flag and hands it to each card. Apart
  // from the constructor nothing else writes it, so the page stays unlocked for as long as it
  // lives.
  locked_ = false;
  rebuild();
}

void SafetyPage::build() {
  QPointer<SafetyPage> self(this);
  addCard(lockCard(app_, locked_, QStringLiteral("Unlock Security Settings"), [self] {
    if (self) self->unlock();
  }));
  const bool locked = locked_;
  addCard(permissionsCard(locked));
  // The holder is stored anew on each build, because the handler in the constructor replaces
  // whatever widget it points to. A stale pointer here would make it swap a card from an earlier
  // build.
  addCard(passwordHolder_ = passwordCard(locked));
  addCard(tfaCard(locked));
  // Null means that changing the ID is disabled, and it also makes the handler in the constructor
  // skip the ID card.
  idHolder_ = isChangeIdDisabled(app_) ? nullptr : idCard(locked);
  addCard(idHolder_);
  addCard(securityCard(locked));
}

// Builds the access mode box and the permission rows beneath it. The mode is read from the core on
// each build, so the rows change their look through a rebuild and not by being updated in place.
QWidget* SafetyPage::permissionsCard(bool locked) {
  auto* card = new SettingCard(app_, QStringLiteral("Permissions"));
  const QString mode = ask([&] { return bridge().mainGetOptionSync(QStringLiteral("access-mode")); }, QString());
  const QString customKey = defaultOptionAccessMode(app_);
  const QString initial = mode == "full" || mode == "view" ? mode : QString();
  QPointer<SafetyPage> self(this);
  AppInstance* a = &app_;
  auto* box = new ComboBox(
      {customKey, QStringLiteral("full"), QStringLiteral("view")},
      {trKey(app_, QStringLiteral("Custom")), trKey(app_, QStringLiteral("Full Access")), trKey(app_, QStringLiteral("Screen Share"))},
      initial,
      [a, self](const QString& key) {
        // The page is rebuilt when the write has completed, not at the click, because build()
        // reads access-mode back and could otherwise still see the old mode. The page may be
        // closed in the meantime, hence the check of self.
        a->platformFFI().bind().mainSetOption(QStringLiteral("access-mode"), key).then(self.data(), [self](const Future<void>&) {
          if (self) self->rebuild();
        });
      },
      !locked && !isOptionFixed(app_, QStringLiteral("access-mode")));
  box->setObjectName(QStringLiteral("accessModeBox"));
  box->setMinimumWidth(240);
  card->addLeading(box, 0, 4);
  // Three states are needed. "full" gives each row below a fake value of true and "view" gives
  // false, while any other mode leaves it unset so that no uniform value is imposed on the rows.
  std::optional<bool> fake;
  if (mode == "full") fake = true;
  if (mode == "view") fake = false;
  static const std::pair<const char*, const char*> kPermissions[] = {
      {"Enable keyboard/mouse", "enable-keyboard"},
      {"Enable clipboard", "enable-clipboard"},
      {"Enable file transfer", "enable-file-transfer"},
      {"Enable audio", "enable-audio"},
      {"Enable camera", "enable-camera"},
      {"Enable terminal", "enable-terminal"},
      {"Enable TCP tunneling", "enable-tunnel"},
      {"Enable remote restart", "enable-remote-restart"},
      {"Enable recording session", "enable-record-session"},
      {"Enable remote configuration modification", "allow-remote-config-modification"},
  };
  for (const auto& [label, key] : kPermissions) {
    OptionCheckBoxArgs args{QString::fromLatin1(label), QString::fromLatin1(key)};
    args.enabled = !locked;
    args.fakeValue = fake;
    card->add(new OptionCheckBox(app_, args));
  }
  return card;
}

// Unlike most cards, this one reads the server model rather than asking the core. Both build() and
// the change handler call it, so it has to produce a complete card from the model's present state
// each time. Without a global FFI the card has a title and no rows.
QWidget* SafetyPage::passwordCard(bool locked) {
  auto* card = new SettingCard(app_, QStringLiteral("Password"));
  FFI* global = app_.globalFFI.get();
  if (!global) return card;
  models::ServerModel* model = global->serverModel;
  const QString bothKey = defaultOptionApproveMode(app_);
  const QStringList keys{QStringLiteral("password"), QStringLiteral("click"), bothKey};
  // A mode outside the three keys is shown as the default one. That default is also the third key,
  // so the box is always given an initial key that it contains.
  const QString approve = keys.contains(model->approveMode) ? model->approveMode : defaultOptionApproveMode(app_);
  auto* box = new ComboBox(keys,
                           {trKey(app_, QStringLiteral("Accept sessions via password")),
                            trKey(app_, QStringLiteral("Accept sessions via click")),
                            trKey(app_, QStringLiteral("Accept sessions via both"))},
                           approve, [model](const QString& key) { (void)model->setApproveMode(key); },
                           !locked && !isOptionFixed(app_, QStringLiteral("approve-mode")));
  box->setObjectName(QStringLiteral("approveModeBox"));
  box->setMinimumWidth(280);
  card->addLeading(box, 0, 4);
  // With click approval no password is used to accept a session, so the rows below are left out.
  // They return when the model reports another mode and the card is made again.
  if (model->approveMode == QLatin1String("click")) return card;

  const QString method = model->verificationMethod();
  // Both tests are negative so that "use-both-passwords" turns both on. With
  // "use-permanent-password" temporary is false and permanent is true, which greys out the length
  // and numeric rows but leaves the password button usable.
  const bool temporary = method != QLatin1String("use-permanent-password");
  const bool permanent = method != QLatin1String("use-temporary-password");
  QPointer<SafetyPage> self(this);
  auto choose = [self](const QString& m) {
    if (self) self->chooseMethod(m);
  };
  // A locked page hands the radios an empty callback, so none of them can reach chooseMethod.
  std::function<void(const QString&)> onMethod = locked ? std::function<void(const QString&)>() : choose;
  card->add(new SettingRadio(app_, QStringLiteral("use-temporary-password"), method,
                             QStringLiteral("Use one-time password"), onMethod));
  auto* lengths = new QWidget();
  auto* lh = new QHBoxLayout(lengths);
  lh->setContentsMargins(0, 0, 0, 0);
  const bool lengthEnabled = temporary && !locked;
  for (const char* n : {"6", "8", "10"}) {
    lh->addWidget(new SettingRadio(app_, QString::fromLatin1(n), model->temporaryPasswordLength(), QString::fromLatin1(n),
                                   lengthEnabled ? std::function<void(const QString&)>([model](const QString& v) {
                                     // The model and the text are passed as parameters because a
                                     // coroutine copies its parameters into its own frame.
                                     // Captures would stay in this temporary lambda, which is gone
                                     // once the statement ends, while the coroutine may still be
                                     // suspended.
                                     [](models::ServerModel* m, QString v) -> Task<void> {
                                       co_await m->setTemporaryPasswordLength(v);
                                       // The refresh starts after the write has finished, so that
                                       // it does not pick up the previous length.
                                       co_await m->updatePasswordModel();
                                     }(model, v);
                                   })
                                                 : std::function<void(const QString&)>(),
                                   false));
  }
  card->add(subLabeledWidget(app_, QStringLiteral("One-time password length"), lengths, lengthEnabled));
  const bool numericEnabled =
      temporary && !locked && !isOptionFixed(app_, QStringLiteral("allow-numeric-one-time-password"));
  // The asked value is ignored because the model's method takes none and switches the setting by
  // itself.
  QWidget* numeric = checkRow(app_, QStringLiteral("Numeric one-time password"), model->allowNumericOneTimePassword,
                              numericEnabled, [model](bool) { (void)model->switchAllowNumericOneTimePassword(); },
                              QStringLiteral("numericOneTimePassword"));
  numeric->setContentsMargins(30, 0, 0, 0);
  card->add(numeric);
  card->add(new SettingRadio(app_, QStringLiteral("use-permanent-password"), method,
                             QStringLiteral("Use permanent password"), onMethod));
  // When changing the password is disabled the button is left out, not just greyed. chooseMethod
  // makes the same test, so it does not ask for a password that the user could not set.
  if (!isChangePermanentPasswordDisabled(app_)) {
    AppInstance* a = &app_;
    card->addLeading(settingButton(app_, QStringLiteral("Set permanent password"), [a] {
      openDialog(*a, "setPasswordDialog", [](const SettingsDialogs& d) {
        if (!d.setPasswordDialog) return false;
        d.setPasswordDialog({});
        return true;
      });
    }, {}, permanent && !locked), 30);
  }
  card->add(new SettingRadio(app_, QStringLiteral("use-both-passwords"), method, QStringLiteral("Use both passwords"),
                             onMethod));
  return card;
}

// Works in two stages: apply holds the actual change, and the coroutine below decides when it
// runs. Choosing "use-permanent-password" with none stored opens the password dialog and passes
// apply on as its callback. The other methods, including "use-both-passwords", go straight to
// apply without looking at the stored password.
void SafetyPage::chooseMethod(const QString& method) {
  FFI* global = app_.globalFFI.get();
  if (!global) return;
  // The coroutine keeps its own copies: the callback that starts it may be gone before it ends.
  auto apply = [model = QPointer<models::ServerModel>(global->serverModel), method] {
    return [](QPointer<models::ServerModel> model, QString method) -> Task<void> {
      if (!model) co_return;
      co_await model->setVerificationMethod(method);
      // The model is tested a second time because it may have been destroyed while the coroutine
      // was suspended in the line above.
      if (model) co_await model->updatePasswordModel();
    }(model, method);
  };
  [](AppInstance* a, QString method, std::function<Task<void>()> apply) -> Task<void> {
    if (method == QLatin1String("use-permanent-password")) {
      const QString password = co_await a->platformFFI().bind().mainGetPermanentPassword();
      // Where changing the password is disabled, an empty password does not stop the change, since
      // the dialog could not be offered. The code then falls through to apply.
      if (password.isEmpty() && !isChangePermanentPasswordDisabled(*a)) {
        // Only a saved, non-empty password lets the method change.
        openDialog(*a, "setPasswordDialog", [apply](const SettingsDialogs& d) {
          if (!d.setPasswordDialog) return false;
          d.setPasswordDialog([apply] { (void)apply(); });
          return true;
        });
        co_return;
      }
    }
    co_await apply();
  }(&app_, method, apply);
}

// The card grows with the state of the core: without valid 2FA it has one row, with it the bot and
// trusted device rows follow, and the manage button comes last if trusted devices are enabled.
// Each change therefore ends in a rebuild of the page instead of an edit of single rows.
QWidget* SafetyPage::tfaCard(bool locked) {
  auto* card = new SettingCard(app_, QStringLiteral("2FA"));
  const bool has2fa = ask([&] { return bridge().mainHasValid2FaSync(); }, false);
  AppInstance* a = &app_;
  QPointer<SafetyPage> self(this);
  auto again = [self] {
    if (self) self->rebuild();
  };
  // Switching off asks first; switching on runs the set-up at once.
  auto toggled = [a, again](const char* confirm, const char* name,
                            std::function<bool(const SettingsDialogs&, std::function<void()>)> run) {
    // The handler outlives this function and keeps confirm and name as bare pointers, so callers
    // must pass string literals. checkRow hands it the opposite of the stored state: with 2FA set
    // up, a click gives on = false, the confirm dialog opens, and its callback runs start, which
    // opens change2fa with the rebuild as its own callback.
    return [a, again, confirm, name, run](bool on) {
      auto start = [a, again, name, run] {
        openDialog(*a, name, [run, again](const SettingsDialogs& d) { return run(d, again); });
      };
      if (on) {
        start();
        return;
      }
      openDialog(*a, "CommonConfirmDialog", [confirm, start](const SettingsDialogs& d) {
        if (!d.commonConfirmDialog) return false;
        d.commonConfirmDialog(QString::fromLatin1(confirm), start);
        return true;
      });
    };
  };
  card->add(checkRow(app_, QStringLiteral("enable-2fa-title"), has2fa, !locked,
                     toggled("cancel-2fa-confirm-tip", "change2fa",
                             [](const SettingsDialogs& d, std::function<void()> cb) {
                               if (!d.change2fa) return false;
                               d.change2fa(cb);
                               return true;
                             }),
                     QStringLiteral("tfaRow")));
  // The remaining rows depend on two-factor authentication, so they are not built until it is
  // valid.
  if (!has2fa) return card;
  const bool hasBot = ask([&] { return bridge().mainHasValidBotSync(); }, false);
  QWidget* bot = checkRow(app_, QStringLiteral("Telegram bot"), hasBot, !locked,
                          toggled("cancel-bot-confirm-tip", "changeBot",
                                  [](const SettingsDialogs& d, std::function<void()> cb) {
                                    if (!d.changeBot) return false;
                                    d.changeBot(cb);
                                    return true;
                                  }),
                          QStringLiteral("botRow"));
  bot->setContentsMargins(30, 0, 0, 0);
  bot->setToolTip(plainToolTip(trKey(app_, QStringLiteral("enable-bot-tip"))));
  card->add(bot);
  OptionCheckBoxArgs trusted{QStringLiteral("Enable trusted devices"), QStringLiteral("enable-trusted-devices")};
  trusted.enabled = !locked;
  trusted.update = [self](bool) {
    // The rebuild replaces the checkbox that is calling this, so it is put off until that call has
    // returned to the event loop. The page is the timer's context object, which drops the call if
    // the page is destroyed first; that is why the inner lambda uses self without testing it.
    if (self) QTimer::singleShot(0, self.data(), [self] { self->rebuild(); });
  };
  auto* trustedRow = new OptionCheckBox(app_, trusted);
  trustedRow->setContentsMargins(30, 0, 0, 0);
  trustedRow->setToolTip(plainToolTip(trKey(app_, QStringLiteral("enable-trusted-devices-tip"))));
  card->add(trustedRow);
  // The button's presence follows the stored option, which is why the checkbox above asks for a
  // rebuild when it changes.
  if (ask([&] { return mainGetBoolOptionSync(app_, QStringLiteral("enable-trusted-devices")); }, false)) {
    QWidget* manage = subLabeledWidget(app_, QString(), settingButton(app_, QStringLiteral("Manage trusted devices"), [a] {
      openDialog(*a, "manageTrustedDeviceDialog", [](const SettingsDialogs& d) {
        if (!d.manageTrustedDeviceDialog) return false;
        d.manageTrustedDeviceDialog();
        return true;
      });
    }, {}, !locked), true);
    card->add(manage);
  }
  return card;
}

QWidget* SafetyPage::idCard(bool locked) {
  auto* card = new SettingCard(app_, QStringLiteral("ID"));
  FFI* global = app_.globalFFI.get();
  // A missing global FFI counts as not ready. The status is read once per build of the card, and
  // the button follows later connection changes because the change handler makes the card anew.
  const bool ready = global && global->serverModel->connectStatus >= 1;
  AppInstance* a = &app_;
  card->add(settingButton(app_, QStringLiteral("Change ID"), [a] {
    openDialog(*a, "changeIdDialog", [](const SettingsDialogs& d) {
      if (!d.changeIdDialog) return false;
      d.changeIdDialog();
      return true;
    });
  }, {}, !locked && ready));
  return card;
}

// Makes a number field with its Apply button for the option `key`, or returns null when the option
// `switchKey` is off. The row does not watch its switch: securityCard gives the switch's checkbox
// a delayed rebuild, and that makes the row appear or vanish.
QWidget* SafetyPage::numberRow(const QString& label, const QString& key, const QString& switchKey, const QString& hint,
                               bool locked) {
  KestruneImpl& b = bridge();
  const bool on = option2bool(switchKey, ask([&] { return b.mainGetOptionSync(switchKey); }, QString()));
  if (!on) return nullptr;
  const bool editable = !locked && !isOptionFixed(app_, key);
  auto* field = new QLineEdit(ask([&] { return b.mainGetOptionSync(key); }, QString()));
  field->setObjectName(QStringLiteral("field:") + key);
  field->setFixedWidth(95);
  field->setPlaceholderText(hint);
  field->setReadOnly(!editable);
  field->setEnabled(editable);
  auto* apply = settingButton(app_, QStringLiteral("Apply"), {}, {}, true);
  apply->setObjectName(QStringLiteral("apply:") + key);
  apply->setEnabled(false);
  auto* inner = new QWidget();
  auto* h = new QHBoxLayout(inner);
  h->setContentsMargins(0, 0, 0, 0);
  h->addWidget(field);
  h->addWidget(apply);
  AppInstance* a = &app_;
  // The signal textEdited is sent for typing but not for setText, so clearing the field here does
  // not call this again. Typing a last 6 after "6553" gives "65536", which is refused, and the
  // whole field is emptied rather than just the last digit. Empty text is let through, so a user
  // can apply it to clear the stored value.
  QObject::connect(field, &QLineEdit::textEdited, apply, [field, apply, editable](const QString& text) {
    if (!text.isEmpty() && !numberFieldAccepts(text)) field->setText(QString());
    apply->setEnabled(editable);
  });
  QObject::connect(apply, &QPushButton::clicked, field, [a, field, apply, key](bool) {
    // Apply stays off until the next edit, so one text is not sent twice by repeated clicks.
    apply->setEnabled(false);
    (void)a->platformFFI().bind().mainSetOption(key, field->text());
  });
  return subLabeledWidget(app_, label, inner, editable);
}

// The row opens the whitelist dialog instead of storing a value itself, and the tick shows whether
// the list has entries. It changes through the rebuild that the dialog's callback triggers.
QWidget* SafetyPage::whitelistRow(bool locked) {
  const bool inUse = whitelistNotEmpty(app_);
  const bool editable = !locked && !isOptionFixed(app_, QStringLiteral("whitelist"));
  auto* row = new IndicatorRow(IndicatorRow::Kind::check, trKey(app_, QStringLiteral("Use IP Whitelisting")), kRowText);
  row->setObjectName(QStringLiteral("whitelistRow"));
  row->setToolTip(plainToolTip(trKey(app_, QStringLiteral("whitelist_tip"))));
  row->setChecked(inUse);
  row->setTextEnabled(!locked);
  if (inUse) row->setBadge(settingsIcon(QStringLiteral("shield"), QColor(0xFFFFCC00), 16, devicePixelRatioF()));
  AppInstance* a = &app_;
  QPointer<SafetyPage> self(this);
  auto open = [a, self] {
    openDialog(*a, "changeWhiteList", [self](const SettingsDialogs& d) {
      if (!d.changeWhiteList) return false;
      d.changeWhiteList([self] {
        if (self) self->rebuild();
      });
      return true;
    });
  };
  // The click depends on the lock alone, while the indicator also depends on the option being
  // fixed. With a fixed whitelist on an unlocked page the tick is greyed out, yet the row still
  // opens the dialog.
  if (!locked) row->setOnClick(open);
  row->setIndicatorEnabled(editable);
  return row;
}

QWidget* SafetyPage::unlockPinRow(bool locked) {
  const QString pin = ask([&] { return bridge().mainGetUnlockPin(); }, QString());
  AppInstance* a = &app_;
  QPointer<SafetyPage> self(this);
  // The tick stands for a non-empty PIN. The asked value is ignored, because setting, changing and
  // removing the PIN go through the same dialog, which is given the current PIN.
  return checkRow(app_, QStringLiteral("Unlock with PIN"), !pin.isEmpty(), !locked,
                  [a, self, pin](bool) {
                    openDialog(*a, "changeUnlockPinDialog", [self, pin](const SettingsDialogs& d) {
                      if (!d.changeUnlockPinDialog) return false;
                      d.changeUnlockPinDialog(pin, [self] {
                        if (self) self->rebuild();
                      });
                      return true;
                    });
                  },
                  QStringLiteral("unlockPinRow"));
}

QWidget* SafetyPage::securityCard(bool locked) {
  auto* card = new SettingCard(app_, QStringLiteral("Security"));
  QPointer<SafetyPage> self(this);
  // Used by the switches that own a number row, so that the row is added or removed. The delay
  // keeps the checkbox alive until its own callback has returned.
  auto rebuildLater = [self](bool) {
    if (self) QTimer::singleShot(0, self.data(), [self] { self->rebuild(); });
  };
  OptionCheckBoxArgs lan{QStringLiteral("Deny LAN discovery"), QStringLiteral("enable-lan-discovery")};
  // The label speaks of denying while the key speaks of enabling, so the box has to show the
  // opposite of the option: discovery enabled means not ticked.
  lan.reverse = true;
  lan.enabled = !locked;
  card->add(new OptionCheckBox(app_, lan));
  OptionCheckBoxArgs direct{QStringLiteral("Enable direct IP access"), QStringLiteral("direct-server")};
  direct.enabled = !locked;
  direct.update = rebuildLater;
  card->add(new OptionCheckBox(app_, direct));
  // The fourth argument is just the field's placeholder. With no port stored the field shows 21118
  // as a hint, but nothing is written until Apply is pressed.
  card->add(numberRow(QStringLiteral("Port"), QStringLiteral("direct-access-port"), QStringLiteral("direct-server"),
                      QStringLiteral("21118"), locked));
  card->add(whitelistRow(locked));
  OptionCheckBoxArgs autoDisconnect{QStringLiteral("auto_disconnect_option_tip"), QStringLiteral("allow-auto-disconnect")};
  autoDisconnect.enabled = !locked;
  autoDisconnect.update = rebuildLater;
  card->add(new OptionCheckBox(app_, autoDisconnect));
  card->add(numberRow(QStringLiteral("Timeout in minutes"), QStringLiteral("auto-disconnect-timeout"),
                      QStringLiteral("allow-auto-disconnect"), QStringLiteral("10"), locked));
  OptionCheckBoxArgs awake{QStringLiteral("keep-awake-during-incoming-sessions-label"),
                           QStringLiteral("keep-awake-during-incoming-sessions")};
  awake.enabled = !locked;
  card->add(new OptionCheckBox(app_, awake));
  // The core is asked again instead of testing locked_, because unlock() clears that flag and
  // these rows must remain on an installed system after unlocking.
  if (ask([&] { return bridge().mainIsInstalled(); }, false)) {
    OptionCheckBoxArgs window{QStringLiteral("allow-only-conn-window-open-tip"), QStringLiteral("allow-only-conn-window-open")};
    window.enabled = !locked;
    card->add(new OptionCheckBox(app_, window));
    if (!isUnlockPinDisabled(app_)) card->add(unlockPinRow(locked));
  }
  return card;
}

}  // namespace kestrune::settings
