/*
 * Compares the field's new length with the last one: shorter sends a backspace, one character more
 * a key, several more a text, and equal length nothing. The field is prefilled with 1024 "1"
 * characters so there is something to delete. openKeyboard refills it, hides it and starts the
 * timer that brings it back.
 */
#include "session/soft_keyboard.h"

#include <array>

namespace kestrune {

namespace {

// Pairs a soft keyboard completes around the caret.
bool isCompletedPair(const QString& s) {
  static const std::array<QString, 9> pairs = {
      QStringLiteral("\"\""), QStringLiteral("()"), QStringLiteral("[]"),
      QStringLiteral("<>"),   QStringLiteral("{}"), QString::fromUtf16(u"\u201D\u201C"),
      QString::fromUtf16(u"\u300A\u300B"), QString::fromUtf16(u"\uFF08\uFF09"), QString::fromUtf16(u"\u3010\u3011")};
  for (const auto& p : pairs)
    if (s == p) return true;
  return false;
}

}  // namespace

SoftKeyboardInput::SoftKeyboardInput(Env env, QObject* parent) : QObject(parent), env_(std::move(env)) {
  keyboardTimer_.setSingleShot(true);
  keyboardTimer_.setInterval(30);
  // Runs twice: after 30 ms the field is shown, after 30 more it is focused.
  connect(&keyboardTimer_, &QTimer::timeout, this, [this] {
    if (resetStep_ == 0) {
      showEdit_ = true;
      resetStep_ = 1;
      keyboardTimer_.start();
    } else if (env_.focusField) {
      env_.focusField();
    }
  });
}

const QString& SoftKeyboardInput::initText() {
  static const QString text(1024, QChar('1'));
  return text;
}

void SoftKeyboardInput::handleSoftKeyboardInput(const QString& text) {
  QString old = lastText_;
  lastText_ = text;
  // The placeholder was replaced, so everything is new: "111" followed by "ab" types "ab" instead
  // of sending a backspace.
  if (!old.isEmpty() && !text.isEmpty() && old.startsWith('1') && !text.startsWith('1')) old.clear();
  if (text.size() == old.size()) return;
  if (text.size() < old.size()) {
    if (env_.inputKey) env_.inputKey("VK_BACK");
    return;
  }
  const QString added = text.mid(old.size());
  if (added.size() == 1) return inputChar(added);
  if (env_.inputString) env_.inputString(added);
  if (!old.isEmpty() && added.size() == 2 && isCompletedPair(added)) openKeyboard();
}

void SoftKeyboardInput::inputChar(const QString& c) {
  const QString name = c == "\n" ? QStringLiteral("VK_RETURN") : c == " " ? QStringLiteral("VK_SPACE") : c;
  if (env_.inputKey) env_.inputKey(name);
}

void SoftKeyboardInput::openKeyboard() {
  // Set before the field, so a change reported by setFieldText compares equal and sends nothing.
  lastText_ = initText();
  if (env_.setFieldText) env_.setFieldText(initText());
  showEdit_ = false;
  resetStep_ = 0;
  keyboardTimer_.start();
}

}  // namespace kestrune
