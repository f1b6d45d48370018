#include "home/peer_dialogs.h"

#include <QButtonGroup>
#include <QColorDialog>
#include <QDebug>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "common/dialog_manager.h"
#include "common/dialog_widgets.h"
#include "common/view_helpers.h"
#include "dialogs/dialog_fields.h"
#include "dialogs/address_book_tag.h"
#include "home/peer_env.h"
#include "models/ab_model.h"
#include "models/peer_tab_model.h"

namespace kestrune {

namespace {

QLabel* titleLabel(const QString& text) {
  auto* l = textLabel(text, 19);
  QFont f = l->font();
  f.setBold(true);
  l->setFont(f);
  return l;
}

QProgressBar* thinProgress(QWidget* parent) {
  auto* bar = new QProgressBar(parent);
  bar->setRange(0, 0);
  bar->setTextVisible(false);
  bar->setFixedHeight(3);
  bar->hide();
  return bar;
}

// One dialog with a title, content and Cancel / OK; `ok` runs on OK and Enter.
CustomAlertDialog* alert(const PeerEnv& env, QWidget* title, QWidget* content, std::function<void()> cancel,
                         std::function<void()> ok, QList<QWidget*> extra = {}, QPushButton** okButton = nullptr) {
  AlertSpec a;
  a.title = title;
  a.content = content;
  a.contentMaxWidth = 500;
  a.actions = extra;
  a.actions << dialogButton(QStringLiteral("Cancel"), cancel, env.translate, true);
  QPushButton* okb = dialogButton(QStringLiteral("OK"), ok, env.translate);
  okb->setObjectName(QStringLiteral("okButton"));
  a.actions << okb;
  if (okButton) *okButton = okb;
  a.onSubmit = ok;
  a.onCancel = cancel;
  return new CustomAlertDialog(a);
}

QWidget* column(QList<QWidget*> children) {
  auto* w = new QWidget;
  auto* l = new QVBoxLayout(w);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(8);
  for (QWidget* c : children)
    if (c) l->addWidget(c);
  return w;
}

Future<std::optional<QString>> renameDialog(std::shared_ptr<PeerEnv> env, const QString& oldName,
                                            PeerDialogs::Validator validator) {
  return env->dialogs->show<QString>([env, oldName, validator](const DialogContext<QString>& ctx) -> QWidget* {
    DialogTextFieldSpec spec;
    spec.title = env->tr(QStringLiteral("Name"));
    auto* field = new DialogTextField(spec);
    field->setObjectName(QStringLiteral("renameField"));
    field->edit()->setText(oldName);
    field->edit()->setFocus();
    auto close = ctx.close;
    auto ok = [field, close, validator] {
      const QString text = field->text().trimmed();
      if (validator) {
        if (auto err = validator(field->text())) {
          field->setErrorText(*err);
          relayoutDialogOf(field);
          return;
        }
      }
      close(text);
    };
    return alert(*env, titleLabel(env->tr(QStringLiteral("Rename"))), field, [close] { close(std::nullopt); }, ok);
  });
}

void deleteConfirmDialog(std::shared_ptr<PeerEnv> env, const QString& title, std::function<Future<void>()> submit) {
  (void)env->dialogs->show<bool>([env, title, submit](const DialogContext<bool>& ctx) -> QWidget* {
    auto* head = new QWidget;
    auto* hl = new QHBoxLayout(head);
    hl->setContentsMargins(0, 0, 0, 0);
    auto* icon = new QLabel;
    icon->setPixmap(assetPixmap(QStringLiteral("assets/delete.svg"), 22, QColor(0xF9, 0x51, 0x51)));
    hl->addWidget(icon);
    auto* t = titleLabel(title);
    t->setObjectName(QStringLiteral("deleteTitle"));
    t->setWordWrap(true);
    hl->addWidget(t, 1);
    auto close = ctx.close;
    auto busy = std::make_shared<bool>(false);
    auto ok = [close, submit, busy] {
      if (*busy) return;
      *busy = true;
      submit().then([close](const Future<void>& f) {
        if (f.hasError()) qDebug().noquote() << QStringLiteral("delete failed: ") + QString::fromStdString(f.errorText());
        close(true);
      });
    };
    return alert(*env, head, nullptr, [close] { close(std::nullopt); }, ok);
  });
}

void editAbTagDialog(std::shared_ptr<PeerEnv> env, const QStringList& initial, std::function<Future<void>(QStringList)> submit) {
  (void)env->dialogs->show<bool>([env, initial, submit](const DialogContext<bool>& ctx) -> QWidget* {
    auto* content = new QWidget;
    auto* selected = new ObsList<QString>(initial, content);
    auto* grid = new QWidget;
    auto* flow = new QGridLayout(grid);
    flow->setContentsMargins(0, 0, 0, 0);
    flow->setSpacing(0);
    int i = 0;
    for (const QString& tag : env->ab().currentAbTags()) {
      auto* chip = new AddressBookTag(tag, *selected, [selected, tag] { toggleTag(*selected, tag); }, false,
                                      [env](const QString& t) { return env->ab().getCurrentAbTagColor(t); }, env->translate);
      flow->addWidget(chip, i / 3, i % 3);
      ++i;
    }
    auto* bar = thinProgress(content);
    auto* l = new QVBoxLayout(content);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(grid);
    l->addWidget(bar);
    auto close = ctx.close;
    auto ok = [close, submit, selected, bar] {
      bar->show();
      submit(selected->items()).then([close](const Future<void>&) { close(true); });
    };
    return alert(*env, titleLabel(env->tr(QStringLiteral("Edit Tag"))), content, [close] { close(std::nullopt); }, ok);
  });
}

void editAbPeerNoteDialog(std::shared_ptr<PeerEnv> env, const QString& peerId) {
  (void)env->dialogs->show<bool>([env, peerId](const DialogContext<bool>& ctx) -> QWidget* {
    auto* label = textLabel(env->tr(QStringLiteral("Note")), 14);
    auto* edit = new QPlainTextEdit;
    edit->setObjectName(QStringLiteral("noteField"));
    edit->setPlainText(env->ab().getPeerNote(peerId));
    edit->setFixedHeight(72);
    QObject::connect(edit, &QPlainTextEdit::textChanged, edit, [edit] {
      if (edit->toPlainText().size() > 300) edit->setPlainText(edit->toPlainText().left(300));
    });
    auto close = ctx.close;
    auto ok = [env, close, edit, peerId] {
      env->ab().changeNote(peerId, edit->toPlainText()).then([close](const Future<bool>&) { close(true); });
    };
    return alert(*env, titleLabel(env->tr(QStringLiteral("Edit note"))), column({label, edit}),
                 [close] { close(std::nullopt); }, ok);
  });
}

void setSharedAbPasswordDialog(std::shared_ptr<PeerEnv> env, const QString& abName, const Peer& peer) {
  (void)env->dialogs->show<bool>([env, abName, peer](const DialogContext<bool>& ctx) -> QWidget* {
    const bool has = !peer.password.isEmpty();
    auto* pw = new PasswordWidget(env->translate, true);
    pw->setObjectName(QStringLiteral("sharedPassword"));
    QLabel* warn = nullptr;
    if (!env->ab().current()->isPersonal()) {
      warn = textLabel(env->tr(QStringLiteral("share_warning_tip")), 12);
      warn->setWordWrap(true);
    }
    auto close = ctx.close;
    auto store = [env, close, abName, peer](const QString& value) {
      env->ab().changeSharedPassword(abName, peer.id, value).then([env, close](const Future<bool>& f) {
        if (f.hasValue() && f.get()) {
          env->showToast(env->tr(QStringLiteral("Successful")));
          close(true);
        }
      });
    };
    auto ok = [pw, store] {
      if (!pw->edit()->text().isEmpty()) store(pw->edit()->text());
    };
    QList<QWidget*> extra;
    if (has) extra << dialogButton(QStringLiteral("Remove"), [store] { store(QString()); }, env->translate, true);
    QPushButton* okb = nullptr;
    auto* d = alert(*env, titleLabel(env->tr(has ? QStringLiteral("Change Password") : QStringLiteral("Set shared password"))),
                    column({pw, warn}), [close] { close(std::nullopt); }, ok, extra, &okb);
    okb->setEnabled(false);
    QObject::connect(pw->edit(), &QLineEdit::textChanged, okb, [okb](const QString& t) { okb->setEnabled(!t.isEmpty()); });
    return d;
  });
}

QList<OJson> peerMaps(const QList<Peer>& peers) {
  QList<OJson> out;
  for (const Peer& p : peers) out << Peer::copy(p).toJson();
  return out;
}

void addPeersToAbDialog(std::shared_ptr<PeerEnv> env, const QList<Peer>& peers) {
  models::AbModel& ab = env->ab();
  const QString personal = QString::fromLatin1(models::kPersonalAbName);
  if (ab.addressBookNames() == QStringList{personal}) {
    (void)ab.addPeersTo(peerMaps(peers), personal);
    return;
  }
  QStringList names = ab.addressBooksCanWrite();
  if (env->tabModel().currentTab() == int(models::PeerTabIndex::ab)) names.removeAll(ab.currentName.get());
  if (names.isEmpty()) {
    qDebug().noquote() << QStringLiteral("no address book to add peers to, should not happen");
    return;
  }
  (void)env->dialogs->show<bool>([env, peers, names](const DialogContext<bool>& ctx) -> QWidget* {
    auto* content = new QWidget;
    auto* l = new QVBoxLayout(content);
    l->setContentsMargins(0, 0, 0, 0);
    auto* group = new QButtonGroup(content);
    const QString current = env->ab().currentName.get();
    const int first = names.contains(current) ? int(names.indexOf(current)) : 0;
    for (int i = 0; i < names.size(); ++i) {
      auto* r = new QRadioButton(env->ab().translatedName(names[i]));
      r->setObjectName(QStringLiteral("book:") + names[i]);
      r->setChecked(i == first);
      group->addButton(r, i);
      l->addWidget(r);
    }
    auto* error = textLabel(QString(), 12);
    error->setStyleSheet(QStringLiteral("color: #F95151;"));
    error->hide();
    l->addWidget(error);
    auto* bar = thinProgress(content);
    l->addWidget(bar);
    auto close = ctx.close;
    auto ok = [env, peers, names, group, close, error, bar] {
      const int i = group->checkedId();
      if (i < 0) return;
      bar->show();
      env->ab().addPeersTo(peerMaps(peers), names[i]).then([close, error, bar](const Future<std::optional<QString>>& f) {
        bar->hide();
        if (f.hasValue() && !f.get()) return close(true);
        error->setText(f.hasValue() ? *f.get() : QString::fromStdString(f.errorText()));
        error->show();
        relayoutDialogOf(error);
      });
    };
    return alert(*env, titleLabel(env->tr(QStringLiteral("Add to address book"))), content,
                 [close] { close(std::nullopt); }, ok);
  });
}

// The primary colours of the palette tab.
const QRgb kPrimaries[] = {0xFFF44336, 0xFFE91E63, 0xFF9C27B0, 0xFF673AB7, 0xFF3F51B5, 0xFF2196F3,
                           0xFF03A9F4, 0xFF00BCD4, 0xFF009688, 0xFF4CAF50, 0xFF8BC34A, 0xFFCDDC39,
                           0xFFFFEB3B, 0xFFFFC107, 0xFFFF9800, 0xFFFF5722, 0xFF795548, 0xFF9E9E9E};

}  // namespace

PeerDialogs windowPeerDialogs(std::shared_ptr<PeerEnv> env) {
  PeerDialogs d;
  std::weak_ptr<PeerEnv> w = env;
  d.rename = [w](const QString& old, PeerDialogs::Validator v) {
    auto e = w.lock();
    return e ? renameDialog(e, old, std::move(v)) : Future<std::optional<QString>>::ready(std::nullopt);
  };
  d.deleteConfirm = [w](const QString& title, std::function<Future<void>()> submit) {
    if (auto e = w.lock()) deleteConfirmDialog(e, title, std::move(submit));
  };
  d.editAbTag = [w](const QStringList& selected, std::function<Future<void>(QStringList)> submit) {
    if (auto e = w.lock()) editAbTagDialog(e, selected, std::move(submit));
  };
  d.editAbPeerNote = [w](const QString& id) {
    if (auto e = w.lock()) editAbPeerNoteDialog(e, id);
  };
  d.setSharedAbPassword = [w](const QString& abName, const Peer& peer) {
    if (auto e = w.lock()) setSharedAbPasswordDialog(e, abName, peer);
  };
  d.addPeersToAb = [w](const QList<Peer>& peers) {
    if (auto e = w.lock()) addPeersToAbDialog(e, peers);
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
      b->setChecked(QColor::fromRgba(rgb) == initial);
      swatches->addButton(b, i);
      QObject::connect(b, &QToolButton::clicked, b, [chosen, rgb] { *chosen = QColor::fromRgba(rgb); });
      grid->addWidget(b, i / 6, i % 6);
      ++i;
    }
    tabs->addTab(palette, env->tr(QStringLiteral("Primary Color")));
    auto* wheel = new QColorDialog(initial);
    wheel->setWindowFlags(Qt::Widget);
    wheel->setOptions(QColorDialog::NoButtons | QColorDialog::DontUseNativeDialog);
    QObject::connect(wheel, &QColorDialog::currentColorChanged, wheel, [chosen](const QColor& c) { *chosen = c; });
    tabs->addTab(wheel, env->tr(QStringLiteral("HSV Color")));
    auto close = ctx.close;
    return alert(*env, nullptr, tabs, [close] { close(std::nullopt); }, [close, chosen] { close(*chosen); });
  });
}

}  // namespace kestrune
