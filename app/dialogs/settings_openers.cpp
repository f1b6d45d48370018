/*
 * Builds two rows of settings buttons whose presses open dialogs for one application instance. A
 * short-lived row helper creates the container and its buttons; once the function returns, the
 * widgets live on through their parent and the lambdas keep just the instance's address, so the
 * instance must outlive the page. The dialog environment is fetched at each press, not when the
 * page is built. The two switches never trust their own click: they show what the core reports and
 * read it again when a dialog says something changed.
 */
#include "dialogs/settings_openers.h"

#include <QCheckBox>
#include <QEvent>
#include <QPalette>
#include <QDebug>
#include <QPointer>
#include <QPushButton>

#include "bridge/kestrune_impl.h"
#include "common/translate.h"
#include "dialogs/dialog_kit.h"
#include "dialogs/flow_layout.h"
#include "dialogs/security_dialogs.h"
#include "dialogs/server_settings_dialog.h"
#include "dialogs/two_factor_dialogs.h"
#include "instance/app_instance.h"
#include "instance/platform_ffi.h"

namespace kestrune {

namespace {

QString what(const std::exception& e) { return QString::fromUtf8(e.what()); }

// The buttons' text in the page's own text colour, whichever theme is on.
class ButtonBox : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void changeEvent(QEvent* e) override {
    if (e->type() == QEvent::PaletteChange) {
      QPalette p = palette();
      const QColor text = p.color(QPalette::WindowText);
      // setPalette raises another PaletteChange, so this comparison ends the recursion: on the
      // second pass the colours are equal and nothing is set.
      if (p.color(QPalette::ButtonText) != text) {
        p.setColor(QPalette::ButtonText, text);
        setPalette(p);
      }
    }
    QWidget::changeEvent(e);
  }
};

// A flow of buttons; `add` names each one after its (untranslated) text.
struct ButtonRow {
  QWidget* box;
  FlowLayout* flow;
  AppInstance& app;

  // The row owns nothing: the box belongs to the parent and the layout to the box. Handlers must
  // not refer to the row itself, as it is gone once the page is built.
  ButtonRow(AppInstance& a, QWidget* parent, const char* name) : box(new ButtonBox(parent)), app(a) {
    box->setObjectName(QString::fromLatin1(name));
    flow = new FlowLayout(box, 0, 8, 8);
  }
  QPushButton* add(const QString& text, std::function<void()> action) {
    auto* b = new QPushButton(translate(app, text), box);
    // Named after the untranslated text, so the button is found as "setting:Change ID" in any
    // language.
    b->setObjectName(QStringLiteral("setting:") + text);
    QObject::connect(b, &QPushButton::clicked, b, [action = std::move(action)] { action(); });
    flow->addWidget(b);
    return b;
  }
};

// A switch that shows `state` and, when pressed, runs `toggle` with a callback that reads the
// state again; the box itself only changes through that read.
QCheckBox* addSwitch(ButtonRow& row, const QString& text, std::function<bool()> state,
                     std::function<void(std::function<void()> reread)> toggle) {
  auto* box = new QCheckBox(translate(row.app, text), row.box);
  box->setObjectName(QStringLiteral("setting:") + text);
  QPointer<QCheckBox> guard(box);
  // May be called long after the press, when a dialog finishes, so it first checks that the box
  // still exists.
  auto reread = [guard, state] {
    if (!guard) return;
    // Keeps this change from being announced as a toggle; it lasts until the end of the lambda.
    QSignalBlocker block(guard);
    guard->setChecked(state());
  };
  reread();
  // Qt has already flipped the box when this runs. With the feature off, a click ticks it, reread
  // unticks it, and it is ticked again only if the dialog succeeds and calls reread; a cancel
  // leaves it unticked.
  QObject::connect(box, &QCheckBox::clicked, box, [reread, toggle] {
    reread();  // until the core says otherwise
    toggle(reread);
  });
  row.flow->addWidget(box);
  return box;
}

// A yes/no read of the core that counts a failure as no.
std::function<bool()> coreFlag(AppInstance& app, bool (KestruneImpl::*read)(), const char* name) {
  AppInstance* a = &app;
  // The binding is checked at each read, so a switch built before the core is bound shows off and
  // can show the true state at a later read.
  return [a, read, name] {
    if (!a->platformFFI().isBound()) return false;
    try {
      return (a->platformFFI().bind().*read)();
    } catch (const std::exception& e) {
      qWarning().noquote() << QString::fromLatin1(name) + QStringLiteral(" failed: ") + what(e);
      return false;
    }
  };
}

}  // namespace

QWidget* securitySettingButtons(AppInstance& app, QWidget* parent) {
  AppInstance* a = &app;
  ButtonRow row(app, parent, "securitySettings");
  row.add(QStringLiteral("Change ID"), [a] { (void)changeIdDialog(dialogsEnvFor(*a)); });
  row.add(QStringLiteral("Use IP Whitelisting"), [a] { (void)changeWhiteList(dialogsEnvFor(*a), {}); });
  // The current PIN is read first and handed to the dialog. If the read throws, no dialog opens,
  // since it would start from a PIN that is merely unknown, not empty.
  row.add(QStringLiteral("Unlock with PIN"), [a] {
    DialogsEnv env = dialogsEnvFor(*a);
    QString pin;
    try {
      if (env.core) pin = env.core->mainGetUnlockPin();
    } catch (const std::exception& e) {
      qWarning().noquote() << QStringLiteral("main_get_unlock_pin failed: ") + what(e);
      return;
    }
    (void)changeUnlockPinDialog(env, pin, {});
  });
  row.add(QStringLiteral("Set permanent password"), [a] { (void)setPasswordDialog(dialogsEnvFor(*a)); });

  // Turning either switch off asks first; turning it on opens its dialog.
  auto toggleWithConfirm = [a](std::function<bool()> state, const QString& confirmText,
                               std::function<void(const DialogsEnv&, std::function<void()>)> change) {
    return [a, state, confirmText, change](std::function<void()> reread) {
      DialogsEnv env = dialogsEnvFor(*a);
      if (!state()) {
        change(env, reread);
        return;
      }
      if (!env.dm) return;
      (void)CommonConfirmDialog(*env.dm, env.tr(confirmText), [env, change, reread] { change(env, reread); });
    };
  };
  // Serves twice: it fills the switch and tells the press handler which way the user is going.
  const auto has2fa = coreFlag(app, &KestruneImpl::mainHasValid2FaSync, "main_has_valid_2fa_sync");
  const auto hasBot = coreFlag(app, &KestruneImpl::mainHasValidBotSync, "main_has_valid_bot_sync");
  addSwitch(row, QStringLiteral("enable-2fa-title"), has2fa,
            toggleWithConfirm(has2fa, QStringLiteral("cancel-2fa-confirm-tip"),
                              [](const DialogsEnv& env, std::function<void()> done) { (void)change2fa(env, done); }));
  addSwitch(row, QStringLiteral("Telegram bot"), hasBot,
            toggleWithConfirm(hasBot, QStringLiteral("cancel-bot-confirm-tip"),
                              [](const DialogsEnv& env, std::function<void()> done) { (void)changeBot(env, done); }));
  row.add(QStringLiteral("Manage trusted devices"), [a] { (void)manageTrustedDeviceDialog(dialogsEnvFor(*a)); });
  return row.box;
}

QWidget* networkSettingButtons(AppInstance& app, QWidget* parent) {
  AppInstance* a = &app;
  ButtonRow row(app, parent, "networkSettings");
  row.add(QStringLiteral("ID/Relay Server"), [a] { (void)showServerSettings(dialogsEnvFor(*a), {}); });
  return row.box;
}

}  // namespace kestrune
