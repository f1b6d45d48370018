// User-visible texts through the core, and peer IDs grouped for reading.
#pragma once
#include <QObject>
#include <QString>
#include <QStringList>

class QLineEdit;

namespace kestrune {

class AppInstance;

// The text of a key in the user's language. A key "Failed to ...: ..." is translated piece
// by piece between the ": " separators. Without a working core the key itself is shown.
QString translate(AppInstance& app, const QString& name);

// The locales the toolkit's own texts are given in, in this order ("kz" and "vn" are the
// codes as the system writes Kazakh and Vietnamese).
const QStringList& supportedLocales();
// The supported locale of a language choice or a locale name ("de_DE.UTF-8" -> "de",
// "zh-tw" -> "zh_TW", "kk_KZ" -> "kz"); "en_US" when none fits.
QString supportedLocaleFor(const QString& lang);
// The toolkit's own texts (the menus of text fields, standard buttons) in the window's
// chosen language: the "lang" option, else the platform's locale. Loaded into the
// application while the instance lives and replaced when the choice changes; the window
// takes that locale. Gives the supported locale in use.
QString loadToolkitTranslations(AppInstance& app);

// The ID grouped in threes from the right ("123456789" -> "123 456 789"), blanks removed
// first and a trailing relay marker ("/r" or "\r") kept after the last group; anything
// that is not a signed 64-bit integer is returned as given.
QString formatID(const QString& id);
// The ID with every blank removed.
QString trimID(const QString& id);

// The value of a text field: its text, selection (base, extent; -1 when none) and
// composing range (-1 when none).
struct TextEditingValue {
  QString text;
  int selectionBase = -1;
  int selectionExtent = -1;
  int composingStart = -1;
  int composingEnd = -1;
  bool operator==(const TextEditingValue&) const = default;
};

// Formats an ID field as the user types, moving the caret by the change in length (kept
// inside the text).
struct IDTextInputFormatter {
  static TextEditingValue formatEditUpdate(const TextEditingValue& oldValue, const TextEditingValue& newValue);
};

// Replaces the text; a field that had a range selected gets the whole new text selected.
TextEditingValue updateTextAndPreserveSelection(const TextEditingValue& current, const QString& text);
void updateTextAndPreserveSelection(QLineEdit* edit, const QString& text);

// The controller of an ID field: reads the ID without blanks, writes it grouped, and
// formats the field's text on every edit.
class IDTextEditingController : public QObject {
  Q_OBJECT
 public:
  explicit IDTextEditingController(QLineEdit* edit);
  QLineEdit* edit() const { return edit_; }
  QString id() const;
  void setId(const QString& id);

 private:
  QLineEdit* edit_;
  QString last_;
};

}  // namespace kestrune
