// The rules a new password or ID must meet, each with the label its chip shows, and the
// strength bar of a password being typed.
#pragma once
#include <QLabel>
#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QWidget>
#include <memory>

#include "common/env.h"
#include "runtime/observable.h"

namespace kestrune {

class ValidationRule {
 public:
  virtual ~ValidationRule() = default;
  // The translated label, looked up again on each call.
  virtual QString name(const TranslateFn& tr) const = 0;
  virtual bool validate(const QString& text) const = 0;
};

using RuleList = QList<std::shared_ptr<const ValidationRule>>;

class LowercaseValidationRule : public ValidationRule {
 public:
  QString name(const TranslateFn& tr) const override;
  bool validate(const QString& text) const override;
};

class UppercaseValidationRule : public ValidationRule {
 public:
  QString name(const TranslateFn& tr) const override;
  bool validate(const QString& text) const override;
};

class DigitValidationRule : public ValidationRule {
 public:
  QString name(const TranslateFn& tr) const override;
  bool validate(const QString& text) const override;
};

class MinCharactersValidationRule : public ValidationRule {
 public:
  explicit MinCharactersValidationRule(int min) : min_(min) {}
  QString name(const TranslateFn& tr) const override;
  bool validate(const QString& text) const override { return text.size() >= min_; }

 private:
  int min_;
};

class LengthRangeValidationRule : public ValidationRule {
 public:
  LengthRangeValidationRule(int min, int max) : min_(min), max_(max) {}
  QString name(const TranslateFn& tr) const override;
  bool validate(const QString& text) const override { return text.size() >= min_ && text.size() <= max_; }

 private:
  int min_, max_;
};

// Passes a non-empty text in which the expression matches somewhere (the expressions
// anchor themselves).
class RegexValidationRule : public ValidationRule {
 public:
  RegexValidationRule(QString nameKey, const QString& pattern);
  QString name(const TranslateFn& tr) const override;
  bool validate(const QString& text) const override;

 private:
  QString nameKey_;
  QRegularExpression re_;
};

// Digit, upper case, lower case, at least 8: the permanent password's rules, in order.
RuleList permanentPasswordRules();
// Starts with a letter, 6 to 16 long, letters, digits, "_" and "-" only: a new ID's rules.
RuleList changeIdRules();
// The names of the rules the text fails, in rule order.
QStringList failedRuleNames(const RuleList& rules, const QString& text, const TranslateFn& tr);

// One chip per rule, green while the observed text meets it and pink while not; follows
// the text as it changes.
class RuleChips : public QWidget {
  Q_OBJECT
 public:
  RuleChips(RuleList rules, Obs<QString>& text, const TranslateFn& tr, QWidget* parent = nullptr);
  // The chip of each rule, in rule order (for tests and screenshots).
  QList<QLabel*> chips() const { return chips_; }
  static bool chipPasses(const QLabel* chip) { return chip->property("krPasses").toBool(); }

 private:
  void refresh();
  RuleList rules_;
  Obs<QString>& text_;
  QList<QLabel*> chips_;
};

// A score from 0 (weakest) to 1 (strongest).
double passwordStrength(const QString& password);

enum class PasswordStrengthLevel { empty, weak, medium, strong };
// Empty text: empty; below 0.33 weak; below 0.67 medium; else strong.
PasswordStrengthLevel strengthLevel(const QString& password, double score);

// Three bars and the level's label, redrawn whenever the observed password changes.
class PasswordStrengthIndicator : public QWidget {
  Q_OBJECT
 public:
  using Estimator = double (*)(const QString&);
  PasswordStrengthIndicator(Obs<QString>& password, const TranslateFn& tr, QWidget* parent = nullptr,
                            Estimator estimator = &passwordStrength);
  PasswordStrengthLevel level() const { return level_; }
  QLabel* label() const { return label_; }
  // The colour each bar is painted in.
  QList<QColor> barColors() const;

 private:
  void refresh();
  Obs<QString>& password_;
  TranslateFn tr_;
  Estimator estimator_;
  PasswordStrengthLevel level_ = PasswordStrengthLevel::empty;
  QWidget* bars_;
  QLabel* label_;
};

}  // namespace kestrune
