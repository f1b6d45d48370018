/*
 * Builds the boxes a session shows around elevation and chains them by closing one and opening the
 * next. The block box and the error box both lead to the request dialog, which calls the core and
 * then opens the wait box. Every box is assembled by boxDialog and shown through the overlay
 * manager under a tag made from the session id, and showOnBlockDialog uses those tags to see
 * whether a request or wait is already open. The builders and button handlers hold the manager
 * through a QPointer, but the core as a plain pointer, so the core has to outlive the dialogs.
 */
#include "dialogs/elevation_dialogs.h"

#include <QDebug>
#include <QButtonGroup>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QRadioButton>
#include <QVBoxLayout>

#include "bridge/kestrune_impl.h"
#include "common/dialog_widgets.h"
#include "common/msgbox.h"
#include "dialogs/dialog_fields.h"
#include "dialogs/dialog_kit.h"

namespace kestrune {

namespace {

// The shared start of every tag here. The same session must give the same text each time, or the
// lookup in showOnBlockDialog would miss an open dialog.
QString sidText(const QUuid& sid) { return sid.toString(QUuid::WithoutBraces); }

// Runs a call into the core from a button handler, so that a std::exception ends in the log under
// the name `what` and does not leave the handler. The caller then carries on with its next line.
// Other thrown types still pass through.
template <class F>
void guarded(const char* what, F&& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    qWarning().noquote() << QString::fromLatin1(what) + QStringLiteral(" failed: ") + QString::fromUtf8(e.what());
  }
}

// A label that selects its radio button when pressed.
class RadioLabel : public QLabel {
 public:
  // Plain text keeps a translation holding "<" or "&" from being read as markup. Long translations
  // wrap inside the dialog.
  RadioLabel(const QString& text, QRadioButton* radio, QWidget* parent) : QLabel(parent), radio_(radio) {
    setTextFormat(Qt::PlainText);
    setText(text);
    setWordWrap(true);
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  // Goes through click() and not setChecked(), so the press takes the same path as one on the
  // button itself. The pointer turns null if the radio is deleted before the label.
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && radio_) radio_->click();
  }

 private:
  QPointer<QRadioButton> radio_;
};

// Takes the radio over as a child of the new row, so two radios built this way are no longer
// siblings, and Qt's automatic exclusion among siblings does not reach across rows. The caller has
// to group them.
QWidget* radioRow(QRadioButton* radio, const QString& label, QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* l = new QHBoxLayout(row);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(4);
  radio->setParent(row);
  // Aligned to the top so that the button stays beside the first line when the label wraps.
  l->addWidget(radio, 0, Qt::AlignTop);
  auto* text = new RadioLabel(label, radio, row);
  QFont f = text->font();
  f.setPixelSize(15);
  text->setFont(f);
  l->addWidget(text, 1);
  return row;
}

// One button of a boxDialog. The label is the untranslated key, since boxDialog hands it to
// dialogButton together with the translator. Without an icon the button gets an empty QIcon.
struct ButtonAction {
  QString label;
  bool outlined;
  std::optional<DialogIcon> icon;
  std::function<void()> action;
};

// Enter and Escape come from `submit` and `cancel`, not from the button list, so leaving out a
// button does not switch off its key. The title may be null, as in the message boxes below.
CustomAlertDialog* boxDialog(QWidget* title, QWidget* content, const QList<ButtonAction>& buttons, const DialogEnv& env,
                             std::function<void()> submit, std::function<void()> cancel) {
  AlertSpec a;
  a.title = title;
  a.content = content;
  for (const auto& b : buttons) {
    // The icon is drawn to suit its button: grey on an outlined one, white on a filled one.
    const QColor ink = b.outlined ? kIconGrey : QColor(Qt::white);
    a.actions << dialogButton(b.label, b.action, env.translate, b.outlined, b.icon ? dialogIcon(*b.icon, ink) : QIcon());
  }
  a.onSubmit = std::move(submit);
  a.onCancel = std::move(cancel);
  return new CustomAlertDialog(a);
}

}  // namespace

QString requestElevationTag(const QUuid& sid) { return sidText(sid) + QStringLiteral("-request-elevation"); }
QString waitUacTag(const QUuid& sid) { return sidText(sid) + QStringLiteral("-wait-uac"); }

// Clears the manager's other dialogs first, then asks how to elevate. The future gives true once
// the request has been made, and no value on Cancel or Escape. True says nothing of whether the
// remote side agreed.
Future<std::optional<bool>> showRequestElevationDialog(KestruneImpl& core, const QUuid& sid, OverlayDialogManager& dm) {
  dm.dismissAll();
  KestruneImpl* c = &core;
  QPointer<OverlayDialogManager> mgr(&dm);
  ShowOptions opts;
  opts.tag = requestElevationTag(sid);
  return dm.show<bool>(
      [c, sid, mgr](const DialogContext<bool>& ctx) -> QWidget* {
        if (!mgr) return nullptr;
        const DialogEnv& env = mgr->env();
        auto* content = new QWidget;
        content->setObjectName(QStringLiteral("krRequestElevation"));
        auto* layout = new QVBoxLayout(content);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        auto* ask = new QRadioButton;
        ask->setObjectName(QStringLiteral("krElevationAsk"));
        // Set before the toggled handler below is connected, so asking the remote user is the
        // default and the handler first runs when the choice changes.
        ask->setChecked(true);
        layout->addWidget(radioRow(ask, env.tr(QStringLiteral("Ask the remote user for authentication")), content));
        auto* askNote = textLabel(env.tr(QStringLiteral("Choose this if the remote account is administrator")), 13, content);
        askNote->setWordWrap(true);
        askNote->setContentsMargins(24, 2, 0, 0);
        layout->addWidget(askNote);
        layout->addSpacing(15);
        auto* logon = new QRadioButton;
        logon->setObjectName(QStringLiteral("krElevationLogon"));
        // The two sit in rows of their own: one group keeps one of them chosen.
        auto* choice = new QButtonGroup(content);
        choice->addButton(ask);
        choice->addButton(logon);
        layout->addWidget(
            radioRow(logon, env.tr(QStringLiteral("Transmit the username and password of administrator")), content));
        // The account fields show only while the logon is chosen.
        auto* account = new QWidget(content);
        account->setObjectName(QStringLiteral("krElevationAccount"));
        auto* al = new QVBoxLayout(account);
        al->setContentsMargins(24, 8, 0, 0);
        al->setSpacing(6);
        auto* banner = new QFrame(account);
        banner->setObjectName(QStringLiteral("krElevationBanner"));
        banner->setStyleSheet(QStringLiteral("#krElevationBanner { border: 1px solid #2196F3; border-radius: 6px; }"));
        auto* bl = new QHBoxLayout(banner);
        bl->setContentsMargins(8, 6, 8, 6);
        auto* info = new IconLabel(DialogIcon::info, 18, QColor(0x21, 0x96, 0xF3), banner);
        bl->addWidget(info, 0, Qt::AlignTop);
        auto* tip = textLabel(env.tr(QStringLiteral("still_click_uac_tip")), 13, banner);
        tip->setWordWrap(true);
        bl->addWidget(tip, 1);
        al->addWidget(banner);
        DialogTextFieldSpec userSpec;
        userSpec.title = env.tr(QStringLiteral("Username"));
        userSpec.hintText = env.tr(QStringLiteral("elevation_username_tip"));
        userSpec.prefixIcon = FieldIcon::account;
        auto* user = new DialogTextField(userSpec, account);
        user->edit()->setObjectName(QStringLiteral("krUsername"));
        al->addWidget(user);
        auto* pass = new PasswordWidget(env.translate, false, account);
        pass->edit()->setObjectName(QStringLiteral("krPassword"));
        al->addWidget(pass);
        layout->addWidget(account);
        // Hidden by hand because the signal fires only on a change, and the logon starts
        // unchecked.
        account->setVisible(false);
        // The dialog has to be laid out again whenever the fields appear or go, as its content
        // changes height. With `account` as context the connection ends when the widget does.
        QObject::connect(logon, &QRadioButton::toggled, account, [account](bool on) {
          account->setVisible(on);
          relayoutDialogOf(account);
        });

        auto close = ctx.close;
        // The handler is copied into the button and the dialog, so it watches the widgets through
        // guards rather than relying on their lifetime.
        QPointer<QRadioButton> logonGuard(logon);
        QPointer<DialogTextField> userGuard(user);
        QPointer<PasswordWidget> passGuard(pass);
        // Runs for both OK and Enter. A missing name or password marks its field and returns with
        // the dialog still open. Otherwise the order is core call, close, wait box.
        auto submit = [c, sid, mgr, close, logonGuard, userGuard, passGuard] {
          if (!mgr || !logonGuard || !userGuard || !passGuard) return;
          if (logonGuard->isChecked()) {
            // Taken as typed: an administrator's name or password may hold blanks.
            const QString u = userGuard->text(), p = passGuard->edit()->text();
            // The name is checked first, so with both fields empty only the name is marked. A
            // single blank counts as filled in.
            if (u.isEmpty()) {
              userGuard->setErrorText(mgr->env().tr(QStringLiteral("Empty Username")));
              return;
            }
            if (p.isEmpty()) {
              passGuard->field()->setErrorText(mgr->env().tr(QStringLiteral("Empty Password")));
              return;
            }
            guarded("session_elevate_with_logon", [&] { (void)c->sessionElevateWithLogon(sid, u, p); });
          } else {
            guarded("session_elevate_direct", [&] { (void)c->sessionElevateDirect(sid); });
          }
          // Closed with its answer before the next box opens: showWaitUacDialog starts with
          // dismissAll, which would otherwise meet this dialog while it still has no result.
          close(true);
          showWaitUacDialog(sid, *mgr, QStringLiteral("wait-uac"));
        };
        auto cancel = [close] { close(std::nullopt); };
        return boxDialog(dialogTitle(env.tr(QStringLiteral("Request Elevation"))), content,
                         {{QStringLiteral("Cancel"), true, DialogIcon::close, cancel},
                          {QStringLiteral("OK"), false, DialogIcon::done, submit}},
                         env, submit, cancel);
      },
      opts);
}

// Also replaces whatever the manager shows. `type` only shapes the message content; the tag
// depends on the session alone, so the check in showOnBlockDialog finds this box whatever type it
// was given.
Future<std::optional<bool>> showWaitUacDialog(const QUuid& sid, OverlayDialogManager& dm, const QString& type) {
  dm.dismissAll();
  QPointer<OverlayDialogManager> mgr(&dm);
  ShowOptions opts;
  opts.tag = waitUacTag(sid);
  return dm.show<bool>(
      [mgr, type](const DialogContext<bool>& ctx) -> QWidget* {
        if (!mgr) return nullptr;
        auto close = ctx.close;
        // Only the button closes it: Enter and Escape do nothing.
        return boxDialog(nullptr,
                         msgboxContent(type, QStringLiteral("Wait"), QStringLiteral("wait_accept_uac_tip"), mgr->env()),
                         {{QStringLiteral("OK"), false, DialogIcon::done, [close] { close(true); }}}, mgr->env(), {},
                         [] {});
      },
      opts);
}

// With type "wait-uac" and text "A" the result is "A", one line break and the tip; a type without
// "uac" leaves an empty line between them. Without a translator the keys themselves are used.
QString onBlockText(const QString& type, const QString& text, const TranslateFn& tr) {
  auto t = [&tr](const QString& k) { return tr ? tr(k) : k; };
  return t(text) + (type.contains(QLatin1String("uac")) ? QStringLiteral("\n") : QStringLiteral("\n\n")) +
         t(QStringLiteral("request_elevation_tip"));
}

// Unlike the request and wait dialogs this one does not dismiss the others. Its tag ends in the
// box's type, so boxes of different types have different tags.
void showOnBlockDialog(KestruneImpl& core, const QUuid& sid, const QString& type, const QString& title,
                       const QString& text, OverlayDialogManager& dm) {
  // Once the user has moved on to the request or the wait, a further block message must not cover
  // it.
  if (dm.existing(waitUacTag(sid)) || dm.existing(requestElevationTag(sid))) return;
  KestruneImpl* c = &core;
  QPointer<OverlayDialogManager> mgr(&dm);
  ShowOptions opts;
  opts.tag = sidText(sid) + QStringLiteral("-") + type;
  const QString body = onBlockText(type, text, dm.env().translate);
  (void)dm.show<bool>(
      [c, sid, mgr, type, title, body](const DialogContext<bool>& ctx) -> QWidget* {
        if (!mgr) return nullptr;
        auto close = ctx.close;
        auto wait = [close] { close(std::nullopt); };
        // Closes first, then looks at the manager again before using it, as the pointer may have
        // emptied since the box was built.
        auto request = [c, sid, mgr, close] {
          close(true);
          if (mgr) showRequestElevationDialog(*c, sid, *mgr);
        };
        // The body is translated piece by piece already.
        DialogEnv asGiven = mgr->env();
        // Taking the translator out keeps msgboxContent from translating the joined body as if it
        // were one key. The title shares that environment, so it is translated by hand below,
        // while the buttons still get the full one.
        asGiven.translate = nullptr;
        return boxDialog(nullptr, msgboxContent(type, mgr->env().tr(title), body, asGiven),
                         {{QStringLiteral("Wait"), true, std::nullopt, wait},
                          {QStringLiteral("Request Elevation"), false, std::nullopt, request}},
                         mgr->env(), request, wait);
      },
      opts);
}

// Title and text go in untranslated together with the manager's own environment, in contrast to
// the block box, whose body is joined from two translated pieces.
void showElevationError(KestruneImpl& core, const QUuid& sid, const QString& type, const QString& title,
                        const QString& text, OverlayDialogManager& dm) {
  KestruneImpl* c = &core;
  QPointer<OverlayDialogManager> mgr(&dm);
  ShowOptions opts;
  opts.tag = sidText(sid) + QStringLiteral("-") + type;
  (void)dm.show<bool>(
      [c, sid, mgr, type, title, text](const DialogContext<bool>& ctx) -> QWidget* {
        if (!mgr) return nullptr;
        auto close = ctx.close;
        auto cancel = [close] { close(std::nullopt); };
        // Same order as in the block box: this box is answered before the request dialog dismisses
        // what is left.
        auto retry = [c, sid, mgr, close] {
          close(true);
          if (mgr) showRequestElevationDialog(*c, sid, *mgr);
        };
        QList<ButtonAction> buttons{{QStringLiteral("Cancel"), true, std::nullopt, cancel}};
        // Compared with the raw text before translation, and exactly: a longer message that merely
        // contains these words still gets the button.
        if (text != QLatin1String("No permission")) buttons.append({QStringLiteral("Retry"), false, std::nullopt, retry});
        return boxDialog(nullptr, msgboxContent(type, title, text, mgr->env()), buttons, mgr->env(), retry, cancel);
      },
      opts);
}

}  // namespace kestrune
