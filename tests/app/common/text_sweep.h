// Finding texts a user sees that did not go through translation (the pseudo-locale wraps
// every translated text as "[[...]]").
#pragma once
#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QPair>
#include <QRegularExpression>
#include <QTextDocumentFragment>
#include <QWidget>

inline // Texts a user sees in the window, with where they come from.
QList<QPair<QString, QString>> visibleTexts(QWidget* root) {
  QList<QPair<QString, QString>> out;
  for (QWidget* w : root->findChildren<QWidget*>()) {
    if (!w->isVisibleTo(root)) continue;
    const QString where = QString::fromLatin1(w->metaObject()->className()) + " " + w->objectName();
    if (auto* l = qobject_cast<QLabel*>(w)) {
      const QString t = l->textFormat() == Qt::RichText ? QTextDocumentFragment::fromHtml(l->text()).toPlainText()
                                                         : l->text();
      if (!t.isEmpty()) out.append({where, t});
    } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
      if (!b->text().isEmpty()) out.append({where, b->text()});
    } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
      if (!e->placeholderText().isEmpty()) out.append({where, e->placeholderText()});
    }
  }
  return out;
}

// What is left once the translated parts and the allowed data (the page's peer ID, the
// seconds of a count-down) are taken out must hold no words.
inline bool untranslatedLeft(const QString& text, QString* left) {
  QString rest = text;
  rest.remove(QRegularExpression(QStringLiteral("\\[\\[.*?\\]\\]")));
  rest.remove(QRegularExpression(QStringLiteral("\\(\\d+s\\)")));
  *left = rest;
  return rest.contains(QRegularExpression(QStringLiteral("\\p{L}")));
}

