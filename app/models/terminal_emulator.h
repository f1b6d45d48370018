// A terminal's screen and escape-sequence parser over libvterm: the cells of the screen and
// of its scrollback, the cursor, keys turned into the bytes a shell expects, and the size in
// cells the view asks for. It draws nothing; views read its cells when it reports damage.
#pragma once
#include <QObject>
#include <QRgb>
#include <QString>
#include <array>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

struct VTerm;
struct VTermScreen;
struct VTermState;

namespace kestrune {

struct TerminalPalette {
  QRgb foreground = 0xFFCCCCCC;
  QRgb background = 0xFF1E1E1E;
  QRgb cursor = 0xAAAEAFAD;
  QRgb selection = 0xAAAEAFAD;
  // Black, red, green, yellow, blue, magenta, cyan, white, then their bright forms.
  std::array<QRgb, 16> ansi{0xFF000000, 0xFFCD3131, 0xFF0DBC79, 0xFFE5E510, 0xFF2472C8, 0xFFBC3FBC,
                            0xFF11A8CD, 0xFFE5E5E5, 0xFF666666, 0xFFF14C4C, 0xFF23D18B, 0xFFF5F543,
                            0xFF3B8EEA, 0xFFD670D6, 0xFF29B8DB, 0xFFFFFFFF};
  QRgb searchHitBackground = 0xFFFFFF2B;
  QRgb searchHitBackgroundCurrent = 0xFF31FF26;
  QRgb searchHitForeground = 0xFF000000;
};

struct TerminalCell {
  char32_t ch = 0;  // 0: blank
  QRgb fg = 0, bg = 0;
  bool defaultFg = true, defaultBg = true;
  bool bold = false, underline = false, italic = false, reverse = false;
  int width = 1;  // 2 for the first half of a wide character, 0 for its second half
};

// A place in the buffer: `line` counts every line the terminal ever had, oldest first, so it
// stays put while the scrollback drops its oldest lines.
struct TerminalPos {
  qint64 line = 0;
  int col = 0;
  bool operator==(const TerminalPos&) const = default;
  auto operator<=>(const TerminalPos& o) const = default;
};

// The emulator's keys beyond plain characters.
enum class TerminalKey { Enter, Tab, Backspace, Escape, Up, Down, Left, Right, Insert, Delete, Home, End, PageUp,
                         PageDown, F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12 };
enum TerminalModifier { TerminalShift = 1, TerminalAlt = 2, TerminalCtrl = 4 };

class TerminalEmulator : public QObject {
  Q_OBJECT
 public:
  static constexpr int kScrollbackLines = 5000;
  // Makes the terminal state machine (the library's own by default); may fail and give none.
  using Maker = VTerm* (*)(int rows, int cols);
  explicit TerminalEmulator(int scrollbackLines = kScrollbackLines, QObject* parent = nullptr, Maker make = nullptr);
  // The state machine could not be made: nothing is parsed or drawn, every call does nothing.
  bool failed() const { return vt_ == nullptr; }
  ~TerminalEmulator() override;

  // What the terminal sends: keys typed, text pasted and its own answers to queries.
  std::function<void(const QString&)> onOutput;
  // The view's size in cells, or the size of a cell, changed.
  std::function<void(int columns, int rows, int cellWidth, int cellHeight)> onResize;

  // Runs the text through the parser; damage is reported once at the end.
  void write(const QString& text);
  void writeUtf8(const char* bytes, size_t size);

  // The view's size: the emulator takes it and reports it through onResize when it changed.
  void setViewSize(int columns, int rows, int cellWidth, int cellHeight);
  // Cells of the view; 0 until the view reported a size.
  int viewWidth() const { return viewColumns_; }
  int viewHeight() const { return viewRows_; }
  // The emulator's own size (80 x 24 until a view gives it one).
  int columns() const { return cols_; }
  int rows() const { return rows_; }

  void keyChar(char32_t c, int modifiers = 0);
  void key(TerminalKey k, int modifiers = 0);
  // Text the user pasted: sent as it is (bracketed when the program asked for it), line
  // breaks as Enter.
  void paste(const QString& text);

  void setPalette(const TerminalPalette& palette);
  const TerminalPalette& palette() const { return palette_; }

  // The first line still kept and the number of lines: the scrollback, then the screen.
  qint64 firstLine() const { return dropped_; }
  qint64 lineCount() const { return qint64(scrollback_.size()) + rows_; }
  qint64 screenTop() const { return dropped_ + qint64(scrollback_.size()); }
  // A cell anywhere in the buffer; blank outside it.
  TerminalCell cell(qint64 line, int col) const;
  QString lineText(qint64 line) const;
  // The screen rows as text, right blanks cut (for tests and copying).
  QStringList screenLines() const;
  // The text from one place to another (either order), lines joined by "\n".
  QString text(TerminalPos from, TerminalPos to) const;

  TerminalPos cursor() const;
  bool cursorVisible() const { return cursorVisible_; }

 signals:
  // Cells changed (or scrolled); views repaint at their next frame.
  void damaged();

 private:
  friend struct VtermCallbacks;
  TerminalCell convert(const void* vtermCell) const;
  void applyPalette();
  void flush();

  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  VTermState* state_ = nullptr;
  TerminalPalette palette_;
  int rows_ = 24, cols_ = 80;
  int viewColumns_ = 0, viewRows_ = 0, cellWidth_ = 0, cellHeight_ = 0;
  int scrollbackMax_;
  std::deque<std::vector<TerminalCell>> scrollback_;
  qint64 dropped_ = 0;
  int cursorRow_ = 0, cursorCol_ = 0;
  bool cursorVisible_ = true;
  bool damage_ = false;
  bool pasting_ = false;
  QByteArray pendingOutput_;
};

// The selection of a terminal view: from an anchor to the place the pointer reached.
class TerminalController {
 public:
  bool hasSelection() const { return anchor_ && head_ && *anchor_ != *head_; }
  void start(TerminalPos p) { anchor_ = head_ = p; }
  void extend(TerminalPos p) {
    if (anchor_) head_ = p;
  }
  void clear() { anchor_.reset(), head_.reset(); }
  // Start and end in order; meaningful only with a selection.
  TerminalPos begin() const { return std::min(*anchor_, *head_); }
  TerminalPos end() const { return std::max(*anchor_, *head_); }
  bool contains(qint64 line, int col) const;
  QString selectedText(const TerminalEmulator& terminal) const;

 private:
  std::optional<TerminalPos> anchor_, head_;
};

}  // namespace kestrune
