#include "common/translate.h"

#include <QLineEdit>
#include <algorithm>

#include "instance/app_instance.h"
#include "instance/platform_ffi.h"

namespace kestrune {

QString translate(AppInstance& app, const QString& name) {
  static const QString kSep = QStringLiteral(": ");
  if (name.startsWith(QLatin1String("Failed to")) && name.contains(kSep)) {
    QStringList pieces = name.split(kSep);
    for (QString& p : pieces) p = translate(app, p);
    return pieces.join(kSep);
  }
  try {
    return app.platformFFI().translate(name, app.localeName());
  } catch (const std::exception&) {
    return name;
  }
}

QString trimID(const QString& id) {
  QString t = id;
  t.remove(QChar(u' '));
  return t;
}

namespace {
// Decimal digits with an optional sign, within the signed 64-bit range.
bool parsesAsInt64(const QString& t) {
  if (t.isEmpty()) return false;
  int start = (t[0] == u'+' || t[0] == u'-') ? 1 : 0;
  if (start == t.size()) return false;
  for (int i = start; i < t.size(); ++i)
    if (t[i] < u'0' || t[i] > u'9') return false;
  bool ok = false;
  t.toLongLong(&ok, 10);
  return ok;
}
}  // namespace

QString formatID(const QString& id) {
  QString t = trimID(id);
  QString suffix;
  if (t.endsWith(QLatin1String("\\r")) || t.endsWith(QLatin1String("/r"))) {
    suffix = t.right(2);
    t.chop(2);
  }
  if (!parsesAsInt64(t)) return id;
  if (t.size() < 4) return t + suffix;
  int first = t.size() % 3 == 0 ? 3 : t.size() % 3;
  QStringList groups{t.left(first)};
  for (int i = first; i < t.size(); i += 3) groups.append(t.mid(i, 3));
  return groups.join(QLatin1Char(' ')) + suffix;
}

TextEditingValue IDTextInputFormatter::formatEditUpdate(const TextEditingValue& oldValue,
                                                        const TextEditingValue& newValue) {
  if (newValue.text.isEmpty()) {
    TextEditingValue v = newValue;
    v.text.clear();
    return v;
  }
  if (newValue.text == oldValue.text) return newValue;
  QString formatted = formatID(newValue.text);
  int caret = newValue.selectionExtent + int(formatted.size()) - int(newValue.text.size());
  caret = std::clamp(caret, 0, int(formatted.size()));
  TextEditingValue v = newValue;
  v.text = formatted;
  v.selectionBase = v.selectionExtent = caret;
  return v;
}

TextEditingValue updateTextAndPreserveSelection(const TextEditingValue& current, const QString& text) {
  int start = std::min(current.selectionBase, current.selectionExtent);
  int end = std::max(current.selectionBase, current.selectionExtent);
  bool hadRange = start >= 0 && end >= 0 && start < end;
  TextEditingValue v;
  v.text = text;
  if (hadRange) {
    v.selectionBase = 0;
    v.selectionExtent = int(text.size());
  }
  return v;
}

void updateTextAndPreserveSelection(QLineEdit* edit, const QString& text) {
  bool hadRange = edit->hasSelectedText();
  edit->setText(text);
  if (hadRange) edit->selectAll();
}

IDTextEditingController::IDTextEditingController(QLineEdit* edit) : QObject(edit), edit_(edit), last_(edit->text()) {
  connect(edit_, &QLineEdit::textEdited, this, [this](const QString& text) {
    TextEditingValue before{last_};
    TextEditingValue now{text, edit_->cursorPosition(), edit_->cursorPosition()};
    TextEditingValue v = IDTextInputFormatter::formatEditUpdate(before, now);
    if (v.text != text) {
      edit_->setText(v.text);
      edit_->setCursorPosition(v.selectionExtent);
    }
    last_ = v.text;
  });
}

QString IDTextEditingController::id() const { return trimID(edit_->text()); }

void IDTextEditingController::setId(const QString& id) {
  last_ = formatID(id);
  edit_->setText(last_);
}

}  // namespace kestrune
