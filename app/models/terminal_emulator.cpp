/*
 * Feeds bytes and keys to libvterm and turns what it calls back into cells, cursor state and text
 * that views can read. The callbacks only record: damage_, the cursor, lines for the scrollback
 * and bytes in pendingOutput_. flush() then hands these out, so a call that feeds the state
 * machine must end with it. Reading goes through cell(), which finds a line in the scrollback or
 * on the live screen; the text functions are built on it. Line numbers start at dropped_, the
 * count of lines a full scrollback gave up.
 */
#include "models/terminal_emulator.h"

#include <vterm.h>

#include <algorithm>

namespace kestrune {

namespace {

VTermColor rgb(QRgb c) {
  VTermColor v;
  vterm_color_rgb(&v, uint8_t(qRed(c)), uint8_t(qGreen(c)), uint8_t(qBlue(c)));
  return v;
}

VTermModifier mods(int m) {
  int out = VTERM_MOD_NONE;
  if (m & TerminalShift) out |= VTERM_MOD_SHIFT;
  if (m & TerminalAlt) out |= VTERM_MOD_ALT;
  if (m & TerminalCtrl) out |= VTERM_MOD_CTRL;
  return VTermModifier(out);
}

VTermKey vtermKey(TerminalKey k) {
  switch (k) {
    case TerminalKey::Enter: return VTERM_KEY_ENTER;
    case TerminalKey::Tab: return VTERM_KEY_TAB;
    case TerminalKey::Backspace: return VTERM_KEY_BACKSPACE;
    case TerminalKey::Escape: return VTERM_KEY_ESCAPE;
    case TerminalKey::Up: return VTERM_KEY_UP;
    case TerminalKey::Down: return VTERM_KEY_DOWN;
    case TerminalKey::Left: return VTERM_KEY_LEFT;
    case TerminalKey::Right: return VTERM_KEY_RIGHT;
    case TerminalKey::Insert: return VTERM_KEY_INS;
    case TerminalKey::Delete: return VTERM_KEY_DEL;
    case TerminalKey::Home: return VTERM_KEY_HOME;
    case TerminalKey::End: return VTERM_KEY_END;
    case TerminalKey::PageUp: return VTERM_KEY_PAGEUP;
    case TerminalKey::PageDown: return VTERM_KEY_PAGEDOWN;
    // The function keys are the last, unbroken run of the enum, so the distance from F1 gives the
    // number: F5 is 4 places on, giving 5. A key added after F12 would land here too.
    default: return VTermKey(VTERM_KEY_FUNCTION(int(k) - int(TerminalKey::F1) + 1));
  }
}

// The first 16 colours are ours; only the rest asks libvterm.
QRgb rgbOf(VTermScreen* screen, const TerminalPalette& palette, const VTermColor& color) {
  if (VTERM_COLOR_IS_RGB(&color)) return qRgb(color.rgb.red, color.rgb.green, color.rgb.blue);
  if (color.indexed.idx < 16) return palette.ansi[color.indexed.idx];
  VTermColor c = color;
  vterm_screen_convert_color_to_rgb(screen, &c);
  return qRgb(c.rgb.red, c.rgb.green, c.rgb.blue);
}


}  // namespace

struct VtermCallbacks {
  static int damage(VTermRect, void* user) {
    static_cast<TerminalEmulator*>(user)->damage_ = true;
    return 1;
  }
  static int moveCursor(VTermPos pos, VTermPos, int visible, void* user) {
    auto* t = static_cast<TerminalEmulator*>(user);
    t->cursorRow_ = pos.row;
    t->cursorCol_ = pos.col;
    t->cursorVisible_ = visible;
    t->damage_ = true;
    return 1;
  }
  static int setTermProp(VTermProp prop, VTermValue* val, void* user) {
    auto* t = static_cast<TerminalEmulator*>(user);
    if (prop == VTERM_PROP_CURSORVISIBLE) {
      t->cursorVisible_ = val->boolean;
      t->damage_ = true;
    }
    return 1;
  }
  static int pushLine(int cols, const VTermScreenCell* cells, void* user) {
    auto* t = static_cast<TerminalEmulator*>(user);
    // Without this return, a limit of 0 would make the size test below true on an empty deque and
    // take its front.
    if (t->scrollbackMax_ == 0) return 1;
    // Blank cells at the end are not kept.
    int used = cols;
    while (used > 0 && blankCell(cells[used - 1])) --used;
    // A full scrollback lends its oldest line's storage to the new one.
    std::vector<TerminalCell> line;
    if (int(t->scrollback_.size()) >= t->scrollbackMax_) {
      line = std::move(t->scrollback_.front());
      t->scrollback_.pop_front();
      ++t->dropped_;
      line.clear();
    }
    line.reserve(size_t(used));
    for (int i = 0; i < used; ++i) line.push_back(t->convert(&cells[i]));
    t->scrollback_.push_back(std::move(line));
    t->damage_ = true;
    return 1;
  }
  // Background, reverse and underline show even without a character, so such cells are kept. A
  // line with just "ls" in 80 columns is stored as 2 cells, and cell() answers for the rest with
  // blanks.
  static bool blankCell(const VTermScreenCell& c) {
    return (c.chars[0] == 0 || c.chars[0] == ' ') && VTERM_COLOR_IS_DEFAULT_BG(&c.bg) && !c.attrs.reverse &&
           !c.attrs.underline;
  }
  static void output(const char* s, size_t len, void* user) {
    // Gathers rather than sends: this runs in the middle of a libvterm call, and flush() passes
    // the bytes on once that call is over.
    static_cast<TerminalEmulator*>(user)->pendingOutput_.append(s, qsizetype(len));
  }
};

namespace {
// The empty slots are moverect, bell, resize and sb_popline. With no sb_popline, a screen that
// grows takes no lines back from the scrollback.
const VTermScreenCallbacks kScreenCallbacks = {
    VtermCallbacks::damage, nullptr, VtermCallbacks::moveCursor, VtermCallbacks::setTermProp, nullptr, nullptr,
    VtermCallbacks::pushLine, nullptr};
}  // namespace

TerminalEmulator::TerminalEmulator(int scrollbackLines, QObject* parent, Maker make)
    : QObject(parent), scrollbackMax_(std::max(0, scrollbackLines)) {
  vt_ = (make ? make : vterm_new)(rows_, cols_);
  if (!vt_) {
    qWarning("[TerminalEmulator] The terminal could not be made");
    return;
  }
  vterm_set_utf8(vt_, 1);
  vterm_output_set_callback(vt_, VtermCallbacks::output, this);
  screen_ = vterm_obtain_screen(vt_);
  state_ = vterm_obtain_state(vt_);
  vterm_screen_set_callbacks(screen_, &kScreenCallbacks, this);
  // libvterm now holds damage back until vterm_screen_flush_damage, which flush() calls before it
  // looks at damage_.
  vterm_screen_set_damage_merge(screen_, VTERM_DAMAGE_SCREEN);
  vterm_screen_enable_altscreen(screen_, 1);
  vterm_screen_reset(screen_, 1);
  applyPalette();
}

TerminalEmulator::~TerminalEmulator() {
  if (vt_) vterm_free(vt_);
}

void TerminalEmulator::applyPalette() {
  if (!vt_) return;
  VTermColor fg = rgb(palette_.foreground), bg = rgb(palette_.background);
  vterm_state_set_default_colors(state_, &fg, &bg);
  for (int i = 0; i < 16; ++i) {
    VTermColor c = rgb(palette_.ansi[size_t(i)]);
    vterm_state_set_palette_color(state_, i, &c);
  }
}

void TerminalEmulator::setPalette(const TerminalPalette& palette) {
  palette_ = palette;
  applyPalette();
  // Sent directly, as no cell was written that would set damage_. Scrollback lines keep the RGB
  // values convert() gave them when they were pushed.
  emit damaged();
}

void TerminalEmulator::flush() {
  if (!vt_) return;
  vterm_screen_flush_damage(screen_);
  if (!pendingOutput_.isEmpty()) {
    // Emptied before the call, so a handler that gets back into flush() does not send the same
    // bytes twice.
    const QString out = QString::fromUtf8(std::exchange(pendingOutput_, QByteArray()));
    if (onOutput) onOutput(out);
  }
  if (damage_) {
    damage_ = false;
    emit damaged();
  }
}

void TerminalEmulator::write(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  writeUtf8(bytes.constData(), size_t(bytes.size()));
}

void TerminalEmulator::writeUtf8(const char* bytes, size_t size) {
  if (!vt_) return;
  vterm_input_write(vt_, bytes, size);
  flush();
}

void TerminalEmulator::setViewSize(int columns, int rows, int cellWidth, int cellHeight) {
  if (columns == viewColumns_ && rows == viewRows_ && cellWidth == cellWidth_ && cellHeight == cellHeight_) return;
  viewColumns_ = columns;
  viewRows_ = rows;
  cellWidth_ = cellWidth;
  cellHeight_ = cellHeight;
  // Sizes below 1 are remembered and reported but do not reach libvterm, which keeps its last
  // usable size. The emulator is resized before onResize runs, so output its handler releases is
  // laid out at the new size.
  if (vt_ && columns >= 1 && rows >= 1 && (columns != cols_ || rows != rows_)) {
    cols_ = columns;
    rows_ = rows;
    vterm_set_size(vt_, rows, columns);
    flush();
    damage_ = false;
    emit damaged();
  }
  if (onResize) onResize(columns, rows, cellWidth, cellHeight);
}

void TerminalEmulator::keyChar(char32_t c, int modifiers) {
  if (!vt_) return;
  vterm_keyboard_unichar(vt_, uint32_t(c), mods(modifiers));
  flush();
}

void TerminalEmulator::key(TerminalKey k, int modifiers) {
  if (!vt_) return;
  vterm_keyboard_key(vt_, vtermKey(k), mods(modifiers));
  flush();
}

void TerminalEmulator::paste(const QString& text) {
  if (text.isEmpty() || !vt_) return;
  QString body = text;
  // The pairs go first; the other way round "a\r\nb" would become "a\r\rb", two Enters for one
  // break.
  body.replace(QStringLiteral("\r\n"), QStringLiteral("\r")).replace(QLatin1Char('\n'), QLatin1Char('\r'));
  vterm_keyboard_start_paste(vt_);
  // Added between the two marker calls, which write through output() into the same buffer, so the
  // order is kept.
  pendingOutput_ += body.toUtf8();
  vterm_keyboard_end_paste(vt_);
  flush();
}

TerminalCell TerminalEmulator::convert(const void* vtermCell) const {
  const auto& c = *static_cast<const VTermScreenCell*>(vtermCell);
  TerminalCell out;
  // libvterm marks the second half of a wide character with -1. It becomes width 0, which the text
  // functions skip, so no false blank follows the character.
  out.ch = c.chars[0] == uint32_t(-1) ? 0 : c.chars[0];
  out.width = c.chars[0] == uint32_t(-1) ? 0 : c.width;
  out.bold = c.attrs.bold;
  out.underline = c.attrs.underline != 0;
  out.italic = c.attrs.italic;
  out.reverse = c.attrs.reverse;
  out.defaultFg = VTERM_COLOR_IS_DEFAULT_FG(&c.fg);
  out.defaultBg = VTERM_COLOR_IS_DEFAULT_BG(&c.bg);
  out.fg = rgbOf(screen_, palette_, c.fg);
  out.bg = rgbOf(screen_, palette_, c.bg);
  return out;
}

TerminalCell TerminalEmulator::cell(qint64 line, int col) const {
  TerminalCell none;
  none.fg = palette_.foreground;
  none.bg = palette_.background;
  if (line < dropped_ || col < 0 || col >= cols_) return none;
  const qint64 index = line - dropped_;
  if (index < qint64(scrollback_.size())) {
    const auto& l = scrollback_[size_t(index)];
    return size_t(col) < l.size() ? l[size_t(col)] : none;
  }
  const qint64 row = index - qint64(scrollback_.size());
  if (row >= rows_ || !screen_) return none;
  VTermScreenCell c;
  if (!vterm_screen_get_cell(screen_, VTermPos{int(row), col}, &c)) return none;
  return convert(&c);
}

QString TerminalEmulator::lineText(qint64 line) const {
  QString out;
  for (int col = 0; col < cols_; ++col) {
    const TerminalCell c = cell(line, col);
    if (c.width == 0) continue;
    out += c.ch ? QString::fromUcs4(&c.ch, 1) : QStringLiteral(" ");
  }
  while (out.endsWith(QLatin1Char(' '))) out.chop(1);
  return out;
}

QStringList TerminalEmulator::screenLines() const {
  QStringList out;
  for (int r = 0; r < rows_; ++r) out << lineText(screenTop() + r);
  return out;
}

QString TerminalEmulator::text(TerminalPos from, TerminalPos to) const {
  if (to < from) std::swap(from, to);
  QStringList lines;
  for (qint64 line = std::max(from.line, firstLine()); line <= to.line && line < firstLine() + lineCount(); ++line) {
    const int first = line == from.line ? from.col : 0;
    const int last = line == to.line ? to.col : cols_;
    QString t;
    for (int col = first; col < last && col < cols_; ++col) {
      const TerminalCell c = cell(line, col);
      if (c.width == 0) continue;
      t += c.ch ? QString::fromUcs4(&c.ch, 1) : QStringLiteral(" ");
    }
    while (t.endsWith(QLatin1Char(' '))) t.chop(1);
    lines << t;
  }
  return lines.join(QLatin1Char('\n'));
}

TerminalPos TerminalEmulator::cursor() const { return {screenTop() + cursorRow_, cursorCol_}; }

bool TerminalController::contains(qint64 line, int col) const {
  if (!hasSelection()) return false;
  const TerminalPos p{line, col};
  // Half open like text(), so the cells it reports are those selectedText() reads. Order goes by
  // line first, then column.
  return begin() <= p && p < end();
}

QString TerminalController::selectedText(const TerminalEmulator& terminal) const {
  return hasSelection() ? terminal.text(begin(), end()) : QString();
}

}  // namespace kestrune
