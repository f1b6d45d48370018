// The view of a terminal emulator: draws its cells in the emulator's palette (bold,
// underline, reverse, a block cursor), fits columns and rows to its space inside the padding,
// repaints from the emulator's damage at most once a frame, selects with the mouse, scrolls
// back with the wheel and turns keys into the emulator's keyboard input.
#pragma once
#include <QFont>
#include <QMarginsF>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "models/terminal_emulator.h"

namespace kestrune {

class TerminalView : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kFontPixelSize = 13;
  static constexpr double kLineHeight = 1.2;
  static constexpr int kFrameMs = 16;

  TerminalView(TerminalEmulator* terminal, TerminalController* controller, QWidget* parent = nullptr);

  void setPadding(const QMarginsF& padding);
  QMarginsF padding() const { return padding_; }
  // The emulator's default background is drawn at this opacity over what lies below.
  void setBackgroundOpacity(qreal opacity);
  qreal cellWidth() const { return cellWidth_; }
  int cellHeight() const { return cellHeight_; }
  // Lines scrolled back from the bottom.
  int scrollOffset() const { return scrollOffset_; }
  void scrollBack(int lines);
  // Repaints now asked by damage; the next one waits for the frame.
  int repaints() const { return repaints_; }
  // The cell under a point of the view (clamped to the screen).
  TerminalPos cellAt(const QPointF& p, bool nearestEdge = false) const;
  TerminalEmulator* terminal() const { return terminal_; }

 signals:
  void rightClicked();

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void keyPressEvent(QKeyEvent*) override;
  void inputMethodEvent(QInputMethodEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void mouseDoubleClickEvent(QMouseEvent*) override;
  void wheelEvent(QWheelEvent*) override;
  bool focusNextPrevChild(bool) override { return false; }  // Tab belongs to the shell
  void focusInEvent(QFocusEvent*) override;
  void focusOutEvent(QFocusEvent*) override;

 private:
  void fitSize();
  void onDamage();

  QPointer<TerminalEmulator> terminal_;
  TerminalController* controller_;
  QFont font_, bold_;
  qreal cellWidth_ = 8;
  int cellHeight_ = 16;
  int ascent_ = 12;
  QMarginsF padding_{5, 2, 5, 2};
  qreal backgroundOpacity_ = 1.0;
  int scrollOffset_ = 0;
  bool selecting_ = false;
  QTimer frame_;
  int repaints_ = 0;
};

}  // namespace kestrune
