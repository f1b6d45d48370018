/*
 * Builds the input fields the dialogs share, in layers: a titled line edit with an error line,
 * wrapped by the password field and by the code field, which the two-factor and e-mail fields
 * specialise through the callback they hand to their base. A keystroke goes from the edit through
 * the code field's trimming check into that callback, which tells the owner, then updates the
 * field's own error or reports a full code. Errors end in the base field, which has the enclosing
 * dialog laid out again when the line appears or goes.
 */
#include "dialogs/dialog_fields.h"

#include <QAction>
#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QValidator>
#include <QVBoxLayout>

#include "common/dialog_widgets.h"

namespace kestrune {

// Climbs the parent chain from `w` and drops the cached layout sizes on the way, since a stale
// size at one level would hide the change from those above. With no CustomAlertDialog above `w`,
// the climb ends at the top and posts nothing.
void relayoutDialogOf(QWidget* w) {
  for (; w; w = w->parentWidget()) {
    if (w->layout()) w->layout()->invalidate();
    w->updateGeometry();
    if (qobject_cast<CustomAlertDialog*>(w)) {
      // The dialog's mask places it again on a layout request.
      if (w->parentWidget()) QCoreApplication::postEvent(w->parentWidget(), new QEvent(QEvent::LayoutRequest));
      return;
    }
  }
}

// Draws on an 18 by 18 grid held in 36 by 36 pixels: the ratio of 2 keeps the coordinates logical
// and the lines sharp on dense screens.
QIcon fieldIcon(FieldIcon which, const QColor& color) {
  const qreal dpr = 2;
  QPixmap pm(QSize(18, 18) * dpr);
  pm.setDevicePixelRatio(dpr);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(color, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  switch (which) {
    case FieldIcon::account:
      p.drawEllipse(QRectF(6, 2.5, 6, 6));
      // Angles count in sixteenths of a degree from three o'clock, so 0 to 180 * 16 is the upper
      // half. The box reaches down to y = 20, but the drawn half stays between 10 and 15.
      p.drawArc(QRectF(3, 10, 12, 10), 0, 180 * 16);
      break;
    case FieldIcon::lock:
      p.drawRoundedRect(QRectF(3.5, 8, 11, 8), 1.5, 1.5);
      p.drawArc(QRectF(5.5, 2.5, 7, 10), 0, 180 * 16);
      break;
    case FieldIcon::email:
      p.drawRoundedRect(QRectF(2.5, 4.5, 13, 9), 1.5, 1.5);
      p.drawPolyline(QPolygonF({QPointF(3, 5.5), QPointF(9, 10), QPointF(15, 5.5)}));
      break;
    case FieldIcon::eyeOpen:
    case FieldIcon::eyeClosed: {
      QPainterPath eye;
      eye.moveTo(2, 9);
      eye.quadTo(9, 1.5, 16, 9);
      eye.quadTo(9, 16.5, 2, 9);
      p.drawPath(eye);
      p.drawEllipse(QPointF(9, 9), 2.2, 2.2);
      if (which == FieldIcon::eyeClosed) p.drawLine(QPointF(3.5, 15), QPointF(14.5, 3));
      break;
    }
  }
  p.end();
  return QIcon(pm);
}

// An absent title or helper gets no widget and so leaves no gap. The error label is made in any
// case, and before setErrorText, which uses it.
DialogTextField::DialogTextField(DialogTextFieldSpec spec, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("krDialogTextField"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 4, 0, 4);
  layout->setSpacing(4);
  if (!spec.title.isEmpty()) {
    auto* title = textLabel(spec.title, 13, this);
    title->setObjectName(QStringLiteral("krFieldTitle"));
    layout->addWidget(title);
  }
  edit_ = new QLineEdit(this);
  edit_->setMinimumHeight(32);
  if (spec.hintText) edit_->setPlaceholderText(*spec.hintText);
  if (spec.maxLength) edit_->setMaxLength(*spec.maxLength);
  if (spec.prefixIcon) edit_->addAction(fieldIcon(*spec.prefixIcon, palette().color(QPalette::Text)), QLineEdit::LeadingPosition);
  setObscureText(spec.obscureText);
  layout->addWidget(edit_);
  if (spec.helperText) {
    auto* helper = textLabel(*spec.helperText, 12, this);
    helper->setObjectName(QStringLiteral("krFieldHelper"));
    helper->setWordWrap(true);
    layout->addWidget(helper);
  }
  errorLabel_ = textLabel(QString(), 12, this);
  errorLabel_->setObjectName(QStringLiteral("krFieldError"));
  errorLabel_->setStyleSheet(QStringLiteral("color:#F44336; margin-left:12px; margin-top:4px;"));
  errorLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  errorLabel_->setWordWrap(true);
  layout->addWidget(errorLabel_);
  setErrorText(spec.errorText);
  setFocusProxy(edit_);
}

void DialogTextField::setErrorText(const std::optional<QString>& text) {
  error_ = text;
  errorLabel_->setText(text.value_or(QString()));
  // Read before setVisible, or the comparison below would never see a change. isVisibleTo asks
  // about the label within this field, so it also works before the dialog is on screen.
  const bool shown = errorLabel_->isVisibleTo(this);
  errorLabel_->setVisible(text.has_value());
  if (shown != text.has_value()) relayoutDialogOf(this);
}

void DialogTextField::setObscureText(bool on) { edit_->setEchoMode(on ? QLineEdit::Password : QLineEdit::Normal); }

QAction* DialogTextField::addSuffixAction(const QIcon& icon) { return edit_->addAction(icon, QLineEdit::TrailingPosition); }

// Starts hidden in three places that must agree: `visible_`, the echo mode and the closed eye.
// Without a translator the keys themselves are shown.
PasswordWidget::PasswordWidget(const TranslateFn& tr, bool autoFocus, QWidget* parent, const QString& title,
                               const QString& hintText)
    : QWidget(parent) {
  auto t = [&tr](const QString& k) { return tr ? tr(k) : k; };
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  DialogTextFieldSpec spec;
  spec.title = t(title);
  spec.hintText = t(hintText);
  spec.obscureText = true;
  spec.prefixIcon = FieldIcon::lock;
  field_ = new DialogTextField(spec, this);
  field_->edit()->setObjectName(QStringLiteral("krPasswordEdit"));
  layout->addWidget(field_);
  eye_ = field_->addSuffixAction(fieldIcon(FieldIcon::eyeClosed, palette().color(QPalette::Text)));
  eye_->setObjectName(QStringLiteral("krPasswordEye"));
  connect(eye_, &QAction::triggered, this, &PasswordWidget::toggleVisible);
  setFocusProxy(field_);
  // The timer is a member and ends with the widget, so a dialog closed within the 50 ms gets no
  // late focus call.
  if (autoFocus) {
    focusTimer_.setSingleShot(true);
    connect(&focusTimer_, &QTimer::timeout, this, [this] { field_->edit()->setFocus(); });
    focusTimer_.start(50);
  }
}

void PasswordWidget::toggleVisible() {
  visible_ = !visible_;
  field_->setObscureText(!visible_);
  eye_->setIcon(fieldIcon(visible_ ? FieldIcon::eyeOpen : FieldIcon::eyeClosed, palette().color(QPalette::Text)));
}

DialogVerificationCodeField::DialogVerificationCodeField(DialogTextFieldSpec spec, Changed onChanged, QWidget* parent)
    : QWidget(parent), onChanged_(std::move(onChanged)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  ownerError_ = spec.errorText;
  field_ = new DialogTextField(spec, this);
  field_->edit()->setObjectName(QStringLiteral("krCodeEdit"));
  layout->addWidget(field_);
  setFocusProxy(field_);
  connect(field_->edit(), &QLineEdit::textChanged, this, [this](const QString& text) {
    const QString trimmed = text.trimmed();
    // A blank after a finished code changes the raw text only: "123456" followed by "123456 " does
    // not call the owner again.
    if (trimmed == lastSeen_) return;
    // Stored before the callback, so that a callback which edits the text is compared with the
    // newest value.
    lastSeen_ = trimmed;
    if (onChanged_) onChanged_(*this);
  });
  focusTimer_.setSingleShot(true);
  connect(&focusTimer_, &QTimer::timeout, this, [this] { field_->edit()->setFocus(); });
  focusTimer_.start(50);
}

// The field's own error stays stored while the owner's covers it, and comes back once the owner's
// is cleared.
void DialogVerificationCodeField::show_() { field_->setErrorText(ownerError_ ? ownerError_ : ownError_); }

void DialogVerificationCodeField::setOwnError(const std::optional<QString>& text) {
  ownError_ = text;
  show_();
}

void DialogVerificationCodeField::setOwnerError(const std::optional<QString>& text) {
  ownerError_ = text;
  show_();
}

namespace {
QString tr_(const TranslateFn& tr, const QString& k) { return tr ? tr(k) : k; }

// Lets only digits through: what is typed or pasted keeps its digits ("123 456" gives
// "123456") instead of being refused whole.
class DigitsFilter : public QValidator {
 public:
  using QValidator::QValidator;
  // Rewrites the input in place and accepts the result, even when empty; length is left to the
  // field's callback. The caret moves to the count of kept characters before it: "12a3" with the
  // caret at 3 becomes "123" with the caret at 2.
  State validate(QString& input, int& pos) const override {
    QString kept;
    int caret = 0;
    for (int i = 0; i < input.size(); ++i) {
      // isDigit() is also true for digits of other scripts; the second test leaves only 0 to 9.
      if (!input[i].isDigit() || input[i] > QLatin1Char('9')) continue;
      kept += input[i];
      if (i < pos) ++caret;
    }
    input = kept;
    pos = caret;
    return Acceptable;
  }
};
}  // namespace

// True for empty text as well, so the length needs its own check.
bool Dialog2FaField::isAllDigits(const QString& text) {
  for (QChar c : text)
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
  return true;
}

Dialog2FaField::Dialog2FaField(const TranslateFn& tr, std::function<void()> onChanged,
                               std::function<void()> readyCallback, const std::optional<QString>& title,
                               QWidget* parent)
    : DialogVerificationCodeField(
          DialogTextFieldSpec{title ? *title : tr_(tr, QStringLiteral("2FA code")), {}, false, {}, {}, {}, {}},
          [onChanged, readyCallback, message = tr_(tr, QStringLiteral("2FA code must be 6 digits."))](
              DialogVerificationCodeField& f) {
            if (onChanged) onChanged();
            const QString text = f.text();
            // A seventh digit brings the message; deleting it clears the message and runs
            // readyCallback. A short code shows no error, as it may still be being typed.
            if (text.size() > 6) {
              f.setOwnError(message);
            } else if (isAllDigits(text)) {
              // Six or fewer digits: a "must be 6 digits" line from a longer text is stale.
              if (f.ownError()) f.setOwnError(std::nullopt);
              if (text.size() == 6 && readyCallback) readyCallback();
            } else {
              f.setOwnError(message);
            }
          },
          parent) {
  // The edit is the validator's parent and deletes it. The input hint only suggests a keyboard;
  // the filter does the enforcing.
  edit()->setValidator(new DigitsFilter(edit()));
  edit()->setInputMethodHints(Qt::ImhDigitsOnly);
}

// Sets no validator, so letters count too: "ab12cd" runs readyCallback. The spec is filled by
// position, so a member added in the middle of DialogTextFieldSpec would shift these values.
DialogEmailCodeField::DialogEmailCodeField(const TranslateFn& tr, std::function<void()> onChanged,
                                           std::function<void()> readyCallback, QWidget* parent)
    : DialogVerificationCodeField(
          DialogTextFieldSpec{tr_(tr, QStringLiteral("Verification code")), {}, false, {},
                              tr_(tr, QStringLiteral("verification_tip")), {}, {}},
          [onChanged, readyCallback, message = tr_(tr, QStringLiteral("Email verification code must be 6 characters."))](
              DialogVerificationCodeField& f) {
            if (onChanged) onChanged();
            const qsizetype n = f.text().size();
            if (n > 6)
              f.setOwnError(message);
            else if (n == 6) {
              if (readyCallback) readyCallback();
            } else if (f.ownError()) {
              f.setOwnError(std::nullopt);
            }
          },
          parent) {}

}  // namespace kestrune
