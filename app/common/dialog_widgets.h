// The standard dialog frame, the standard dialog button, the count-down button, the
// message-box icon and the busy indicator.
#pragma once
#include <QFrame>
#include <QMargins>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <functional>
#include <optional>

#include "common/env.h"
#include "common/msgbox_rules.h"

class QLabel;
class QVBoxLayout;

namespace kestrune {

struct AlertSpec {
  QWidget* title = nullptr;  // optional
  std::optional<QMargins> titlePadding;
  QWidget* content = nullptr;
  QList<QWidget*> actions;  // the buttons, left to right
  int contentMaxWidth = 500;
  std::function<void()> onSubmit;
  std::function<void()> onCancel;
};

// Title, scrollable content and a row of buttons. Escape runs onCancel; Enter on a focused
// button presses that button, anywhere else (a text field) it runs onSubmit, also after Tab
// moved the focus; Tab moves the focus within the dialog.
class CustomAlertDialog : public QFrame {
  Q_OBJECT
 public:
  explicit CustomAlertDialog(AlertSpec spec, QWidget* parent = nullptr);
  ~CustomAlertDialog() override;
  QWidget* content() const { return content_; }
  const QList<QWidget*>& actions() const { return actions_; }

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  void keyReleaseEvent(QKeyEvent* e) override;
  bool focusNextPrevChild(bool next) override;
  void showEvent(QShowEvent* e) override;
  bool event(QEvent* e) override;

 private:
  QWidget* initialFocus();
  void placeShadow();
  // The drop shadow, a sibling under the frame: drawn once per size, so typing into the
  // dialog repaints only what changed.
  QPointer<QWidget> shadow_;
  std::function<void()> onSubmit_, onCancel_;
  QWidget* content_ = nullptr;
  QList<QWidget*> actions_;
  bool refocused_ = false;
};

// The standard dialog button: its label is translated; filled unless outlined; without
// an action it is disabled. `style` is the label's font; `buttonStyle` (style-sheet
// declarations) is merged into a filled button only.
QPushButton* dialogButton(const QString& labelKey, std::function<void()> action, const TranslateFn& tr,
                          bool isOutline = false, const QIcon& icon = QIcon(),
                          const std::optional<QFont>& style = std::nullopt, const QString& buttonStyle = QString());

// Counts down once a second from the start value to 0, showing "<label> (<n>s)".
// In the press mode it shows the label until pressed; a press runs the action and keeps
// the button disabled, showing "<n> s", until a tick finds the count at 0.
class CountDownButton : public QPushButton {
  Q_OBJECT
 public:
  enum class Mode { fromShown, onPress };
  CountDownButton(const QString& labelKey, std::function<void()> action, int seconds, const TranslateFn& tr,
                  QWidget* parent = nullptr, Mode mode = Mode::fromShown);
  int secondsLeft() const { return secondsLeft_; }
  bool counting() const { return timer_.isActive(); }
  QTimer& timer() { return timer_; }
  void setAction(std::function<void()> action);
  // One second passed.
  void tick();

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  void updateLabel();
  void press();
  QString label_;
  std::function<void()> action_;
  Mode mode_;
  int seconds_;
  int secondsLeft_;
  QTimer timer_;
  bool started_ = false;
};

// The 50-wide icon of a message-box type (with 16 to its right), or an empty view.
class MsgBoxIconView : public QWidget {
  Q_OBJECT
 public:
  explicit MsgBoxIconView(const QString& type, QWidget* parent = nullptr);
  MsgBoxIcon icon() const { return icon_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  MsgBoxIcon icon_;
  QColor color_;
};

// A turning arc.
class BusyIndicator : public QWidget {
  Q_OBJECT
 public:
  explicit BusyIndicator(QWidget* parent = nullptr);
  QSize sizeHint() const override { return {36, 36}; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QTimer timer_;
  int angle_ = 0;
};

// A label with the font at a pixel size.
QLabel* textLabel(const QString& text, int pixelSize, QWidget* parent = nullptr);

}  // namespace kestrune
