#include "common/plain_text.h"

#include <QLabel>
#include <QTextDocument>

namespace kestrune {

QLabel* plainLabel(const QString& text, QWidget* parent) {
  auto* l = new QLabel(parent);
  l->setTextFormat(Qt::PlainText);
  l->setText(text);
  return l;
}

QLabel* plainLabel(QWidget* parent) { return plainLabel(QString(), parent); }

QLabel* markupLabel(const QString& html, QWidget* parent) {
  auto* l = new QLabel(parent);
  l->setTextFormat(Qt::RichText);
  l->setText(html);
  return l;
}

QString plainToolTip(const QString& text) {
  // Without '<' or '&' nothing can be read as markup, and the tip looks as it always did.
  if (!text.contains(QLatin1Char('<')) && !text.contains(QLatin1Char('&'))) return text;
  return Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
}

}  // namespace kestrune
