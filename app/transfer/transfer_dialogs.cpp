/*
 * Builds the transfer dialogs and turns their outcome into a value or a callback. The overwrite
 * and remove questions share a body, a warning title and the apply-to-all box; their buttons close
 * the dialog with a value, which a then handler maps into a second promise, so that a dismissal
 * also gives an answer. Rename and new folder go through fieldDialog instead: the text passes a
 * check and reaches a callback, and the dialog's own result is ignored.
 */
#include "transfer/transfer_dialogs.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/dialog_widgets.h"
#include "common/plain_text.h"
#include "transfer/transfer_widgets.h"

namespace kestrune {

namespace {

QWidget* titleRow(const QString& icon, const QColor& color, const QString& text) {
  auto* row = new QWidget;
  auto* l = new QHBoxLayout(row);
  l->setContentsMargins(0, 0, 0, 0);
  auto* pic = plainLabel(row);
  pic->setPixmap(tintedPixmap(icon, color, 22));
  l->addWidget(pic);
  auto* label = textLabel(text, 18, row);
  label->setObjectName("dialogTitle");
  l->addWidget(label, 1);
  return row;
}

QLabel* wrapped(const QString& text, QWidget* parent, int px = 14) {
  auto* l = textLabel(text, px, parent);
  l->setWordWrap(true);
  l->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return l;
}

// Starts hidden and empty; fieldDialog's submit fills and shows it, and the next edit hides it
// again.
QLabel* errorLine(QWidget* parent) {
  auto* e = textLabel(QString(), 12, parent);
  e->setObjectName("fieldError");
  e->setStyleSheet("color: #D32F2F;");
  e->hide();
  return e;
}

const QColor kWarningRed(0xD3, 0x2F, 0x2F);

// Returns the label it was given, so calls can be nested inside addWidget.
QLabel* bold(QLabel* l) {
  QFont f = l->font();
  f.setBold(true);
  l->setFont(f);
  return l;
}

// The body of a question: a column at least 400 x 100.
QVBoxLayout* questionBody(QWidget* body, const char* name) {
  body->setObjectName(name);
  body->setMinimumSize(400, 100);
  auto* col = new QVBoxLayout(body);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  return col;
}

// "Do this for all conflicts": every change goes to applyToAll at once.
void addApplyToAll(QVBoxLayout* col, QWidget* body, const QString& label, std::function<void(bool)> applyToAll) {
  auto* box = new QCheckBox(label, body);
  box->setObjectName("applyToAll");
  // The box starts unchecked and toggled fires on changes only, so applyToAll is not called when
  // the user leaves it alone; the caller has to start from false. A tick is reported even if the
  // question is then cancelled.
  QObject::connect(box, &QCheckBox::toggled, box, [applyToAll](bool on) {
    if (applyToAll) applyToAll(on);
  });
  col->addSpacing(8);
  col->addWidget(box);
}

// A question with a red warning sign beside its title, 400 wide.
AlertSpec questionSpec(const QString& title, QWidget* body) {
  AlertSpec spec;
  spec.title = titleRow(QStringLiteral("warning"), kWarningRed, title);
  spec.content = body;
  spec.contentMaxWidth = 400;
  return spec;
}

QPushButton* answerButton(const char* key, std::function<void()> action, const TranslateFn& trf, bool outlined,
                          const char* icon) {
  auto* b = dialogButton(key, std::move(action), trf, outlined,
                         tintedIcon(icon, outlined ? QColor(0x80, 0x80, 0x80) : QColor(Qt::white), 16));
  // The untranslated key names the button, so a lookup by object name works in every language,
  // also where fieldDialog replaces the visible text.
  b->setObjectName(key);
  return b;
}

}  // namespace

Future<FileTransferDialogs::Answer> TransferDialogs::confirmOverwrite(const QString& title, const QString& content,
                                                                     bool isIdentical,
                                                                     std::function<void(bool)> applyToAll) {
  const TranslateFn trf = dialogManager().env().translate;
  const QString head = trKey("This file exists, skip or overwrite this file?");
  const QString tip = trKey("identical_file_tip"), all = trKey("Do this for all conflicts");
  auto f = dialogManager().show<int>([=](const DialogContext<int>& ctx) -> QWidget* {
    auto* body = new QWidget;
    QVBoxLayout* col = questionBody(body, "overwriteDialog");
    col->addWidget(bold(wrapped(head, body)));
    col->addSpacing(5);
    col->addWidget(wrapped(content, body));
    if (isIdentical) {
      col->addSpacing(12);
      col->addWidget(wrapped(tip, body));
    }
    addApplyToAll(col, body, all, applyToAll);
    AlertSpec spec = questionSpec(title, body);
    // Makes a handler per answer: 0 cancels, 1 skips, 2 overwrites. onSubmit and onCancel below
    // reuse 2 and 0, so they match the OK and Cancel buttons.
    auto answer = [ctx](int v) { return [ctx, v] { ctx.closeWith(v); }; };
    spec.actions = {answerButton("Cancel", answer(0), trf, true, "close"), answerButton("Skip", answer(1), trf, true, "next"),
                    answerButton("OK", answer(2), trf, false, "done")};
    spec.onSubmit = answer(2);
    spec.onCancel = answer(0);
    return new CustomAlertDialog(spec);
  });
  Promise<Answer> p;
  // The copied promise resolves the future returned below. Cancel (0) gives no and Skip (1) gives
  // none, so the caller can tell them apart; a result without a value counts as Skip.
  f.then([p](const Future<std::optional<int>>& r) {
    // Dismissed with the tab, or no layer: the file is left as it is.
    const int v = r.hasValue() ? r.get().value_or(1) : 1;
    p.resolve(v == 2 ? Answer::yes : v == 0 ? Answer::no : Answer::none);
  });
  return p.future();
}

// Resolves to true for OK, false for Cancel and nullopt when the dialog ends without a choice.
// applyToAll is wired up only with showCheckbox and is otherwise never called.
Future<std::optional<bool>> TransferDialogs::confirmRemove(const QString& title, const QString& content,
                                                           bool showCheckbox, std::function<void(bool)> applyToAll) {
  const TranslateFn trf = dialogManager().env().translate;
  const QString irreversible = trKey("This is irreversible!"), all = trKey("Do this for all conflicts");
  auto f = dialogManager().show<bool>([=](const DialogContext<bool>& ctx) -> QWidget* {
    auto* body = new QWidget;
    QVBoxLayout* col = questionBody(body, "removeDialog");
    col->addWidget(wrapped(content, body));
    col->addSpacing(20);
    auto* warn = bold(wrapped(irreversible, body));
    warn->setStyleSheet("color: #D32F2F;");
    col->addWidget(warn);
    if (showCheckbox) addApplyToAll(col, body, all, applyToAll);
    AlertSpec spec = questionSpec(title, body);
    spec.actions = {answerButton("Cancel", [ctx] { ctx.closeWith(false); }, trf, true, "close"),
                    answerButton("OK", [ctx] { ctx.closeWith(true); }, trf, false, "done")};
    spec.onSubmit = [ctx] { ctx.closeWith(true); };
    spec.onCancel = [ctx] { ctx.closeWith(false); };
    return new CustomAlertDialog(spec);
  });
  Promise<std::optional<bool>> p;
  // A failed future becomes nullopt too, so callers have one case for no answer rather than an
  // error to handle.
  f.then([p](const Future<std::optional<bool>>& r) { p.resolve(r.hasValue() ? r.get() : std::nullopt); });
  return p.future();
}

namespace {

// A titled one-line field with an error line under it, and Cancel / OK; `check` gives the
// error key of a text ("" accepts) and `accept` runs for an accepted one.
QWidget* fieldDialog(const DialogContext<bool>& ctx, const TranslateFn& trf, QWidget* title, const QString& label,
                     const QString& initial, const QString& okKey, std::function<QString(const QString&)> check,
                     std::function<void(const QString&, std::function<void()> close)> accept) {
  auto* body = new QWidget;
  body->setObjectName("fieldDialog");
  auto* col = new QVBoxLayout(body);
  col->setContentsMargins(0, 0, 0, 0);
  if (!label.isEmpty()) col->addWidget(textLabel(label, 14, body));
  auto* edit = new QLineEdit(initial, body);
  edit->setObjectName("nameField");
  col->addWidget(edit);
  auto* err = errorLine(body);
  col->addWidget(err);
  // An error describes the submitted text, so the first change to the field removes it; nothing is
  // checked again until the next submit.
  QObject::connect(edit, &QLineEdit::textChanged, err, [err] {
    if (err->isVisible()) {
      err->clear();
      err->hide();
    }
  });
  // Null once the widgets are destroyed, so a late submit does nothing instead of touching freed
  // memory.
  QPointer<QLineEdit> field(edit);
  QPointer<QLabel> error(err);
  auto submit = [field, error, check, accept, ctx, trf] {
    if (!field) return;
    const QString text = field->text();
    const QString key = check(text);
    if (!key.isEmpty()) {
      if (error) {
        error->setText(trf ? trf(key) : key);
        error->show();
      }
      return;
    }
    // accept decides when the dialog goes: it stays open until the closer is called. closeEmpty
    // gives no value, the same as Cancel, so only the callback tells that a text was accepted.
    accept(text, [ctx] { ctx.closeEmpty(); });
  };
  AlertSpec spec;
  spec.title = title;
  spec.content = body;
  auto* ok = answerButton("OK", submit, trf, false, "done");
  ok->setText(trf ? trf(okKey) : okKey);
  spec.actions = {answerButton("Cancel", [ctx] { ctx.closeEmpty(); }, trf, true, "close"), ok};
  // Same handler as the button, so both ways of submitting run the check.
  spec.onSubmit = submit;
  spec.onCancel = [ctx] { ctx.closeEmpty(); };
  auto* dialog = new CustomAlertDialog(spec);
  edit->setFocus();
  // With the old name selected, typing replaces it.
  edit->selectAll();
  return dialog;
}

}  // namespace

// validate returns an error key for a bad name and an empty string for a good one. The dialog
// stays open until submit's future finishes; the result is not looked at, so submit has to report
// a failure itself. Both functions are called without a test and must be set.
void TransferDialogs::showRename(const QString& title, const QString& name,
                                 std::function<QString(const QString&)> validate,
                                 std::function<Future<void>(const QString&)> submit) {
  const TranslateFn trf = dialogManager().env().translate;
  (void)dialogManager().show<bool>([=](const DialogContext<bool>& ctx) -> QWidget* {
    auto* t = textLabel(title, 18);
    t->setObjectName("dialogTitle");
    return fieldDialog(ctx, trf, t, QString(), name, "OK", validate, [submit](const QString& text, std::function<void()> close) {
      submit(text).then([close](const Future<void>&) { close(); });
    });
  });
}

void TransferDialogs::showNewFolder(bool isWindows, std::function<void(const QString&)> create) {
  const TranslateFn trf = dialogManager().env().translate;
  const QString title = trKey("Create Folder"), label = trKey("Please enter the folder name");
  (void)dialogManager().show<bool>([=](const DialogContext<bool>& ctx) -> QWidget* {
    auto check = [isWindows](const QString& text) -> QString {
      // An empty name passes without an error message; the accept callback then returns without
      // closing, so Ok on an empty field just leaves the dialog open.
      if (text.isEmpty()) return {};
      // "." and ".." name no new folder.
      return PathUtil::safeName(text, isWindows) ? QString() : QStringLiteral("Invalid folder name");
    };
    return fieldDialog(ctx, trf, titleRow("folder_new", QColor(0x80, 0x80, 0x80), title), label, QString(), "Ok", check,
                       [create](const QString& text, std::function<void()> close) {
                         if (text.isEmpty()) return;  // nothing to make, the dialog stays
                         // create gives nothing to wait for, so the dialog closes right after the
                         // call, unlike rename, which waits for its future.
                         create(text);
                         close();
                       });
  });
}

}  // namespace kestrune
