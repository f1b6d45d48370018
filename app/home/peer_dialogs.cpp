/*
 * Connects the window's set of peer dialogs to the shared address-book dialogs, and builds two
 * more here: the list of books that hold a peer and a colour picker. Each function in the set
 * keeps a weak reference to the environment and locks it when called, because the environment
 * stores the set and a strong reference would form a cycle that keeps both alive. The settings for
 * a shared dialog are gathered afresh on each call. Results travel back as futures or through the
 * submit callback that the caller passes in.
 */
#include "home/peer_dialogs.h"

#include <QButtonGroup>
#include <QColorDialog>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QToolButton>

#include "common/dialog_manager.h"
#include "common/dialog_widgets.h"
#include "common/view_helpers.h"
#include "dialogs/address_book_dialogs.h"
#include "home/peer_env.h"

namespace kestrune {

namespace {

// The label's font is read back, made bold and set again, so the size given to textLabel is kept.
QLabel* titleLabel(const QString& text) {
  auto* l = textLabel(text, 19);
  QFont f = l->font();
  f.setBold(true);
  l->setFont(f);
  return l;
}

// One dialog with a title, content and Cancel / OK; `ok` runs on OK and Enter.
CustomAlertDialog* alert(const PeerEnv& env, QWidget* title, QWidget* content, std::function<void()> cancel,
                         std::function<void()> ok) {
  // Both callbacks are used twice, on a button and as onSubmit or onCancel, so either way of
  // ending the dialog runs the same code. `title` may be null, which is what the colour picker
  // passes.
  AlertSpec a;
  a.title = title;
  a.content = content;
  a.contentMaxWidth = 500;
  a.actions << dialogButton(QStringLiteral("Cancel"), cancel, env.translate, true);
  QPushButton* okb = dialogButton(QStringLiteral("OK"), ok, env.translate);
  okb->setObjectName(QStringLiteral("okButton"));
  a.actions << okb;
  a.onSubmit = ok;
  a.onCancel = cancel;
  return new CustomAlertDialog(a);
}

// The primary colours of the palette tab.
const QRgb kPrimaries[] = {0xFFF44336, 0xFFE91E63, 0xFF9C27B0, 0xFF673AB7, 0xFF3F51B5, 0xFF2196F3,
                           0xFF03A9F4, 0xFF00BCD4, 0xFF009688, 0xFF4CAF50, 0xFF8BC34A, 0xFFCDDC39,
                           0xFFFFEB3B, 0xFFFFC107, 0xFFFF9800, 0xFFFF5722, 0xFF795548, 0xFF9E9E9E};

// The shared dialogs on the window's dialog manager, over the window's address books; the
// manager and the toasts are read when a dialog opens (tests and the window set them late).
AbDialogsEnv abDialogsEnv(const PeerEnv& env) {
  AbDialogsEnv e;
  e.dialogs.core = env.bridge;
  e.dialogs.dm = env.dialogs;
  e.dialogs.isCustomClient = env.isCustomClient;
  e.dialogs.toast = env.toast;
  // Without a session object the model keeps its default, while the other fields are still filled.
  if (env.ffi) e.model = abDialogModelOf(*env.ffi);
  return e;
}

AbPeer abPeer(const Peer& p) { return AbPeer{p.id, p.password, Peer::copy(p).toJson()}; }

}  // namespace

PeerDialogs windowPeerDialogs(std::shared_ptr<PeerEnv> env) {
  PeerDialogs d;
  std::weak_ptr<PeerEnv> w = env;
  // The answer takes two steps: the submit callback stores the text, and the closing of the dialog
  // resolves the promise with what is stored. Submitting "office" stores it and the close then
  // yields "office"; a cancel stores nothing and yields none. If the environment is already gone
  // the answer is none at once, so the caller is not left waiting.
  d.rename = [w](const QString& old, PeerDialogs::Validator v) -> Future<std::optional<QString>> {
    auto e = w.lock();
    if (!e) return Future<std::optional<QString>>::ready(std::nullopt);
    // The name the dialog submits, or none once it closes without one.
    auto name = std::make_shared<std::optional<QString>>();
    Promise<std::optional<QString>> done;
    renameDialog(abDialogsEnv(*e), old, [name](QString n) { *name = std::move(n); }, std::move(v))
        .then([name, done](const Future<std::optional<bool>>&) { done.resolve(*name); });
    return done.future();
  };
  d.deleteConfirm = [w](const QString& title, std::function<Future<void>()> submit) {
    if (auto e = w.lock()) (void)deleteConfirmDialog(abDialogsEnv(*e), std::move(submit), title);
  };
  d.editAbTag = [w](const QStringList& selected, std::function<Future<void>(QStringList)> submit) {
    if (auto e = w.lock()) (void)editAbTagDialog(abDialogsEnv(*e), selected, std::move(submit));
  };
  d.editAbPeerNote = [w](const QString& id) {
    if (auto e = w.lock()) (void)editAbPeerNoteDialog(abDialogsEnv(*e), id);
  };
  d.setSharedAbPassword = [w](const QString& abName, const Peer& peer) {
    if (auto e = w.lock()) (void)setSharedAbPasswordDialog(abDialogsEnv(*e), abName, abPeer(peer));
  };
  d.addPeersToAb = [w](const QList<Peer>& peers) {
    auto e = w.lock();
    if (!e) return;
    // The peers are converted in their given order before the dialog opens, so it works on its own
    // list.
    QList<AbPeer> list;
    for (const Peer& p : peers) list << abPeer(p);
    startLogged("addPeersToAb", addPeersToAbDialog(abDialogsEnv(*e), std::move(list)));
  };
  return d;
}

void existInDialog(std::shared_ptr<PeerEnv> env, const QStringList& names) {
  (void)env->dialogs->show<bool>([env, names](const DialogContext<bool>& ctx) -> QWidget* {
    auto* text = textLabel(names.join(QStringLiteral(", ")), 14);
    text->setObjectName(QStringLiteral("existInText"));
    text->setWordWrap(true);
    auto close = ctx.close;
    AlertSpec a;
    a.title = titleLabel(env->tr(QStringLiteral("Exist in")));
    a.content = text;
    a.contentMaxWidth = 500;
    a.actions = {dialogButton(QStringLiteral("OK"), [close] { close(true); }, env->translate)};
    a.onSubmit = [close] { close(true); };
    a.onCancel = [close] { close(std::nullopt); };
    return new CustomAlertDialog(a);
  });
}

Future<std::optional<QColor>> colorPickerDialog(std::shared_ptr<PeerEnv> env, const QColor& initial) {
  return env->dialogs->show<QColor>([env, initial](const DialogContext<QColor>& ctx) -> QWidget* {
    // Both tabs write to this one shared colour, so the last change in either tab wins. It starts
    // as `initial`, so OK without a change returns the colour that came in.
    auto chosen = std::make_shared<QColor>(initial);
    auto* tabs = new QTabWidget;
    tabs->setObjectName(QStringLiteral("colorTabs"));
    auto* palette = new QWidget;
    auto* grid = new QGridLayout(palette);
    auto* swatches = new QButtonGroup(palette);
    int i = 0;
    for (QRgb rgb : kPrimaries) {
      auto* b = new QToolButton;
      b->setCheckable(true);
      b->setFixedSize(36, 36);
      b->setObjectName(QStringLiteral("swatch%1").arg(i));
      b->setStyleSheet(QStringLiteral("QToolButton { background: %1; border-radius: 18px; border: 2px solid transparent; }"
                                      "QToolButton:checked { border: 3px solid palette(text); }")
                           .arg(QColor::fromRgba(rgb).name()));
      // A colour outside the palette leaves every swatch unchecked.
      b->setChecked(QColor::fromRgba(rgb) == initial);
      swatches->addButton(b, i);
      QObject::connect(b, &QToolButton::clicked, b, [chosen, rgb] { *chosen = QColor::fromRgba(rgb); });
      // Six swatches to a row: number 7 lands in row 1, column 1, and the 18 colours fill three
      // rows.
      grid->addWidget(b, i / 6, i % 6);
      ++i;
    }
    tabs->addTab(palette, env->tr(QStringLiteral("Primary Color")));
    auto* wheel = new QColorDialog(initial);
    // QColorDialog is a window by default; the plain widget flag lets it sit inside the tab. Its
    // own buttons are left out because the surrounding alert supplies Cancel and OK, and the
    // native dialog could not be embedded.
    wheel->setWindowFlags(Qt::Widget);
    wheel->setOptions(QColorDialog::NoButtons | QColorDialog::DontUseNativeDialog);
    QObject::connect(wheel, &QColorDialog::currentColorChanged, wheel, [chosen](const QColor& c) { *chosen = c; });
    tabs->addTab(wheel, env->tr(QStringLiteral("HSV Color")));
    auto close = ctx.close;
    return alert(*env, nullptr, tabs, [close] { close(std::nullopt); }, [close, chosen] { close(*chosen); });
  });
}

}  // namespace kestrune
