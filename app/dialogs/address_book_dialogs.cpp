/*
 * Builds the address-book editing dialogs and carries their answers to the model or to the
 * caller's submit function. Without a dialog manager a function returns at once; otherwise it
 * hands show a callback that builds the content and captures its data by value, because the
 * handlers can run after the caller's arguments are gone. Cancel closes with no value, and a
 * finished OK closes with true. Where OK waits for a future, a shared busy flag holds off a second
 * press. Peers can also be added without a dialog, and then a toast alone reports the result.
 */
#include "dialogs/address_book_dialogs.h"

#include <QComboBox>
#include <QCompleter>
#include <QDebug>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPointer>
#include <QVBoxLayout>

#include "common/dialog_widgets.h"
#include "common/plain_text.h"
#include "dialogs/dialog_fields.h"
#include "dialogs/flow_layout.h"
#include "runtime/task.h"

namespace kestrune {

namespace {

// Counted in QString units, so a character outside the basic plane, such as many emoji, takes two
// of the 300.
constexpr int kNoteMax = 300;
const QColor kDeleteRed(0xF4, 0x43, 0x36);
const QColor kAmber(0xFF, 0xC1, 0x07);

QPushButton* cancelButton(std::function<void()> action, const TranslateFn& tr) {
  return dialogButton(QStringLiteral("Cancel"), std::move(action), tr, true, dialogIcon(DialogIcon::close, kIconGrey));
}
QPushButton* okButton(std::function<void()> action, const TranslateFn& tr) {
  return dialogButton(QStringLiteral("OK"), std::move(action), tr, false, dialogIcon(DialogIcon::done, Qt::white));
}

// A progress bar under the content while the dialog waits for the model.
QProgressBar* busyBar(QVBoxLayout* col, QWidget* parent) {
  auto* bar = linearProgress(parent);
  bar->hide();
  col->addWidget(bar);
  return bar;
}

// The bar is a guarded pointer because the model may answer after the dialog's widgets are gone;
// the call then does nothing. Showing or hiding the bar changes the height the content needs,
// hence the relayout.
void setBusy(QPointer<QProgressBar> bar, bool on) {
  if (!bar) return;
  bar->setVisible(on);
  relayoutDialogOf(bar);
}

// A multi-line field that grows from one line to three.
class GrowingNote : public QPlainTextEdit {
 public:
  explicit GrowingNote(QWidget* parent) : QPlainTextEdit(parent) {
    setTabChangesFocus(true);
    connect(this, &QPlainTextEdit::textChanged, this, [this] { fit(); });
    fit();
  }
  void fit() {
    // A plain text document reports its height in lines, not pixels, and wrapped lines count too.
    // Five lines are held at 3, so a line spacing of 18 gives 18 * 3 + 16 = 70 pixels; an empty
    // note gives 1 line and 34 pixels.
    const int lines = qBound(1, int(document()->size().height()), 3);
    setFixedHeight(fontMetrics().lineSpacing() * lines + 16);
  }
};

}  // namespace

// The chips edit a private copy of the selection, so the caller's list is untouched and Cancel
// needs no undo. A selected tag that the current book does not list gets no chip but stays in the
// copy: with tags work, home and a selection of work, old, tapping home submits work, old, home.
Future<std::optional<bool>> editAbTagDialog(const AbDialogsEnv& env, const QStringList& selected,
                                            std::function<Future<void>(QStringList)> submit) {
  const DialogsEnv& d = env.dialogs;
  if (!d.dm || !env.model) return Future<std::optional<bool>>::ready(std::nullopt);
  const QStringList tags = env.model->currentTags();
  auto selection = std::make_shared<ObsList<QString>>(selected);
  auto model = env.model;
  return d.dm->show<bool>([d, tags, selection, model, submit](const DialogContext<bool>& ctx) -> QWidget* {
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("krEditTags"));
    auto* col = column(content);
    auto* chips = new QWidget(content);
    auto* flow = new FlowLayout(chips, 0, 6, 6);
    // Each chip keeps a plain reference to the list. Its tap callback holds the shared_ptr, which
    // keeps the list alive for as long as the chip can use it.
    for (const QString& tag : tags) {
      auto* chip = new AddressBookTag(
          tag, *selection, [selection, tag] { toggleTag(*selection, tag); }, false,
          [model](const QString& t) { return model->tagColor(t); }, [d](const QString& t) { return d.tr(t); }, chips);
      flow->addWidget(chip);
    }
    col->addWidget(chips);
    QPointer<QProgressBar> bar = busyBar(col, content);
    auto close = ctx.close;
    // OK is copied into both the button and the alert's submit handler, so the flag lives on the
    // heap and both copies see the same value.
    auto busy = std::make_shared<bool>(false);
    auto ok = [selection, submit, close, bar, busy] {
      if (*busy) return;
      *busy = true;
      setBusy(bar, true);
      Future<void> done = submit ? submit(selection->items()) : Future<void>::ready();
      done.then([close](const Future<void>&) { close(true); });
    };
    auto cancel = [close] { close(std::nullopt); };
    return alert(dialogTitle(d.tr(QStringLiteral("Edit Tag"))), content,
                 {cancelButton(cancel, d.translate()), okButton(ok, d.translate())}, ok, cancel);
  });
}

namespace {

// Adds the peers (without their secrets) to the book; true when it went.
Future<bool> addTo(AbDialogsEnv env, QList<AbPeer> peers, QString book) {
  // The inner lambda captures nothing and takes its data as parameters: the closure dies at the
  // end of this statement, while the parameters are moved into the coroutine's frame and survive
  // the co_await.
  return [](AbDialogsEnv env, QList<AbPeer> peers, QString book) -> Task<bool> {
    QList<nlohmann::ordered_json> maps;
    for (const AbPeer& p : peers) {
      nlohmann::ordered_json j = p.json;
      // The check comes first because erasing by key throws on a JSON value that is not an object.
      // Erasing an absent key does nothing.
      if (j.is_object()) {
        j.erase("password");
        j.erase("hash");
      }
      maps.append(j);
    }
    // Stays empty on success. A thrown exception becomes the same kind of text as a returned
    // error, so one path below shows the toast and yields false.
    std::optional<QString> error;
    try {
      error = co_await env.model->addPeersTo(maps, book);
    } catch (const std::exception& e) {
      error = QString::fromUtf8(e.what());
    }
    if (!error) {
      env.dialogs.showToast(env.dialogs.tr(QStringLiteral("Successful")));
      co_return true;
    }
    env.dialogs.showToast(*error, true);
    co_return false;
  }(std::move(env), std::move(peers), std::move(book));
}

}  // namespace

// The returned future waits only in the direct case, where it resolves once the add has finished,
// with or without success. On the dialog path it is ready as soon as the dialog has been asked
// for, so a caller cannot learn the user's choice from it.
Future<void> addPeersToAbDialog(const AbDialogsEnv& env, QList<AbPeer> peers) {
  if (!env.model || !env.dialogs.dm) return Future<void>::ready();
  AbDialogModel& m = *env.model;
  if (m.bookCount() == 1 && m.currentIsPersonal()) {
    Promise<void> done;
    addTo(env, peers, m.currentName()).then([done](const Future<bool>&) { done.resolve(); });
    return done.future();
  }
  QStringList choices = m.addressBooksCanWrite();
  QString selected = m.currentName();
  // In the address-book tab the current book is the one in view, so it is not offered as a target.
  // With A current and A, B, C writable, tab 3 leaves B, C and the preselection moves from A to B;
  // on tab 0, A stays preselected.
  if (m.peerTabIndex() == 3) choices.removeAll(m.currentName());
  if (choices.isEmpty()) {
    qDebug().noquote() << "no address book to add peers to, should not happen";
    return Future<void>::ready();
  }
  if (!choices.contains(selected)) selected = choices.first();
  auto chosen = std::make_shared<QString>(selected);
  const DialogsEnv& d = env.dialogs;
  (void)d.dm->show<bool>([env, peers, choices, chosen](const DialogContext<bool>& ctx) -> QWidget* {
    // Refers into the callback's own copy of env and is used only while the content is built; the
    // handlers below capture env or their own copies instead.
    const DialogsEnv& d = env.dialogs;
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("krAddToAb"));
    content->setMinimumWidth(320);
    auto* col = column(content);
    auto* picker = new QComboBox(content);
    picker->setObjectName(QStringLiteral("krAbPicker"));
    picker->setEditable(true);
    picker->setInsertPolicy(QComboBox::NoInsert);
    // The user sees the translated name, while the untranslated one travels as item data, since
    // that is the name the model is given.
    for (const QString& name : choices) picker->addItem(env.model->translatedName(name), name);
    picker->completer()->setFilterMode(Qt::MatchContains);
    picker->completer()->setCompletionMode(QCompleter::PopupCompletion);
    picker->setCurrentIndex(int(choices.indexOf(*chosen)));
    QObject::connect(picker, qOverload<int>(&QComboBox::activated), picker, [picker, chosen](int i) {
      if (i >= 0) *chosen = picker->itemData(i).toString();
    });
    col->addWidget(picker);
    QPointer<QProgressBar> bar = busyBar(col, content);
    auto close = ctx.close;
    QPointer<QComboBox> pk(picker);
    auto busy = std::make_shared<bool>(false);
    auto ok = [env, peers, chosen, close, pk, bar, busy] {
      if (!pk || *busy) return;
      const QString text = pk->currentText();
      // The chosen book changes only when an entry is picked, but the text changes with each
      // keystroke. Comparing the two stops OK from adding to the earlier book after the user has
      // typed something else: with Work chosen and Wor in the field, the toast names Wor and the
      // dialog stays open.
      if (text != env.model->translatedName(*chosen)) {
        env.dialogs.showToast(QStringLiteral("illegal address book name: ") + text, true);
        return;
      }
      *busy = true;
      setBusy(bar, true);
      // A failed add leaves the dialog open with the flag cleared, so the user can pick another
      // book and press OK again; addTo has already shown the error.
      addTo(env, peers, *chosen).then([close, bar, busy](const Future<bool>& f) {
        *busy = false;
        setBusy(bar, false);
        if (f.hasValue() && f.get()) close(true);
      });
    };
    auto cancel = [close] { close(std::nullopt); };
    return alert(dialogTitle(d.tr(QStringLiteral("Add to address book")), DialogIcon::addressBook, kAccentBlue, true),
                 content, {cancelButton(cancel, d.translate()), okButton(ok, d.translate())}, ok, cancel);
  });
  return Future<void>::ready();
}

Future<std::optional<bool>> editAbPeerNoteDialog(const AbDialogsEnv& env, const QString& peerId) {
  const DialogsEnv& d = env.dialogs;
  if (!d.dm || !env.model) return Future<std::optional<bool>>::ready(std::nullopt);
  const QString note = env.model->getPeerNote(peerId);
  auto model = env.model;
  return d.dm->show<bool>([d, model, peerId, note](const DialogContext<bool>& ctx) -> QWidget* {
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("krEditNote"));
    content->setMinimumWidth(360);
    auto* col = column(content);
    col->addWidget(textLabel(d.tr(QStringLiteral("Note")), 13, content));
    auto* field = new GrowingNote(content);
    field->setObjectName(QStringLiteral("krAbNote"));
    field->setPlainText(note.left(kNoteMax));
    col->addWidget(field);
    auto* counter = textLabel(QString(), 11, content);
    counter->setObjectName(QStringLiteral("krAbNoteCounter"));
    counter->setAlignment(Qt::AlignRight);
    col->addWidget(counter);
    // At most 300 characters: more is refused.
    auto last = std::make_shared<QString>(field->toPlainText());
    auto count = [counter, field] { counter->setText(QStringLiteral("%1/%2").arg(field->toPlainText().size()).arg(kNoteMax)); };
    count();
    // An edit that goes over the limit is undone as a whole, not cut: with 295 characters in the
    // field, pasting 10 gives 305 and the field returns to the 295. Pasting 5 gives 300 and stays.
    QObject::connect(field, &QPlainTextEdit::textChanged, field, [field, last, count] {
      const QString t = field->toPlainText();
      if (t.size() > kNoteMax) {
        // Putting the old text back would emit textChanged and enter this handler again. The
        // blocker lasts to the end of this branch. setPlainText also puts the cursor at the start,
        // hence the move to the end.
        QSignalBlocker block(field);
        field->setPlainText(*last);
        field->moveCursor(QTextCursor::End);
      } else {
        *last = t;
      }
      count();
    });
    QTimer::singleShot(0, field, [f = QPointer<QPlainTextEdit>(field)] {
      if (f) f->setFocus();
    });
    QPointer<QProgressBar> bar = busyBar(col, content);
    auto close = ctx.close;
    QPointer<QPlainTextEdit> fg(field);
    auto busy = std::make_shared<bool>(false);
    auto ok = [model, peerId, close, fg, bar, busy] {
      if (!fg || *busy) return;
      *busy = true;
      setBusy(bar, true);
      model->changeNote(peerId, fg->toPlainText()).then([close](const Future<bool>&) { close(true); });
    };
    auto cancel = [close] { close(std::nullopt); };
    return alert(dialogTitle(d.tr(QStringLiteral("Edit note"))), content,
                 {cancelButton(cancel, d.translate()), okButton(ok, d.translate())}, ok, cancel);
  });
}

Future<std::optional<bool>> setSharedAbPasswordDialog(const AbDialogsEnv& env, const QString& abName,
                                                      const AbPeer& peer) {
  const DialogsEnv& d = env.dialogs;
  if (!d.dm || !env.model) return Future<std::optional<bool>>::ready(std::nullopt);
  auto model = env.model;
  const bool personal = model->currentIsPersonal();
  return d.dm->show<bool>([d, model, abName, peer, personal](const DialogContext<bool>& ctx) -> QWidget* {
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("krSharedPassword"));
    content->setMinimumWidth(360);
    auto* col = column(content);
    DialogTextFieldSpec spec;
    spec.obscureText = true;
    auto* field = new DialogTextField(spec, content);
    field->edit()->setObjectName(QStringLiteral("krSharedPasswordEdit"));
    auto shown = std::make_shared<bool>(false);
    QAction* eye = field->addSuffixAction(dialogIcon(DialogIcon::lock, QColor(0x80, 0x80, 0x80)));
    eye->setIcon(fieldIcon(FieldIcon::eyeClosed, QColor(0x80, 0x80, 0x80)));
    eye->setObjectName(QStringLiteral("krSharedPasswordEye"));
    QPointer<DialogTextField> fg(field);
    QObject::connect(eye, &QAction::triggered, field, [fg, eye, shown] {
      if (!fg) return;
      *shown = !*shown;
      fg->setObscureText(!*shown);
      eye->setIcon(fieldIcon(*shown ? FieldIcon::eyeOpen : FieldIcon::eyeClosed, QColor(0x80, 0x80, 0x80)));
    });
    col->addWidget(field);
    if (!personal) {
      auto* row = new QWidget(content);
      auto* rl = new QHBoxLayout(row);
      rl->setContentsMargins(0, 0, 0, 0);
      auto* icon = new IconLabel(DialogIcon::info, 16, kAmber, row);
      rl->addWidget(icon, 0, Qt::AlignTop);
      auto* tip = textLabel(d.tr(QStringLiteral("share_warning_tip")), 12, row);
      tip->setWordWrap(true);
      rl->addWidget(tip, 1);
      col->addWidget(row);
    }
    QPointer<QProgressBar> bar = busyBar(col, content);
    QTimer::singleShot(0, field->edit(), [e = QPointer<QLineEdit>(field->edit())] {
      if (e) e->setFocus();
    });
    auto close = ctx.close;
    auto busy = std::make_shared<bool>(false);
    // Setting, replacing and removing all go through here. An empty password stands for removal,
    // which is why the OK and Enter paths below turn an empty field away and leave that to the
    // Remove button.
    auto change = [d, model, abName, peer, close, bar, busy](const QString& password) {
      if (*busy) return;
      *busy = true;
      setBusy(bar, true);
      model->changeSharedPassword(abName, peer.id, password).then([d, close, bar, busy](const Future<bool>& f) {
        *busy = false;
        setBusy(bar, false);
        if (f.hasValue() && f.get()) d.showToast(d.tr(QStringLiteral("Successful")));
        close(true);
      });
    };
    auto cancel = [close] { close(std::nullopt); };
    QList<QWidget*> actions{cancelButton(cancel, d.translate())};
    // A peer without a shared password has nothing to remove; the title below turns on the same
    // test.
    if (!peer.password.isEmpty()) {
      auto* remove = dialogButton(QStringLiteral("Remove"), [change] { change(QString()); }, d.translate(), false,
                                  dialogIcon(DialogIcon::remove, Qt::white), std::nullopt,
                                  QStringLiteral("background-color: #F44336; color: white;"));
      remove->setObjectName(QStringLiteral("krRemoveSharedPassword"));
      actions << remove;
    }
    auto* ok = okButton([change, fg] {
      if (fg && !fg->text().isEmpty()) change(fg->text());
    }, d.translate());
    ok->setEnabled(false);
    QPointer<QPushButton> okGuard(ok);
    QObject::connect(field->edit(), &QLineEdit::textChanged, ok, [okGuard](const QString& t) {
      if (okGuard) okGuard->setEnabled(!t.isEmpty());
    });
    actions << ok;
    // Enter reaches this handler without passing the button, so the button's disabled state does
    // not cover it and the text is tested again.
    auto submit = [change, fg] {
      if (fg && !fg->text().isEmpty()) change(fg->text());
    };
    const QString title = d.tr(peer.password.isEmpty() ? QStringLiteral("Set shared password") : QStringLiteral("Change Password"));
    return alert(dialogTitle(title, DialogIcon::key, kAccentBlue, true), content, actions, submit, cancel);
  });
}

// The submit function returns nothing to wait for, so the dialog closes right after calling it.
// The name is trimmed before both the check and the submit: an Office typed with spaces around it
// reaches both without them. A refused name keeps the dialog open.
Future<std::optional<bool>> renameDialog(const AbDialogsEnv& env, const QString& oldName,
                                         std::function<void(QString)> submit,
                                         std::function<std::optional<QString>(const QString&)> validator,
                                         std::function<void()> cancelAction) {
  const DialogsEnv& d = env.dialogs;
  if (!d.dm) return Future<std::optional<bool>>::ready(std::nullopt);
  return d.dm->show<bool>([d, oldName, submit, validator, cancelAction](const DialogContext<bool>& ctx) -> QWidget* {
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("krRename"));
    content->setMinimumWidth(360);
    auto* col = column(content);
    DialogTextFieldSpec spec;
    spec.title = d.tr(QStringLiteral("Name"));
    auto* field = new DialogTextField(spec, content);
    field->edit()->setObjectName(QStringLiteral("krRenameField"));
    field->edit()->setText(oldName);
    col->addWidget(field);
    QPointer<QProgressBar> bar = busyBar(col, content);
    QTimer::singleShot(0, field->edit(), [e = QPointer<QLineEdit>(field->edit())] {
      if (e) e->setFocus();
    });
    auto close = ctx.close;
    QPointer<DialogTextField> fg(field);
    auto ok = [submit, validator, close, fg, bar] {
      if (!fg) return;
      const QString name = fg->text().trimmed();
      if (validator) {
        // The check runs on OK only; its text stands under the field.
        const std::optional<QString> error = validator(name);
        // Set on each check, not only on failure: an empty error clears the text of an earlier
        // refusal.
        fg->setErrorText(error);
        if (error) return;
      }
      setBusy(bar, true);
      if (submit) submit(name);
      close(true);
    };
    auto cancel = [close, cancelAction] {
      if (cancelAction) cancelAction();
      close(std::nullopt);
    };
    return alert(dialogTitle(d.tr(QStringLiteral("Rename")), DialogIcon::edit, kAccentBlue, true), content,
                 {cancelButton(cancel, d.translate()), okButton(ok, d.translate())}, ok, cancel);
  });
}

// The question is the title itself, so the row takes the title's place and the alert gets no
// content. The model is not used here, so env.model may be null.
Future<std::optional<bool>> deleteConfirmDialog(const AbDialogsEnv& env, std::function<Future<void>()> submit,
                                                const QString& title) {
  const DialogsEnv& d = env.dialogs;
  if (!d.dm) return Future<std::optional<bool>>::ready(std::nullopt);
  return d.dm->show<bool>([d, submit, title](const DialogContext<bool>& ctx) -> QWidget* {
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("krDeleteConfirmTitle"));
    row->setMaximumWidth(500);
    auto* rl = new QHBoxLayout(row);
    rl->setContentsMargins(0, 0, 0, 0);
    rl->setSpacing(8);
    rl->addStretch(1);
    auto* icon = new IconLabel(DialogIcon::remove, 22, kDeleteRed, row);
    rl->addWidget(icon);
    // Made empty first, because the cut has to be measured with the label's own font. The 440
    // pixels stay below the row's maximum of 500, which leaves room for the icon, and the tooltip
    // carries the whole title.
    auto* label = textLabel(QString(), 21, row);
    label->setObjectName(QStringLiteral("krDialogTitle"));
    // One line: a long title ends in an ellipsis.
    label->setText(label->fontMetrics().elidedText(title, Qt::ElideRight, 440));
    label->setToolTip(plainToolTip(title));
    rl->addWidget(label);
    rl->addStretch(1);
    auto close = ctx.close;
    auto busy = std::make_shared<bool>(false);
    auto ok = [submit, close, busy] {
      if (*busy) return;
      *busy = true;
      Future<void> done = submit ? submit() : Future<void>::ready();
      done.then([close](const Future<void>&) { close(true); });
    };
    auto cancel = [close] { close(std::nullopt); };
    return alert(row, nullptr, {cancelButton(cancel, d.translate()), okButton(ok, d.translate())}, ok, cancel);
  });
}

}  // namespace kestrune
