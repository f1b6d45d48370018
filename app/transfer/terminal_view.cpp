/*
 * Turns emulator state into pixels and window events into emulator input. Output arrives as the
 * damaged signal, waits for a frame timer and ends in paintEvent, which reads the cells afresh;
 * resizes and padding changes go the other way, through fitSize. Painting and hit testing both
 * subtract scrollOffset_ from screenTop, so the two must stay in step. The mouse selection lives
 * in the controller, which paintEvent asks cell by cell.
 */
#include "transfer/terminal_view.h"

#include <QFontMetricsF>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QtMath>
#include <algorithm>
#include <vector>

namespace kestrune {

namespace {

// Fixed pitch and no kerning, because paintEvent draws a whole run with one call and relies on
// each glyph advancing by one cell.
QFont terminalFont() {
  QFont f;
  f.setFamilies({"monospace", "Menlo", "Monaco", "Consolas", "Liberation Mono", "Courier New",
                 "Noto Sans Mono CJK SC", "Noto Sans Mono CJK TC", "Noto Sans Mono CJK KR", "Noto Sans Mono CJK JP",
                 "Noto Sans Mono CJK HK", "Noto Color Emoji", "Noto Sans Symbols", "monospace", "sans-serif"});
  f.setStyleHint(QFont::Monospace);
  f.setFixedPitch(true);
  f.setPixelSize(TerminalView::kFontPixelSize);
  f.setKerning(false);
  return f;
}

// Gives nothing for keys not listed, which sends keyPressEvent on to its later branches. Backtab
// comes out as plain Tab, so the caller has to add Shift.
std::optional<TerminalKey> specialKey(int key) {
  switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter: return TerminalKey::Enter;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return TerminalKey::Tab;
    case Qt::Key_Backspace: return TerminalKey::Backspace;
    case Qt::Key_Escape: return TerminalKey::Escape;
    case Qt::Key_Up: return TerminalKey::Up;
    case Qt::Key_Down: return TerminalKey::Down;
    case Qt::Key_Left: return TerminalKey::Left;
    case Qt::Key_Right: return TerminalKey::Right;
    case Qt::Key_Insert: return TerminalKey::Insert;
    case Qt::Key_Delete: return TerminalKey::Delete;
    case Qt::Key_Home: return TerminalKey::Home;
    case Qt::Key_End: return TerminalKey::End;
    case Qt::Key_PageUp: return TerminalKey::PageUp;
    case Qt::Key_PageDown: return TerminalKey::PageDown;
    default: break;
  }
  if (key >= Qt::Key_F1 && key <= Qt::Key_F12) return TerminalKey(int(TerminalKey::F1) + (key - Qt::Key_F1));
  return std::nullopt;
}

int modifiersOf(Qt::KeyboardModifiers m) {
  int out = 0;
  if (m & Qt::ShiftModifier) out |= TerminalShift;
  if (m & Qt::AltModifier) out |= TerminalAlt;
  if (m & Qt::ControlModifier) out |= TerminalCtrl;
  return out;
}

QColor withAlpha(QRgb argb) { return QColor::fromRgba(argb); }

}  // namespace

TerminalView::TerminalView(TerminalEmulator* terminal, TerminalController* controller, QWidget* parent)
    : QWidget(parent), terminal_(terminal), controller_(controller), font_(terminalFont()), bold_(font_) {
  setObjectName(QStringLiteral("terminalView"));
  bold_.setBold(true);
  const QFontMetricsF fm(font_);
  cellWidth_ = std::max<qreal>(1, fm.horizontalAdvance(QLatin1Char('W')));
  cellHeight_ = std::max(1, qCeil(kFontPixelSize * kLineHeight));
  // Baseline offset that centres the font in the cell: with cells 16 high, a font 14 high with
  // ascent 11 gives (16 - 14) / 2 + 11 = 12.
  ascent_ = qRound((cellHeight_ - fm.height()) / 2 + fm.ascent());
  setFocusPolicy(Qt::ClickFocus);
  setAttribute(Qt::WA_InputMethodEnabled);
  // The ground may be translucent, so Qt has to paint what lies below first.
  setAttribute(Qt::WA_OpaquePaintEvent, false);
  setCursor(Qt::IBeamCursor);
  setMinimumSize(20, 20);
  frame_.setSingleShot(true);
  connect(&frame_, &QTimer::timeout, this, [this] {
    ++repaints_;
    update();
  });
  connect(terminal, &TerminalEmulator::damaged, this, &TerminalView::onDamage);
}

void TerminalView::setPadding(const QMarginsF& padding) {
  if (padding == padding_) return;
  padding_ = padding;
  fitSize();
  update();
}

void TerminalView::setBackgroundOpacity(qreal opacity) {
  backgroundOpacity_ = std::clamp<qreal>(opacity, 0, 1);
  update();
}

void TerminalView::onDamage() {
  // Started only when idle: restarting at each signal would put off the repaint for as long as
  // output keeps coming. Damage at 0, 5 and 12 ms gives one repaint near 16 ms.
  if (!frame_.isActive()) frame_.start(kFrameMs);
}

void TerminalView::fitSize() {
  // terminal_ is a QPointer and reads null once the emulator is destroyed, so the view may outlive
  // it; controller_ is a plain pointer and must stay valid.
  if (!terminal_) return;
  const qreal w = width() - padding_.left() - padding_.right();
  const qreal h = height() - padding_.top() - padding_.bottom();
  // The small addend saves an exact fit from rounding: 640 / 8 landing at 79.9999999 still counts
  // as 80 columns. Padding larger than the widget gives 0, not a negative count.
  const int columns = std::max(0, int(std::floor(w / cellWidth_ + 1e-6)));
  const int rows = std::max(0, int(std::floor(h / cellHeight_ + 1e-6)));
  terminal_->setViewSize(columns, rows, qCeil(cellWidth_), cellHeight_);
}

void TerminalView::resizeEvent(QResizeEvent*) { fitSize(); }

void TerminalView::scrollBack(int lines) {
  if (!terminal_) return;
  // Positive lines go back in history, as far as the lines kept above the screen: with screenTop
  // 100 and firstLine 40, an offset of 58 plus 3 stops at 60.
  const int most = int(terminal_->screenTop() - terminal_->firstLine());
  const int next = std::clamp(scrollOffset_ + lines, 0, most);
  if (next == scrollOffset_) return;
  scrollOffset_ = next;
  update();
}

TerminalPos TerminalView::cellAt(const QPointF& p, bool nearestEdge) const {
  if (!terminal_) return {};
  const int rows = terminal_->rows(), cols = terminal_->columns();
  const int row = std::clamp(int(std::floor((p.y() - padding_.top()) / cellHeight_)), 0, std::max(0, rows - 1));
  const qreal x = (p.x() - padding_.left()) / cellWidth_;
  // Flooring names the cell under the pointer, rounding the nearest boundary: x = 3.6 gives 3 or
  // 4. The upper limit is cols, not cols - 1, so a selection can end after the last cell.
  const int col = std::clamp(int(nearestEdge ? std::round(x) : std::floor(x)), 0, cols);
  return {terminal_->screenTop() - scrollOffset_ + row, col};
}

void TerminalView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (!terminal_) return;
  const TerminalPalette& pal = terminal_->palette();
  QColor ground = QColor::fromRgb(pal.background);
  ground.setAlphaF(backgroundOpacity_);
  p.fillRect(rect(), ground);

  const int rows = terminal_->rows(), cols = terminal_->columns();
  const qint64 top = terminal_->screenTop() - scrollOffset_;
  const TerminalPos cursor = terminal_->cursor();
  const bool drawCursor = terminal_->cursorVisible() && cursor.line >= top && cursor.line < top + rows;
  std::vector<TerminalCell> line(size_t(std::max(0, cols)));
  QString run;
  for (int r = 0; r < rows; ++r) {
    const qint64 ln = top + r;
    const qreal y = padding_.top() + r * cellHeight_;
    for (int c = 0; c < cols; ++c) line[size_t(c)] = terminal_->cell(ln, c);
    // Grounds first: the cells' own, then the selection over them.
    for (int c = 0; c < cols; ++c) {
      const TerminalCell& cell = line[size_t(c)];
      const qreal x = padding_.left() + c * cellWidth_;
      const qreal w = cellWidth_ * std::max(1, cell.width);
      // Reverse swaps the colours: this ground takes the text colour and fgOf returns the ground.
      // Other cells with the default ground are left unfilled, which keeps the opacity of the base
      // fill.
      if (cell.reverse)
        p.fillRect(QRectF(x, y, w, cellHeight_), QColor::fromRgb(cell.defaultFg ? pal.foreground : cell.fg));
      else if (!cell.defaultBg)
        p.fillRect(QRectF(x, y, w, cellHeight_), QColor::fromRgb(cell.bg));
      if (controller_ && controller_->contains(ln, c)) p.fillRect(QRectF(x, y, w, cellHeight_), withAlpha(pal.selection));
    }
    // Text in runs of one look; a wide character stands alone.
    auto fgOf = [&](const TerminalCell& cell) -> QRgb {
      if (cell.reverse) return cell.defaultBg ? pal.background : cell.bg;
      return cell.defaultFg ? pal.foreground : cell.fg;
    };
    int start = 0;
    while (start < cols) {
      const TerminalCell& first = line[size_t(start)];
      if (first.width == 0) {
        ++start;
        continue;
      }
      const QRgb fg = fgOf(first);
      run.clear();
      int end = start;
      if (first.width == 2) {
        run = QString::fromUcs4(&first.ch, 1);
        end = start + 1;
      } else {
        for (; end < cols; ++end) {
          const TerminalCell& cell = line[size_t(end)];
          if (cell.width != 1 || fgOf(cell) != fg || cell.bold != first.bold || cell.italic != first.italic ||
              cell.underline != first.underline)
            break;
          // An empty cell becomes a space, or the characters after it would move left out of their
          // columns.
          run += cell.ch ? QString::fromUcs4(&cell.ch, 1) : QStringLiteral(" ");
        }
      }
      // Blank runs are skipped unless underlined, since the line must show under spaces too.
      if (first.underline || !run.trimmed().isEmpty()) {
        QFont f = first.bold ? bold_ : font_;
        f.setItalic(first.italic);
        f.setUnderline(first.underline);
        p.setFont(f);
        p.setPen(QColor::fromRgb(fg));
        p.drawText(QPointF(padding_.left() + start * cellWidth_, y + ascent_), run);
      }
      start = end;
    }
  }
  if (drawCursor) {
    const QRectF box(padding_.left() + cursor.col * cellWidth_, padding_.top() + (cursor.line - top) * cellHeight_,
                     cellWidth_, cellHeight_);
    if (hasFocus()) {
      p.fillRect(box, withAlpha(pal.cursor));
    } else {
      p.setPen(withAlpha(pal.cursor));
      p.drawRect(box.adjusted(0.5, 0.5, -0.5, -0.5));
    }
  }
}

// The order matters: Shift+PageUp and Shift+PageDown scroll the view before specialKey can claim
// them, and Control letters go by key code before the text branch, where they would arrive as
// control characters. Keys sent to the emulator first reset scrollOffset_ to the live screen.
void TerminalView::keyPressEvent(QKeyEvent* e) {
  if (!terminal_) return;
  const Qt::KeyboardModifiers m = e->modifiers();
  if ((m & Qt::ShiftModifier) && (e->key() == Qt::Key_PageUp || e->key() == Qt::Key_PageDown)) {
    // One line less than a page keeps an overlap: 24 rows move 23 lines.
    scrollBack((e->key() == Qt::Key_PageUp ? 1 : -1) * std::max(1, terminal_->rows() - 1));
    return;
  }
  int mods = modifiersOf(m);
  if (e->key() == Qt::Key_Backtab) mods |= TerminalShift;
  if (const auto k = specialKey(e->key())) {
    scrollOffset_ = 0;
    terminal_->key(*k, mods);
    return;
  }
  if ((m & Qt::ControlModifier) && e->key() >= Qt::Key_A && e->key() <= Qt::Key_Z) {
    scrollOffset_ = 0;
    terminal_->keyChar(char32_t(U'a' + (e->key() - Qt::Key_A)), mods);
    return;
  }
  const QString text = e->text();
  if (text.isEmpty()) {
    QWidget::keyPressEvent(e);
    return;
  }
  scrollOffset_ = 0;
  // The character already carries Shift; Control letters were taken above.
  mods &= ~(TerminalShift | TerminalCtrl);
  // toUcs4 joins surrogate pairs, so a character outside the 16-bit range arrives as one. DEL is
  // dropped, and control characters go without modifiers.
  for (char32_t c : text.toUcs4())
    if (c >= 0x20 && c != 0x7f) terminal_->keyChar(c, mods);
    else if (c < 0x20) terminal_->keyChar(c, 0);
}

void TerminalView::inputMethodEvent(QInputMethodEvent* e) {
  if (terminal_ && !e->commitString().isEmpty())
    for (char32_t c : e->commitString().toUcs4()) terminal_->keyChar(c);
  e->accept();
}

void TerminalView::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::RightButton) {
    emit rightClicked();
    return;
  }
  if (e->button() == Qt::LeftButton && controller_) {
    setFocus(Qt::MouseFocusReason);
    controller_->start(cellAt(e->position(), true));
    selecting_ = true;
    update();
  }
}

void TerminalView::mouseMoveEvent(QMouseEvent* e) {
  if (!selecting_ || !controller_) return;
  controller_->extend(cellAt(e->position(), true));
  update();
}

void TerminalView::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) selecting_ = false;
}

void TerminalView::mouseDoubleClickEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton || !controller_ || !terminal_) return;
  // The word under the pointer: letters, digits and the characters of paths.
  const TerminalPos at = cellAt(e->position());
  auto wordy = [&](int col) {
    const char32_t ch = terminal_->cell(at.line, col).ch;
    return ch && (QChar::isLetterOrNumber(ch) || QStringLiteral("-_./~:@").contains(QChar(ch)));
  };
  if (!wordy(at.col)) return;
  int first = at.col, last = at.col;
  while (first > 0 && wordy(first - 1)) --first;
  while (last + 1 < terminal_->columns() && wordy(last + 1)) ++last;
  // The end is exclusive: in "ls ~/src" a double click on the r finds first 3 and last 7, so the
  // selection runs from 3 to 8.
  controller_->start({at.line, first});
  controller_->extend({at.line, last + 1});
  selecting_ = false;
  update();
}

void TerminalView::wheelEvent(QWheelEvent* e) {
  // One wheel notch is 120, so 240 gives 2 steps and scrolls 6 lines back; negative values come
  // forward.
  const int steps = e->angleDelta().y() / 120;
  if (steps) scrollBack(steps * 3);
  e->accept();
}

// The cursor is filled with focus and outlined without, so either change needs a repaint.
void TerminalView::focusInEvent(QFocusEvent*) { update(); }
void TerminalView::focusOutEvent(QFocusEvent*) { update(); }

}  // namespace kestrune
