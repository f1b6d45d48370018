// Typing on the peer through a soft keyboard: the field holds a placeholder, and each
// change of its text becomes a backspace, one key, or a text typed at once.
#pragma once
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>

namespace kestrune {

class SoftKeyboardInput : public QObject {
  Q_OBJECT
 public:
  struct Env {
    std::function<void(const QString& name)> inputKey;     // press and release
    std::function<void(const QString& text)> inputString;  // the peer types the text
    std::function<void(const QString& text)> setFieldText;
    std::function<void()> focusField;
  };
  explicit SoftKeyboardInput(Env env, QObject* parent = nullptr);

  static const QString& initText();
  void handleSoftKeyboardInput(const QString& text);
  void inputChar(const QString& c);
  void openKeyboard();
  const QString& lastText() const { return lastText_; }
  bool showEdit() const { return showEdit_; }

 private:
  Env env_;
  QString lastText_;
  bool showEdit_ = true;
  QTimer keyboardTimer_;
  int resetStep_ = 0;
};

}  // namespace kestrune
