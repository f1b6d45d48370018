// Small controls the desktop screens share: an icon button with a hover colour, a text
// button of fixed width, a divider that reports drags, type-to-search for lists, and the
// chooser of the local keyboard's layout type (ISO or not).
#pragma once
#include <QColor>
#include <QDateTime>
#include <QKeyEvent>
#include <QMargins>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>

#include "common/env.h"
#include "runtime/future.h"
#include "runtime/observable.h"

namespace kestrune {

class AppInstance;
class OverlayDialogManager;

// The child on a rounded (8) background, hoverColor while hovered; tooltip after 300 ms.
class MenuButton : public QWidget {
  Q_OBJECT
 public:
  MenuButton(std::function<void()> onPressed, QColor color, QColor hoverColor, QWidget* child, QString tooltip,
             QMargins padding = {}, QWidget* parent = nullptr);
  bool hovered() const { return hover_; }

 protected:
  void enterEvent(QEnterEvent* e) override;
  void leaveEvent(QEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void paintEvent(QPaintEvent* e) override;

 private:
  std::function<void()> onPressed_;
  QColor color_, hoverColor_;
  QString tooltip_;
  QMargins padding_;
  bool hover_ = false;
  QTimer tooltipTimer_;
};

// A 150-wide text button: the translated text in white, 20 px, shrunk in steps of 1 down
// to 12 px to fit one line (then cut); blue while pressed, a grey border while hovered.
class FixedWidthButton : public QWidget {
  Q_OBJECT
 public:
  FixedWidthButton(std::function<void()> onTap, const QString& text, const TranslateFn& tr, QWidget* parent = nullptr);
  Obs<bool>& hover() { return hover_; }
  Obs<bool>& pressed() { return pressed_; }
  // The text's size that fits (12 at least).
  int fontPixelSize() const { return fontSize_; }
  QString shownText() const { return shown_; }

 protected:
  void enterEvent(QEnterEvent* e) override;
  void leaveEvent(QEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void paintEvent(QPaintEvent* e) override;

 private:
  std::function<void()> onTap_;
  QString text_, shown_;
  int fontSize_ = 20;
  Obs<bool> hover_{false}, pressed_{false};
};

// A vertical line `thickness` wide; a drag that starts on it reports each horizontal move.
class DraggableDivider : public QWidget {
  Q_OBJECT
 public:
  DraggableDivider(Qt::Orientation axis, double thickness, QColor color, std::function<void(double dx)> onPointerMove,
                   QMargins padding = {}, QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void paintEvent(QPaintEvent* e) override;

 private:
  Qt::Orientation axis_;
  double thickness_;
  QColor color_;
  std::function<void(double)> onPointerMove_;
  QMargins padding_;
  double lastX_ = 0;
};

enum class ListSearchAction { search, next };
QString toString(ListSearchAction a);  // "ListSearchAction.search"

// Letters typed in quick succession: within 1500 ms they extend the text, a repeat of the
// whole (single-letter) text steps to the next match; later ones start a new text.
class TimeoutStringBuffer {
 public:
  using Clock = std::function<QDateTime()>;
  explicit TimeoutStringBuffer(Clock clock = [] { return QDateTime::currentDateTime(); });
  ListSearchAction input(const QString& c);
  const QString& buffer() const { return buffer_; }

 private:
  Clock clock_;
  QString buffer_;
  QDateTime duration_;
};

// Listens to the keys of `focus` (asking for the focus when first shown): every key with
// a character goes through the buffer, then onNext or onSearch with the buffer's text.
class ListSearchActionListener : public QObject {
  Q_OBJECT
 public:
  ListSearchActionListener(QWidget* focus, std::shared_ptr<TimeoutStringBuffer> buffer,
                           std::function<void(const QString&)> onNext, std::function<void(const QString&)> onSearch);
  // A key that types one printable character (a shortcut with Control or Command types none).
  static bool isTypedCharacter(const QKeyEvent* e);

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  QPointer<QWidget> focus_;
  std::shared_ptr<TimeoutStringBuffer> buffer_;
  std::function<void(const QString&)> onNext_, onSearch_;
  bool asked_ = false;
};

// ---- the local keyboard's layout type ----

// What the chooser needs of the core.
struct KbLayoutBackend {
  std::function<QString()> get;                            // get_local_kb_layout_type
  std::function<Future<void>(const QString&)> set;         // set_local_kb_layout_type
};
KbLayoutBackend kbLayoutBackendFor(AppInstance& app);

// The layout type as last read from the core, shared by the window's choosers and menus.
Obs<QString>& kbLayoutType(AppInstance& app);

// The local platform for which the choice is offered to a peer; a macOS client needs none,
// so the empty text for every peer here.
QString getLocalPlatformForKBLayoutType(const QString& peerPlatform);
Future<void> showKBLayoutTypeChooserIfNeeded(AppInstance& app, const QString& peerPlatform, OverlayDialogManager& dm);
void showKBLayoutTypeChooser(AppInstance& app, const QString& localPlatform, OverlayDialogManager& dm);

// "ISO", a divider, "Not ISO": a picture and a radio button each. A choice becomes the
// chosen one only when `choose` answers true.
class KBLayoutTypeChooser : public QWidget {
  Q_OBJECT
 public:
  KBLayoutTypeChooser(Obs<QString>& chosen, double width, double height, double dividerWidth,
                      std::function<Future<bool>(const QString& type)> choose, const TranslateFn& tr,
                      QWidget* parent = nullptr);
  // A press on a choice's picture, radio button or name.
  void pick(const QString& type);

 private:
  Obs<QString>& chosen_;
  std::function<Future<bool>(const QString&)> choose_;
};

// Stores the type, re-reads it and answers whether it was stored.
Future<bool> chooseKbLayoutType(const KbLayoutBackend& backend, Obs<QString>& type, const QString& chosen);

}  // namespace kestrune
