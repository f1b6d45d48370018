/*
 * Maps locale names to the program's supported list, loads the toolkit's own texts for the chosen
 * one, translates messages, and groups the digits of IDs as they are typed or set. The toolkit
 * translator lives in the instance's registry, so a later call can see which locale is loaded and
 * replace it. For IDs, the controller hands each user edit to the formatter, which regroups the
 * text through formatID and works out the caret. Reading an ID back removes the spaces again.
 */
#include "common/translate.h"

#include <QCoreApplication>
#include <QDebug>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QRegularExpression>
#include <QLocale>
#include <QTranslator>
#include <QWidget>
#include <algorithm>
#include <memory>

#include "instance/app_instance.h"
#include "instance/platform_ffi.h"

namespace kestrune {

const QStringList& supportedLocales() {
  // Order matters: supportedLocaleFor falls back to the first entry of a language, so "zh_HK"
  // becomes "zh_CN".
  static const QStringList kLocales = {
      "en_US", "zh_CN", "zh_TW", "zh_SG", "fr", "de", "it", "ja", "cs", "pl", "ko", "hu", "pt", "ru", "sk",
      "id",    "da",    "eo",    "tr",    "kz", "es", "nl", "nb", "et", "eu", "bg", "be", "vn", "uk", "fa",
      "ca",    "el",    "sv",    "sq",    "sr", "th", "sl", "ro", "lt", "lv", "ar", "he", "hr"};
  return kLocales;
}

QString supportedLocaleFor(const QString& lang) {
  QString name = lang.trimmed();
  // Cuts an encoding or modifier, so "de_DE.UTF-8" becomes "de_DE"; without one indexOf gives -1,
  // and left(-1) keeps the whole name.
  name = name.left(name.indexOf(QRegularExpression(QStringLiteral("[.@]"))));
  name.replace(QLatin1Char('-'), QLatin1Char('_'));
  const QString language = name.section(QLatin1Char('_'), 0, 0).toLower();
  // The full name is tried before the language alone, otherwise "zh-TW" would end at "zh_CN".
  for (const QString& l : supportedLocales())
    if (l.compare(name, Qt::CaseInsensitive) == 0) return l;
  // The platform's names of the languages the system writes its own way.
  static const QList<QPair<QString, QString>> kAliases = {{"kk", "kz"}, {"vi", "vn"}, {"no", "nb"}, {"nn", "nb"}};
  QString wanted = language;
  for (const auto& [platform, system] : kAliases)
    if (language == platform) wanted = system;
  for (const QString& l : supportedLocales())
    if (l.section(QLatin1Char('_'), 0, 0) == wanted) return l;
  return QStringLiteral("en_US");
}

namespace {

// The instance's toolkit translator and the locale it was loaded for.
struct ToolkitTranslations {
  QString locale;
  std::unique_ptr<QTranslator> translator;
};

// The toolkit's name of a supported locale.
QLocale toolkitLocale(const QString& supported) {
  // QLocale knows these languages by their ISO codes, not by the names in the supported list.
  if (supported == QLatin1String("kz")) return QLocale(QStringLiteral("kk"));
  if (supported == QLatin1String("vn")) return QLocale(QStringLiteral("vi"));
  if (supported == QLatin1String("zh_SG")) return QLocale(QStringLiteral("zh_CN"));
  return QLocale(supported);
}

}  // namespace

QString loadToolkitTranslations(AppInstance& app) {
  QString choice;
  try {
    choice = app.platformFFI().bind().mainGetLocalOption(QStringLiteral("lang"));
  } catch (const std::exception&) {
    // Without a core the platform's locale decides.
  }
  if (choice.isEmpty() || choice == QLatin1String("default")) choice = app.localeName();
  const QString locale = supportedLocaleFor(choice);
  auto state = app.registry().tryFind<ToolkitTranslations>();
  if (!state) state = app.registry().put(std::make_shared<ToolkitTranslations>(), true);
  if (state->locale == locale) return locale;
  // Recorded before loading, so a locale whose load fails is not tried again until another one is
  // chosen.
  state->locale = locale;
  const QLocale qt = toolkitLocale(locale);
  if (QWidget* shell = app.shell()) shell->setLocale(qt);
  // English is the toolkit's own language; another one replaces the earlier translator.
  std::unique_ptr<QTranslator> translator;
  if (qt.language() != QLocale::English) {
    translator = std::make_unique<QTranslator>();
    if (!translator->load(qt, QStringLiteral("qt"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
      qInfo().noquote() << QStringLiteral("No toolkit texts for ") + locale;
      // With nothing to install, the earlier translator is still dropped below and the toolkit
      // shows its English texts.
      translator.reset();
    } else {
      QCoreApplication::installTranslator(translator.get());
    }
  }
  state->translator = std::move(translator);  // the old one leaves the application with it
  return locale;
}

QString translate(AppInstance& app, const QString& name) {
  static const QString kSep = QStringLiteral(": ");
  // A compound failure message is translated piece by piece and joined again. The pieces no longer
  // contain the separator, so the recursion goes one level deep.
  if (name.startsWith(QLatin1String("Failed to")) && name.contains(kSep)) {
    QStringList pieces = name.split(kSep);
    for (QString& p : pieces) p = translate(app, p);
    return pieces.join(kSep);
  }
  try {
    return app.platformFFI().translate(name, app.localeName());
  } catch (const std::exception&) {
    // When the lookup throws, the caller gets the untranslated name.
    return name;
  }
}

QString trimID(const QString& id) {
  // Removes inner spaces too, which undoes the grouping of formatID.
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
  // Only the range is left to check: 9223372036854775807 passes, one more overflows and fails.
  bool ok = false;
  t.toLongLong(&ok, 10);
  return ok;
}
}  // namespace

QString formatID(const QString& id) {
  QString t = trimID(id);
  QString suffix;
  // The suffix is two visible characters, a backslash or slash and the letter r, not a carriage
  // return. It is set aside so that the rest can pass as a number.
  if (t.endsWith(QLatin1String("\\r")) || t.endsWith(QLatin1String("/r"))) {
    suffix = t.right(2);
    t.chop(2);
  }
  // Text that is not a number comes back exactly as given, its spaces included.
  if (!parsesAsInt64(t)) return id;
  if (t.size() < 4) return t + suffix;
  // The first group takes the remainder so that the later ones have three digits: "1234567" has 7
  // % 3 = 1 and gives "1 234 567".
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
  // With the text unchanged, the new selection is passed on as it is.
  if (newValue.text == oldValue.text) return newValue;
  QString formatted = formatID(newValue.text);
  // Keeps the caret's distance from the end of the text. "1923 456" with the caret at 2 becomes "1
  // 923 456", one longer, so the caret goes to 3, still after the 9.
  int caret = newValue.selectionExtent + int(formatted.size()) - int(newValue.text.size());
  // Deleting the 1 of "1 234" leaves " 234" with the caret at 0; the result "234" is one shorter,
  // which would put it at -1.
  caret = std::clamp(caret, 0, int(formatted.size()));
  TextEditingValue v = newValue;
  v.text = formatted;
  v.selectionBase = v.selectionExtent = caret;
  return v;
}

TextEditingValue updateTextAndPreserveSelection(const TextEditingValue& current, const QString& text) {
  int start = std::min(current.selectionBase, current.selectionExtent);
  int end = std::max(current.selectionBase, current.selectionExtent);
  // A negative end or a bare caret does not count as a range. A real range is not kept at its old
  // offsets but grows to cover the whole new text.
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
  // Must be read first, since setText clears the selection.
  bool hadRange = edit->hasSelectedText();
  edit->setText(text);
  if (hadRange) edit->selectAll();
}

IDTextEditingController::IDTextEditingController(QLineEdit* edit) : QObject(edit), edit_(edit), last_(edit->text()) {
  // textEdited fires for user edits only, so the setText below does not call this handler again.
  connect(edit_, &QLineEdit::textEdited, this, [this](const QString& text) {
    TextEditingValue before{last_};
    TextEditingValue now{text, edit_->cursorPosition(), edit_->cursorPosition()};
    TextEditingValue v = IDTextInputFormatter::formatEditUpdate(before, now);
    if (v.text != text) {
      edit_->setText(v.text);
      // setText leaves the cursor at the end, so it is put back afterwards.
      edit_->setCursorPosition(v.selectionExtent);
    }
    last_ = v.text;
  });
}

QString IDTextEditingController::id() const { return trimID(edit_->text()); }

void IDTextEditingController::setId(const QString& id) {
  // Set by hand because setText does not emit textEdited; the next edit is compared with this
  // text.
  last_ = formatID(id);
  edit_->setText(last_);
}

}  // namespace kestrune
