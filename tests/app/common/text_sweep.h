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


// Text keys: every key the App hands to translation, and whether the English dictionary
// has a text for it. Phrase keys ("Transfer file") are their own English text; identifier
// keys ("swap-left-right-mouse", "resolution_original_tip") show raw unless the dictionary
// has them.
#include <QAction>
#include <QDirIterator>
#include <QFile>
#include <QMenu>
#include <QSet>
#include <functional>
#include <nlohmann/json.hpp>

// Lower-case words joined by "_" or "-", or any key with an underscore and no blank.
inline bool isIdentifierKey(const QString& key) {
  static const QRegularExpression words(QStringLiteral("^[a-z0-9]+(?:[_-][a-z0-9]+)+$"));
  // Words run together with capitals ("ScrollAuto") are a name, not a phrase.
  static const QRegularExpression joined(QStringLiteral("^[A-Z][a-z]+(?:[A-Z][a-z]+)+$"));
  return words.match(key).hasMatch() || joined.match(key).hasMatch() ||
         (key.contains(QLatin1Char('_')) && !key.contains(QLatin1Char(' ')));
}

// The string literals inside the parentheses that start at `open` (just past "(").
inline QStringList literalsInCall(const QString& text, qsizetype open) {
  QStringList out;
  int depth = 1;
  for (qsizetype i = open; i < text.size() && depth > 0; ++i) {
    const QChar c = text[i];
    if (c == u'(') {
      ++depth;
    } else if (c == u')') {
      --depth;
    } else if (c == u'\'') {
      for (++i; i < text.size() && text[i] != u'\''; ++i)
        if (text[i] == u'\\') ++i;
    } else if (c == u'"') {
      QString lit;
      for (++i; i < text.size() && text[i] != u'"'; ++i) {
        if (text[i] == u'\\' && i + 1 < text.size()) {
          lit += text[i];
          ++i;
        }
        lit += text[i];
      }
      out << lit;
    }
  }
  return out;
}

// The keys written at the translation calls of the sources under `dir` (tr, trKey, translate,
// translate_, translatedKey, with any receiver), and every literal that names a tip or a
// label ("..._tip", "...-tip", "...-label"), which the system only ever shows translated.
inline QStringList sourceTextKeys(const QString& dir) {
  static const QRegularExpression call(QStringLiteral("(?<![\\w])(?:tr|trKey|translate|translate_|translatedKey)\\s*\\("));
  static const QRegularExpression tip(QStringLiteral("\"([a-z0-9_-]+(?:[_-]tip|-label))\""));
  QSet<QString> keys;
  QDirIterator it(dir, {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    QFile f(it.next());
    if (!f.open(QIODevice::ReadOnly)) continue;
    const QString text = QString::fromUtf8(f.readAll());
    for (auto m = call.globalMatch(text); m.hasNext();)
      for (const QString& k : literalsInCall(text, m.next().capturedEnd())) keys.insert(k);
    for (auto m = tip.globalMatch(text); m.hasNext();) keys.insert(m.next().captured(1));
  }
  keys.remove(QString());
  QStringList out(keys.begin(), keys.end());
  out.sort();
  return out;
}

// The keys a run asked the core to translate: the first argument of every "translate" call
// of the stand-in's journal (a JSON array of {"call", "args"}).
inline QStringList journalTextKeys(const QByteArray& journal) {
  QSet<QString> keys;
  const auto j = nlohmann::json::parse(journal.constData(), journal.constData() + journal.size(), nullptr, false);
  if (j.is_array())
    for (const auto& e : j)
      if (e.value("call", "") == "translate" && e.contains("args") && !e["args"].empty() && e["args"][0].is_string())
        keys.insert(QString::fromStdString(e["args"][0].get<std::string>()));
  QStringList out(keys.begin(), keys.end());
  out.sort();
  return out;
}

// The identifier keys that English shows raw: `english` gives a key's English text.
inline QStringList keysWithoutEnglish(const QStringList& keys, const std::function<QString(const QString&)>& english) {
  QStringList out;
  for (const QString& k : keys)
    if (isIdentifierKey(k) && english(k) == k) out << k;
  return out;
}

// The texts of every entry of every menu under `root` (submenus too), with their menu.
inline QList<QPair<QString, QString>> menuTexts(QMenu* menu) {
  QList<QPair<QString, QString>> out;
  for (QAction* a : menu->actions()) {
    if (!a->text().isEmpty()) out.append({menu->objectName(), a->text()});
    if (a->menu()) out.append(menuTexts(a->menu()));
  }
  return out;
}
