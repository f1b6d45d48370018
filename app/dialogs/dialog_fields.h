// The text fields the dialogs share: a titled one-line field with an error line under it,
// the password field with its show/hide eye, and the six-character verification-code fields
// (the two-factor code and the e-mail code).
#pragma once
#include <QIcon>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <optional>

#include "common/env.h"

class QLabel;

namespace kestrune {

// Redoes the layouts from `w` up to its dialog, so the dialog grows or shrinks to what it
// shows now (an error line, a section that came later).
void relayoutDialogOf(QWidget* w);

// Small icons drawn for the fields (the window's fonts have no such signs).
enum class FieldIcon { account, lock, email, eyeOpen, eyeClosed };
QIcon fieldIcon(FieldIcon which, const QColor& color);

struct DialogTextFieldSpec {
  QString title;
  std::optional<QString> hintText;
  bool obscureText = false;
  std::optional<QString> errorText;
  std::optional<QString> helperText;
  std::optional<FieldIcon> prefixIcon;
  std::optional<int> maxLength;
};

class DialogTextField : public QWidget {
  Q_OBJECT
 public:
  explicit DialogTextField(DialogTextFieldSpec spec, QWidget* parent = nullptr);
  QLineEdit* edit() const { return edit_; }
  QString text() const { return edit_->text(); }
  // Shown under the field, also while it is empty; none hides it.
  void setErrorText(const std::optional<QString>& text);
  std::optional<QString> errorText() const { return error_; }
  void setObscureText(bool on);
  // A button at the end of the field.
  QAction* addSuffixAction(const QIcon& icon);

 private:
  QLineEdit* edit_;
  QLabel* errorLabel_;
  std::optional<QString> error_;
};

// "Password" and "Enter your password" unless told otherwise; the eye shows the text.
class PasswordWidget : public QWidget {
  Q_OBJECT
 public:
  PasswordWidget(const TranslateFn& tr, bool autoFocus, QWidget* parent = nullptr,
                 const QString& title = QStringLiteral("Password"),
                 const QString& hintText = QStringLiteral("Enter your password"));
  DialogTextField* field() const { return field_; }
  QLineEdit* edit() const { return field_->edit(); }
  bool visibleText() const { return visible_; }
  void toggleVisible();

 private:
  DialogTextField* field_;
  QAction* eye_;
  bool visible_ = false;
  QTimer focusTimer_;
};

// A code field: the owner hears every change of the trimmed text; the field keeps its own
// error line unless the owner gives one.
class DialogVerificationCodeField : public QWidget {
  Q_OBJECT
 public:
  using Changed = std::function<void(DialogVerificationCodeField& field)>;
  DialogVerificationCodeField(DialogTextFieldSpec spec, Changed onChanged, QWidget* parent = nullptr);
  QLineEdit* edit() const { return field_->edit(); }
  QString text() const { return field_->edit()->text(); }
  // The field's own error (the owner's fixed one wins).
  void setOwnError(const std::optional<QString>& text);
  std::optional<QString> ownError() const { return ownError_; }
  void setOwnerError(const std::optional<QString>& text);
  DialogTextField* field() const { return field_; }

 private:
  void show_();
  DialogTextField* field_;
  Changed onChanged_;
  std::optional<QString> ownError_, ownerError_;
  QString lastSeen_;
  QTimer focusTimer_;
};

// Six digits; digits only can be typed. `readyCallback` runs when six digits stand.
class Dialog2FaField : public DialogVerificationCodeField {
  Q_OBJECT
 public:
  Dialog2FaField(const TranslateFn& tr, std::function<void()> onChanged, std::function<void()> readyCallback = {},
                 const std::optional<QString>& title = std::nullopt, QWidget* parent = nullptr);
  static bool isAllDigits(const QString& text);
  bool isReady() const { return text().size() == 6 && isAllDigits(text()); }
};

// Six characters of any kind.
class DialogEmailCodeField : public DialogVerificationCodeField {
  Q_OBJECT
 public:
  DialogEmailCodeField(const TranslateFn& tr, std::function<void()> onChanged, std::function<void()> readyCallback,
                       QWidget* parent = nullptr);
  bool isReady() const { return text().size() == 6; }
};

}  // namespace kestrune
