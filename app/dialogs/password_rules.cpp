/*
 * Checks passwords and IDs against lists of rules, estimates how strong a password is, and shows
 * both while the user types. RuleChips and PasswordStrengthIndicator each observe a text owned
 * elsewhere: they refresh once when built and again on its changed signal, so the observed text
 * has to outlive their use of it. The rule lists serve the chips and failedRuleNames alike, and
 * their order is the order shown.
 */
#include "dialogs/password_rules.h"

#include <zxcvbn.h>

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

#include "common/dialog_widgets.h"
#include "dialogs/flow_layout.h"

namespace kestrune {

namespace {

// Without a translator the key itself is the text.
QString t(const TranslateFn& tr, const QString& key) { return tr ? tr(key) : key; }

// Code point by code point: a letter outside the Basic Multilingual Plane is one character.
template <class Test>
bool anyCodePoint(const QString& text, Test test) {
  // U+10400, a capital letter, is two surrogates in UTF-16, and neither has a case of its own;
  // read as one code point it counts as uppercase.
  for (char32_t c : QStringView(text).toUcs4())
    if (test(c)) return true;
  // Empty text ends here, so it fails both letter rules.
  return false;
}

// Equal to its own case and not to the other: letters of scripts without case count for neither.
bool isLower(char32_t c) { return QChar::toLower(c) == c && QChar::toUpper(c) != c; }
// "A" passes, as its lowercase differs. "7" maps to itself both ways and fails, and so does a
// titlecase letter, which differs from both of its forms.
bool isUpper(char32_t c) { return QChar::toUpper(c) == c && QChar::toLower(c) != c; }

const QColor kGrey(0xBD, 0xBD, 0xBD), kYellow(0xFF, 0xC1, 0x07), kBlue(0x21, 0x96, 0xF3), kGreen(0x4C, 0xAF, 0x50);

// Three bars side by side. It does not watch its colours, so whoever changes them must call
// update().
class StrengthBars : public QWidget {
 public:
  explicit StrengthBars(QWidget* parent) : QWidget(parent) {
    setFixedHeight(8);
    setMinimumWidth(120);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }
  // Must hold three entries, as painting reads indexes 0 to 2.
  QList<QColor> colors{kGrey, kGrey, kGrey};

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal gap = 4;
    // Two gaps are taken off before dividing: at a width of 128 the bars are 40 wide and start at
    // 0, 44 and 88.
    const qreal w = (width() - 2 * gap) / 3.0;
    for (int i = 0; i < 3; ++i) {
      QPainterPath path;
      path.addRoundedRect(QRectF(i * (w + gap), 0, w, height()), 2, 2);
      p.fillPath(path, colors[i]);
    }
  }
};

}  // namespace

QString LowercaseValidationRule::name(const TranslateFn& tr) const { return t(tr, QStringLiteral("lowercase")); }
bool LowercaseValidationRule::validate(const QString& text) const { return anyCodePoint(text, isLower); }

QString UppercaseValidationRule::name(const TranslateFn& tr) const { return t(tr, QStringLiteral("uppercase")); }
bool UppercaseValidationRule::validate(const QString& text) const { return anyCodePoint(text, isUpper); }

QString DigitValidationRule::name(const TranslateFn& tr) const { return t(tr, QStringLiteral("digit")); }
bool DigitValidationRule::validate(const QString& text) const {
  // ASCII digits only: other scripts' digits do not count.
  for (QChar c : text)
    if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) return true;
  return false;
}

// The number is part of the key: a minimum of 8 looks up "length>=8", so another minimum needs a
// translation of its own.
QString MinCharactersValidationRule::name(const TranslateFn& tr) const {
  return t(tr, QStringLiteral("length>=") + QString::number(min_));
}

// Here the numbers go in after translation, so one entry serves every range, and a translation has
// to keep both placeholders.
QString LengthRangeValidationRule::name(const TranslateFn& tr) const {
  return t(tr, QStringLiteral("length %min% to %max%"))
      .replace(QStringLiteral("%min%"), QString::number(min_))
      .replace(QStringLiteral("%max%"), QString::number(max_));
}

// The pattern gets no options. With Unicode properties switched on, "\w" would also match letters
// of other scripts, and changeIdRules relies on it not doing so.
RegexValidationRule::RegexValidationRule(QString nameKey, const QString& pattern)
    : nameKey_(std::move(nameKey)), re_(pattern) {}

QString RegexValidationRule::name(const TranslateFn& tr) const { return t(tr, nameKey_); }

// Empty text fails even where the pattern would accept it, as "^[\w-]*$" does.
bool RegexValidationRule::validate(const QString& text) const {
  return !text.isEmpty() && re_.match(text).hasMatch();
}

RuleList permanentPasswordRules() {
  return {std::make_shared<DigitValidationRule>(), std::make_shared<UppercaseValidationRule>(),
          std::make_shared<LowercaseValidationRule>(), std::make_shared<MinCharactersValidationRule>(8)};
}

// "1abcdef" fails the first rule, and "ab cd1" the last because of its blank.
RuleList changeIdRules() {
  // "\w" of the ID is ASCII: letters, digits and "_".
  return {std::make_shared<RegexValidationRule>(QStringLiteral("starts with a letter"), QStringLiteral("^[a-zA-Z]")),
          std::make_shared<LengthRangeValidationRule>(6, 16),
          std::make_shared<RegexValidationRule>(QStringLiteral("allowed characters"), QStringLiteral("^[\\w-]*$"))};
}

// An empty result means the text passes. Names keep the order of the rules: for "abc" the
// permanent password rules give the digit before the uppercase letter.
QStringList failedRuleNames(const RuleList& rules, const QString& text, const TranslateFn& tr) {
  QStringList names;
  for (const auto& r : rules)
    if (!r->validate(text)) names << r->name(tr);
  return names;
}

RuleChips::RuleChips(RuleList rules, Obs<QString>& text, const TranslateFn& tr, QWidget* parent)
    : QWidget(parent), rules_(std::move(rules)), text_(text) {
  setObjectName(QStringLiteral("krRuleChips"));
  auto* flow = new FlowLayout(this, 0, 8, 6);
  for (const auto& r : rules_) {
    auto* chip = textLabel(r->name(tr), 12, this);
    chip->setObjectName(QStringLiteral("krRuleChip"));
    chip->setContentsMargins(8, 3, 8, 3);
    flow->addWidget(chip);
    // chips_[i] belongs to rules_[i]; refresh() depends on the two lists staying in step.
    chips_ << chip;
  }
  connect(&text_, &ObservableBase::changed, this, &RuleChips::refresh);
  refresh();
}

void RuleChips::refresh() {
  const QString text = text_.get();
  for (int i = 0; i < chips_.size(); ++i) {
    const bool ok = rules_[i]->validate(text);
    // A new style sheet polishes the chip again: only when its state turns.
    const QVariant was = chips_[i]->property("krPasses");
    // A property never set is invalid, so the first pass styles every chip whatever its state.
    if (was.isValid() && was.toBool() == ok) continue;
    chips_[i]->setProperty("krPasses", ok);
    chips_[i]->setStyleSheet(ok ? QStringLiteral("color:#0A9471; background:#D0F7ED; border-radius:10px;")
                                : QStringLiteral("color:#C6569D; background:#F7CDE8; border-radius:10px;"));
  }
}

// Gives 0 to 1. An estimate of 32 bits gives 0.5, and one of 80 bits is capped at 1.
double passwordStrength(const QString& password) {
  if (password.isEmpty()) return 0;
  const QByteArray utf8 = password.toUtf8();
  // The estimate in bits of guessing work: 64 bits and more count as fully strong, so that
  // strong starts near 43 bits (eight random characters of every kind) and weak ends near
  // 21 (a dictionary word with a digit).
  const double bits = ZxcvbnMatch(utf8.constData(), nullptr, nullptr);
  return qBound(0.0, bits / 64.0, 1.0);
}

// Emptiness is judged by the text and not by the score, so a typed password scoring 0 is weak
// rather than empty. The limits belong to the upper level: 0.33 is already medium and 0.67 strong.
PasswordStrengthLevel strengthLevel(const QString& password, double score) {
  if (password.isEmpty()) return PasswordStrengthLevel::empty;
  if (score < 0.33) return PasswordStrengthLevel::weak;
  if (score < 0.67) return PasswordStrengthLevel::medium;
  return PasswordStrengthLevel::strong;
}

PasswordStrengthIndicator::PasswordStrengthIndicator(Obs<QString>& password, const TranslateFn& tr, QWidget* parent,
                                                     Estimator estimator)
    : QWidget(parent), password_(password), tr_(tr), estimator_(estimator) {
  setObjectName(QStringLiteral("krPasswordStrength"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  bars_ = new StrengthBars(this);
  row->addWidget(bars_, 1);
  label_ = textLabel(QString(), 12, this);
  label_->setObjectName(QStringLiteral("krStrengthLabel"));
  label_->setContentsMargins(8, 0, 0, 0);
  row->addWidget(label_);
  // The row keeps its height whether the label shows or not.
  label_->setText(QStringLiteral("Medium"));
  // Measured while the label still holds the sample word, so this has to come before refresh()
  // replaces it.
  setMinimumHeight(label_->sizeHint().height());
  connect(&password_, &ObservableBase::changed, this, &PasswordStrengthIndicator::refresh);
  refresh();
}

// The cast holds because the constructor only ever puts a StrengthBars there.
QList<QColor> PasswordStrengthIndicator::barColors() const { return static_cast<StrengthBars*>(bars_)->colors; }

void PasswordStrengthIndicator::refresh() {
  const QString text = password_.get();
  // The estimator is not called for empty text.
  level_ = strengthLevel(text, text.isEmpty() ? 0 : estimator_(text));
  auto* bars = static_cast<StrengthBars*>(bars_);
  switch (level_) {
    case PasswordStrengthLevel::empty:
      bars->colors = {kGrey, kGrey, kGrey};
      break;
    case PasswordStrengthLevel::weak:
      bars->colors = {kYellow, kGrey, kGrey};
      break;
    case PasswordStrengthLevel::medium:
      bars->colors = {kBlue, kBlue, kGrey};
      break;
    case PasswordStrengthLevel::strong:
      bars->colors = {kGreen, kGreen, kGreen};
      break;
  }
  // Indexed by the level's number, so the order has to match the enum. The empty entry is what
  // hides the label.
  static const char* const kLabels[] = {"", "Weak", "Medium", "Strong"};
  const QString key = QString::fromLatin1(kLabels[int(level_)]);
  label_->setText(key.isEmpty() ? QString() : t(tr_, key));
  // No label, no gap.
  label_->setVisible(!key.isEmpty());
  bars->update();
}

}  // namespace kestrune
