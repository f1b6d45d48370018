/*
 * Paints and lays out the rows, cards, buttons and scrolling column that settings pages are built
 * from, keeping shaped text, measured heights and rendered pixmaps so that layout passes and
 * repaints stay cheap. Widgets go into a card, whose CardLayout stacks them and answers height for
 * width; cards go into the page's inner widget, which the page moves in order to scroll. A click
 * on an option runs from the row's handler through change() to the store, and the box is then set
 * from what is read back. A page is filled with addCard() and closed with finish(); after clear()
 * both are needed again.
 */
#include "settings/option_controls.h"

#include <QAccessible>
#include <QApplication>
#include <QAccessibleWidget>
#include <QDebug>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>
#include <QTextDocument>
#include <QTextLayout>
#include <QVBoxLayout>
#include <QtMath>
#include <utility>
#include <vector>

#include "bridge/kestrune_impl.h"
#include "common/laid_text.h"
#include "common/options.h"
#include "common/pixmap_cache.h"
#include "common/theme_controller.h"
#include "common/translate.h"
#include "common/view_helpers.h"
#include "common/plain_text.h"
#include "instance/app_instance.h"
#include "instance/platform_ffi.h"
#include "settings/desktop_setting_page.h"
#include "runtime/task.h"

namespace kestrune::settings {

QString trKey(AppInstance& app, const QString& key) { return translate(app, key); }

// Colours the label once at once and hands the same closure to the theme hook, so a later theme
// change works the colour out again instead of keeping the old one.
void setTextEnabled(QLabel* label, bool enabled) {
  const auto apply = [label, enabled] {
    const std::optional<QColor> c = disabledTextColor(label, enabled);
    // HexArgb keeps the colour's alpha, which the plain colour name would drop. With no colour to
    // apply, the empty style sheet takes back one set earlier.
    label->setStyleSheet(c ? QStringLiteral("color: %1;").arg(c->name(QColor::HexArgb)) : QString());
  };
  apply();
  followThemeColors(label, apply);
}

// Renders at size times dpr real pixels while the painter keeps working in logical units: size 18
// at a ratio of 2.0 gives a 36 by 36 pixmap that is laid out as 18 by 18.
QPixmap settingsIcon(const QString& name, const QColor& color, int size, qreal dpr) {
  ensureSettingsAssets();
  QSvgRenderer r(QStringLiteral(":/assets/%1.svg").arg(name));
  QPixmap pm(QSize(size, size) * dpr);
  pm.setDevicePixelRatio(dpr);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  r.render(&p, QRectF(0, 0, size, size));
  // SourceIn keeps the alpha already drawn and replaces its colour, so the fill below tints the
  // shape and leaves the transparent area empty.
  p.setCompositionMode(QPainter::CompositionMode_SourceIn);
  p.fillRect(QRectF(0, 0, size, size), color);
  return pm;
}

namespace {

// A wrapping label asked its height for the same few widths on every layout pass: the
// toolkit lays the text out anew each time, which dominated building a page of rows. A label
// of one plain line is measured and painted from the shared laid-out texts: the toolkit shapes
// it again for every size hint and every paint.
class RowLabel : public QLabel {
 public:
  RowLabel(const QString& text, QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setText(text);
  }

  // Adds the contents margins because paintEvent draws inside contentsRect(); measuring without
  // them would leave the text too little room.
  QSize sizeHint() const override {
    if (!oneLine()) return QLabel::sizeHint();
    const QMargins m = contentsMargins();
    return {textAdvance(font(), text()) + m.left() + m.right(), fontMetrics().height() + m.top() + m.bottom()};
  }
  // A single line is not squeezed below its full width, since it can neither wrap nor grow in
  // height to make up for it.
  QSize minimumSizeHint() const override { return oneLine() ? sizeHint() : QLabel::minimumSizeHint(); }

  int heightForWidth(int w) const override {
    // QLabel::setText is not virtual, so a new text cannot be caught when it is set. The heights
    // are tied to the text they were measured for and dropped here on the first question after a
    // change.
    if (text() != text_) {
      text_ = text();
      heights_.clear();
    }
    for (const auto& [width, height] : heights_)
      if (width == w) return height;
    const int h = QLabel::heightForWidth(w);
    // At most eight widths are kept and the oldest goes first, so dragging a window through many
    // widths does not let the list grow.
    if (heights_.size() >= 8) heights_.erase(heights_.begin());
    heights_.emplace_back(w, h);
    return h;
  }

 protected:
  void changeEvent(QEvent* e) override {
    // Wrapped heights depend on the font and the style's metrics, so they have to go before the
    // base class reacts and the layout asks again.
    if (e->type() == QEvent::FontChange || e->type() == QEvent::StyleChange) heights_.clear();
    QLabel::changeEvent(e);
  }

  void paintEvent(QPaintEvent* e) override {
    if (!oneLine()) return QLabel::paintEvent(e);
    QPainter p(this);
    p.setPen(palette().color(foregroundRole()));
    drawTextLine(p, contentsRect(), text());
  }

 private:
  // Plain text on one line, left and centred, not selectable: what the shared texts draw.
  bool oneLine() const {
    const QString& t = text();
    // Each condition rules out something the shared one-line drawing does not do: wrapping,
    // markup, pictures, extra margins, other alignments or a text selection. sizeHint() and
    // paintEvent() both ask here, so a label is measured and painted by the same path. QLabel's
    // default indent is negative, hence the test for zero or less.
    return !wordWrap() && !t.isEmpty() && textFormat() != Qt::RichText && !t.contains(QLatin1Char('\n')) &&
           (textFormat() == Qt::PlainText || !Qt::mightBeRichText(t)) && pixmap().isNull() && margin() == 0 &&
           indent() <= 0 && alignment() == (Qt::AlignLeft | Qt::AlignVCenter) &&
           !(textInteractionFlags() & (Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard));
  }

  // The text that heights_ was measured for.
  mutable QString text_;
  // Pairs of width and height in the order they were added.
  mutable std::vector<std::pair<int, int>> heights_;
};

}  // namespace

QLabel* rowLabel(const QString& text, int pixelSize, bool enabled, QWidget* parent) {
  auto* l = new RowLabel(text, parent);
  QFont f = l->font();
  f.setPixelSize(pixelSize);
  // The font must be in place before the text is measured below; the width is taken with this same
  // font.
  l->setFont(f);
  // A short line never wraps in a card, and an unwrapped label is measured once; an empty
  // one is filled later with a text of any length.
  constexpr int kOneLineWidth = 320;
  // An advance of exactly 320 pixels stays on one line and 321 wraps.
  l->setWordWrap(text.isEmpty() || text.contains(QLatin1Char('\n')) || Qt::mightBeRichText(text) ||
                 textAdvance(f, text) > kOneLineWidth);
  if (!enabled) setTextEnabled(l, false);
  return l;
}

ClickableRow::ClickableRow(QWidget* parent) : QWidget(parent) {}

void ClickableRow::mouseReleaseEvent(QMouseEvent* e) {
  // The press alone does nothing: letting go outside the row cancels the click, and other buttons
  // are passed on without one.
  if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) click();
  QWidget::mouseReleaseEvent(e);
}

// ---- IndicatorRow ----

namespace {

// Used between indicator and badge and again between badge and text; textX() and paintEvent() must
// agree on it.
constexpr int kIndicatorGap = 6;

// The check mark, rendered once per size.
const QPixmap& checkMark(int size, qreal dpr) {
  // One slot holds the latest size and ratio, and another combination replaces it. Width and ratio
  // are both compared because the width alone is ambiguous: 21 real pixels can be 14 at 1.5 or 21
  // at 1.0.
  static QPixmap cached;
  if (cached.isNull() || cached.width() != qRound(size * dpr) || cached.devicePixelRatio() != dpr) {
    QSvgRenderer r(QStringLiteral(":/assets/check.svg"));
    cached = QPixmap(QSize(size, size) * dpr);
    cached.setDevicePixelRatio(dpr);
    cached.fill(Qt::transparent);
    QPainter p(&cached);
    r.render(&p, QRectF(0, 0, size, size));
  }
  return cached;
}

// An indicator as drawn in one look, rendered once: a page repaints a few dozen of them, and
// their rounded outlines went through the stroker every time.
QPixmap indicatorPixmap(IndicatorRow::Kind kind, bool checked, const QColor& fill, const QColor& edge, qreal dpr) {
  // The key has to name each input the drawing below depends on. A new input that is left out
  // would bring back a pixmap drawn for another look.
  struct Key {
    IndicatorRow::Kind kind;
    bool checked;
    QRgb fill, edge;
    qreal dpr;
    bool operator==(const Key&) const = default;
  };
  const int size = theme_size::kCheckIndicator;
  return cachedPixmap(Key{kind, checked, fill.rgba(), edge.rgba(), dpr}, QSize(size, size), dpr, [&](QPainter& p) {
    const QRectF box(0, 0, size, size);
    if (kind == IndicatorRow::Kind::check) {
      if (checked) {
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(box, theme_size::kCheckRadius, theme_size::kCheckRadius);
        // The mark is four pixels smaller than the box, which leaves two on each side.
        p.drawPixmap(QPointF(2, 2), checkMark(size - 4, dpr));
      } else {
        // A pen two wide lies half on either side of its path, so the path is inset by one to keep
        // the stroke inside the pixmap. The radius shrinks by the same one, so the outer edge
        // curves like the filled box.
        p.setPen(QPen(edge, 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(box.adjusted(1, 1, -1, -1), theme_size::kCheckRadius - 1, theme_size::kCheckRadius - 1);
      }
    } else {
      p.setPen(QPen(checked ? fill : edge, 2));
      p.setBrush(Qt::NoBrush);
      p.drawEllipse(box.adjusted(1, 1, -1, -1));
      if (checked) {
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        // The dot takes 60 percent of the half size: a size of 20 gives a radius of 6 inside a
        // ring of outer radius 10.
        const qreal r = size * 0.5 * 0.6;
        p.drawEllipse(box.center(), r, r);
      }
    }
  });
}

// What a screen reader is told of a row: a check box or radio button, its text and state.
class IndicatorRowAccessible : public QAccessibleWidget {
 public:
  explicit IndicatorRowAccessible(IndicatorRow* row)
      : QAccessibleWidget(row, row->kind() == IndicatorRow::Kind::check ? QAccessible::CheckBox : QAccessible::RadioButton) {}
  // The row paints its own text and has no window title or label for the base class to find, so
  // the name is given here; other kinds of text go to the base.
  QString text(QAccessible::Text t) const override {
    return t == QAccessible::Name ? row()->text() : QAccessibleWidget::text(t);
  }
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.checkable = true;
    s.checked = row()->isChecked();
    // Taken from the row's own rule for clicks, because a row without a handler is still an
    // enabled widget and the base state would not report it as disabled.
    s.disabled = !row()->takesClicks();
    return s;
  }
  QStringList actionNames() const override {
    return row()->takesClicks() ? QStringList{toggleAction()} : QStringList{};
  }
  void doAction(const QString& name) override {
    // A press is accepted as well, although actionNames() lists the toggle alone.
    if (name == toggleAction() || name == pressAction()) row()->click();
  }

 private:
  IndicatorRow* row() const { return static_cast<IndicatorRow*>(widget()); }
};

// Returning null for other objects leaves them to the remaining accessibility factories.
QAccessibleInterface* indicatorRowFactory(const QString&, QObject* object) {
  auto* row = qobject_cast<IndicatorRow*>(object);
  return row ? new IndicatorRowAccessible(row) : nullptr;
}

}  // namespace

IndicatorRow::IndicatorRow(Kind kind, const QString& text, int pixelSize, QWidget* parent)
    : QWidget(parent), kind_(kind), text_(text) {
  // A function-local static runs its initialiser once, so the factory is installed with the first
  // row and not again for later ones.
  static const bool factory = [] {
    QAccessible::installFactory(indicatorRowFactory);
    return true;
  }();
  (void)factory;
  QFont f = font();
  f.setPixelSize(pixelSize);
  setFont(f);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  // Without this flag a layout would not ask heightForWidth() and would give wrapped text the
  // height of a single line.
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

// Changes the mark without running the click handler, so it can be used to show a value that was
// read. Setting the same value again neither repaints nor announces anything.
void IndicatorRow::setChecked(bool on) {
  if (checked_ == on) return;
  checked_ = on;
  update();
  if (!QAccessible::isActive()) return;
  QAccessible::State changed;
  // The event names the bit that changed, not its new value; a reader fetches that through
  // state(), so checked_ has to be set before the event is sent.
  changed.checked = true;
  QAccessibleStateChangeEvent ev(this, changed);
  QAccessible::updateAccessibility(&ev);
}

// An empty function takes the handler away together with the hand cursor and the keyboard focus.
// The indicator's look is reset to match, so a differing setIndicatorEnabled() has to come after
// this call.
void IndicatorRow::setOnClick(std::function<void()> fn) {
  onClick_ = std::move(fn);
  indicatorEnabled_ = bool(onClick_);
  if (onClick_) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
  } else {
    unsetCursor();
    setFocusPolicy(Qt::NoFocus);
  }
  update();
}

void IndicatorRow::setIndicatorEnabled(bool on) {
  indicatorEnabled_ = on;
  update();
}

void IndicatorRow::setTextEnabled(bool on) {
  if (textEnabled_ == on) return;
  textEnabled_ = on;
  update();
}

bool IndicatorRow::textGreyed() const { return disabledTextColor(this, textEnabled_).has_value(); }

void IndicatorRow::setBadge(const QPixmap& badge) {
  badge_ = badge;
  heights_.clear();
  // A badge moves the text to the right, which changes both the width the row wants and the room
  // its text gets. The unbounded layout depends on text and font alone and is kept.
  updateGeometry();
  update();
}

int IndicatorRow::textX() const {
  int x = contentsMargins().left() + theme_size::kCheckIndicator + kIndicatorGap;
  // A fractional badge width is rounded up so the text never touches it: 13.3 logical pixels count
  // as 14, and with the gap of 6 the text moves by 20.
  if (!badge_.isNull()) x += qCeil(badge_.deviceIndependentSize().width()) + kIndicatorGap;
  return x;
}

// Shaped on first use and kept until a font change resets it; a reference from here should not be
// held across that.
const LaidText& IndicatorRow::natural() const {
  if (!natural_) natural_ = laidText(text_, font());
  return *natural_;
}

// Most rows fit on one line: the text is shaped once, unbounded, and that layout serves every
// width it fits in. A narrower width is laid out once and remembered.
int IndicatorRow::textHeight(int textWidth) const {
  if (textWidth >= natural().widest) return natural().height;
  for (const auto& [w, h] : heights_)
    if (w == textWidth) return h;
  const int h = laidText(text_, font(), textWidth)->height;
  if (heights_.size() >= 8) heights_.erase(heights_.begin());
  heights_.emplace_back(textWidth, h);
  return h;
}

// The row is as high as the taller of indicator and text, plus the margin above and below: an
// indicator of 20, text of 34 and a margin of 4 give 42. The text width is held at one or more, so
// a row narrower than its indicator still gets an answer.
int IndicatorRow::heightForWidth(int w) const {
  const int margin = verticalMargin();
  return qMax(theme_size::kCheckIndicator, textHeight(qMax(1, w - textX() - contentsMargins().right()))) + 2 * margin;
}

QSize IndicatorRow::sizeHint() const {
  // At this width the text's room is its natural width, so heightForWidth() answers from the
  // unbounded layout and shapes nothing further.
  const int w = textX() + natural().widest + contentsMargins().right();
  return {w, heightForWidth(w)};
}

// The height that goes with a narrow width is asked of heightForWidth when the row gets one:
// laying the text out at the minimum width only to report it would shape it once more.
QSize IndicatorRow::minimumSizeHint() const {
  const int margin = verticalMargin();
  // A long text asks for no more than 120 pixels and wraps from there on, while one of 80 asks for
  // its 80.
  return {textX() + qMin(natural().widest, 120), qMax(theme_size::kCheckIndicator, natural().height) + 2 * margin};
}

bool IndicatorRow::event(QEvent* e) {
  switch (e->type()) {
    case QEvent::FontChange:
      // Both the unbounded layout and the wrapped heights were made with the old font. They go
      // before the geometry update, which leads to new size questions.
      natural_.reset();
      heights_.clear();
      updateGeometry();
      update();
      break;
    case QEvent::StyleChange:
    case QEvent::PaletteChange:
    case QEvent::FocusIn:
    case QEvent::FocusOut:
      update();
      break;
    default:
      break;
  }
  return QWidget::event(e);
}

void IndicatorRow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const ThemeValues v = ThemeController::values(this);
  const IndicatorColors c = indicatorColors(v);
  const bool active = indicatorEnabled_;
  const int margin = verticalMargin();
  const int size = theme_size::kCheckIndicator;
  const int textWidth = qMax(1, width() - textX() - contentsMargins().right());
  // Besides deciding the case, this call makes sure natural_ is filled, which the next line relies
  // on when it copies the pointer. The order of the two lines matters.
  const bool fits = textWidth >= natural().widest;
  const std::shared_ptr<const LaidText> laid = fits ? natural_ : laidText(text_, font(), textWidth);
  const QTextLayout& layout = laid->layout;
  // An empty text may have no line at all; taking the indicator's size instead makes both centring
  // offsets zero.
  const qreal firstLine = layout.lineCount() ? layout.lineAt(0).height() : size;
  // Indicator and first line are centred on each other by moving the smaller one down. A line of
  // 24 beside a size of 20 lowers the box by 2; a line of 16 lowers the text by 2 further below.
  // Later lines of wrapped text do not move the indicator.
  const QRectF box(contentsMargins().left(), margin + qMax(0.0, (firstLine - size) / 2), size, size);
  // The position is rounded to whole logical pixels, so at whole scale factors the cached pixmap
  // is copied without blurring.
  p.drawPixmap(QPointF(qRound(box.left()), qRound(box.top())), indicatorPixmap(kind_, checked_, active ? c.accent : c.disabled,
                                              active ? c.outline : c.disabled, devicePixelRatioF()));
  if (!badge_.isNull()) {
    const QSizeF b = badge_.deviceIndependentSize();
    p.drawPixmap(QPointF(box.right() + kIndicatorGap, box.center().y() - b.height() / 2), badge_);
  }
  const std::optional<QColor> grey = disabledTextColor(this, textEnabled_);
  p.setPen(grey ? *grey : (v.text.isValid() ? v.text : palette().color(QPalette::WindowText)));
  const QPointF textAt(textX(), margin + qMax(0.0, (size - firstLine) / 2));
  layout.draw(&p, textAt);
  // The keyboard's place: a frame around the text, which the row's edges never clip.
  if (hasFocus()) {
    QColor frame = c.accent;
    frame.setAlpha(160);
    p.setPen(QPen(frame, 1));
    p.setBrush(Qt::NoBrush);
    const int shown = fits ? laid->widest : textWidth;
    // The frame starts 4.5 left of the text and its width is capped so that it ends half a pixel
    // before the row's right edge. With the text at 26, a row of 200 and a text of 100, it starts
    // at 21.5 and takes the smaller of 108 and 178. The half pixels put the one-pixel pen on pixel
    // centres.
    p.drawRoundedRect(QRectF(textAt.x() - 4.5, 0.5, qMin(shown + 8, width() - textX() + 4), height() - 1.0), 3, 3);
  }
}

void IndicatorRow::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton && takesClicks()) {
    // An accepted press stays with this row. A row that takes no clicks hands it to the base
    // class, which lets it travel on to the parent.
    e->accept();
    return;
  }
  QWidget::mousePressEvent(e);
}

void IndicatorRow::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton && takesClicks() && rect().contains(e->position().toPoint())) {
    click();
    e->accept();
    return;
  }
  QWidget::mouseReleaseEvent(e);
}

void IndicatorRow::keyPressEvent(QKeyEvent* e) {
  // Repeats from a held key are left out, so holding the space bar toggles once instead of
  // flickering.
  if ((e->key() == Qt::Key_Space || e->key() == Qt::Key_Select) && !e->isAutoRepeat() && takesClicks()) {
    click();
    return;
  }
  QWidget::keyPressEvent(e);
}

// ---- OptionCheckBox ----

OptionCheckBox::OptionCheckBox(AppInstance& app, OptionCheckBoxArgs args, QWidget* parent)
    : IndicatorRow(Kind::check, trKey(app, args.label), kRowText, parent), app_(app), args_(std::move(args)) {
  // Reads args_ and not args, which has been moved from by now. The name is built from the key, so
  // it does not vary with the language.
  setObjectName(QStringLiteral("option:") + args_.key);
  enabled_ = args_.enabled;
  bool value = read();
  // From here on the value is the one shown; the stored one is its opposite for a reversed option.
  if (args_.reverse) value = !value;
  fixed_ = isOptionFixed(app_, args_.key);
  // A fake value is shown as given, without the reversal, and the row is treated as disabled so it
  // cannot be stored.
  if (args_.fakeValue) {
    value = *args_.fakeValue;
    enabled_ = false;
  }
  setChecked(value);
  setTextEnabled(enabled_);
  // A click asks for the other value; the box shows what the core reads back afterwards.
  if (takesInput()) setOnClick([this] { (void)change(!isChecked()); });
}

// Returns the stored value before any reversal. A getter in the arguments replaces the core's
// options; a failed read from the core counts as false, which a reversed box shows as checked.
bool OptionCheckBox::read() {
  if (args_.optGetter) return args_.optGetter();
  try {
    return args_.isServer ? mainGetBoolOptionSync(app_, args_.key) : mainGetLocalBoolOptionSync(app_, args_.key);
  } catch (const std::exception& e) {
    qWarning().noquote() << QStringLiteral("Failed to read option %1: %2").arg(args_.key, e.what());
    return false;
  }
}

// Takes the value as shown and stores it, reversed if need be: checking a reversed box stores
// false, false is read back, and the box is set to checked. The returned future resolves once the
// box has been refreshed, after a failed store as well, so it tells the caller when and not
// whether the store worked.
Future<void> OptionCheckBox::change(bool v) {
  if (!takesInput()) return Future<void>::ready();
  const bool store = args_.reverse ? !v : v;
  Future<void> done = Future<void>::ready();
  try {
    if (args_.optSetter)
      done = args_.optSetter(args_.key, store);
    else
      done = args_.isServer ? mainSetBoolOption(app_, args_.key, store) : mainSetLocalBoolOption(app_, args_.key, store);
  } catch (const std::exception&) {
    // An exception thrown straight away is turned into a failed future, so that it is logged and
    // the box refreshed on the same path as a failure that arrives later.
    done = Future<void>::failed(std::current_exception());
  }
  Promise<void> shown;
  QPointer<OptionCheckBox> self(this);
  done.then(this, [self, shown](const Future<void>& f) {
    if (f.hasError()) qWarning().noquote() << QStringLiteral("Failed to store option: ") + QString::fromStdString(f.errorText());
    // Whatever happened, the box shows what is stored now.
    const bool stored = self->read();
    self->setChecked(self->args_.reverse ? !stored : stored);
    // The callback gets the stored value, not the shown one; for a reversed option the two differ.
    if (self->args_.update) self->args_.update(stored);
    shown.resolve();
  });
  return shown.future();
}

// ---- SettingRadio ----

SettingRadio::SettingRadio(AppInstance& app, const QString& value, const QString& groupValue, const QString& label,
                           std::function<void(const QString&)> onChanged, bool translateLabel, QWidget* parent)
    : IndicatorRow(Kind::radio, translateLabel ? trKey(app, label) : label, kRadioText, parent), value_(value) {
  setObjectName(QStringLiteral("radio:") + value);
  // The mark is set here from the group's value. The handler below reports this radio's value and
  // does not move the mark; that takes a call of setChecked().
  setChecked(value == groupValue);
  // Without a callback the text is greyed and no handler is set, so the row takes neither the hand
  // cursor nor the focus.
  setTextEnabled(bool(onChanged));
  if (onChanged) setOnClick([onChanged, value] { onChanged(value); });
}

// ---- SettingCard ----

namespace {

constexpr int kCardRadius = 10;

// A rounded rectangle as solid fills and four corners cut from a circle drawn once per colour,
// over the backdrop's colour in the corners: an antialiased path the size of a card was most
// of a page's painting, and an opaque card spares the page painting beneath it.
void fillRounded(QPainter& p, const QRect& r, const QColor& color, const QColor& backdrop, qreal dpr) {
  struct Key {
    QRgb color, backdrop;
    qreal dpr;
    bool operator==(const Key&) const = default;
  };
  const QPixmap pm = cachedPixmap(Key{color.rgba(), backdrop.rgba(), dpr}, QSize(2 * kCardRadius, 2 * kCardRadius), dpr,
                                  [&](QPainter& c) {
                                    // The area outside the circle gets the backdrop's colour and
                                    // not transparency, so the corners cover what was there
                                    // before. That is also why the backdrop is part of the key.
                                    c.fillRect(QRect(0, 0, 2 * kCardRadius, 2 * kCardRadius), backdrop);
                                    c.setPen(Qt::NoPen);
                                    c.setBrush(color);
                                    c.drawEllipse(QRectF(0.5, 0.5, 2 * kCardRadius - 1, 2 * kCardRadius - 1));
                                  });
  const int k = kCardRadius;
  // Below 20 pixels in either direction the four corners would overlap, so a small rectangle is
  // drawn as a path. It is inset by half a pixel like the circle, so the two cases have the same
  // edge.
  if (r.width() < 2 * k || r.height() < 2 * k) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(r, backdrop);
    QPainterPath path;
    path.addRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), k, k);
    p.fillPath(path, color);
    p.restore();
    return;
  }
  // For a card of 100 by 60 this fills a middle of 80 by 60; the two side strips are 10 by 40 each
  // and leave four squares of 10 for the corners.
  p.fillRect(r.adjusted(k, 0, -k, 0), color);
  p.fillRect(QRect(r.left(), r.top() + k, k, r.height() - 2 * k), color);
  // QRect::right() is the last column inside, so the strip starts at right - k + 1: with a right
  // of 99 that is 90.
  p.fillRect(QRect(r.right() - k + 1, r.top() + k, k, r.height() - 2 * k), color);
  // The source rectangles are in the pixmap's real pixels while the targets are logical: at a
  // ratio of 2 a corner of 10 is cut from a square of 20.
  const qreal s = k * dpr;
  p.drawPixmap(QRectF(r.left(), r.top(), k, k), pm, QRectF(0, 0, s, s));
  p.drawPixmap(QRectF(r.right() - k + 1, r.top(), k, k), pm, QRectF(s, 0, s, s));
  p.drawPixmap(QRectF(r.left(), r.bottom() - k + 1, k, k), pm, QRectF(0, s, s, s));
  p.drawPixmap(QRectF(r.right() - k + 1, r.bottom() - k + 1, k, k), pm, QRectF(s, s, s, s));
}

}  // namespace

// ---- CardLayout ----

CardLayout::~CardLayout() {
  // Deletes the layout items and nested row layouts. The widgets behind them belong to their
  // parent widget and are not deleted with the item.
  for (Entry& e : items_) delete e.item;
}

// An index below zero or past the end appends: with three entries both -1 and 5 come last, and 0
// goes first. A null widget is ignored, so an optional one can be passed straight in.
void CardLayout::insertWidget(int index, QWidget* w, bool leading, int indent, int gapAfter) {
  if (!w) return;
  addChildWidget(w);
  index = index < 0 || index > count() ? count() : index;
  items_.insert(items_.begin() + index, Entry{new QWidgetItemV2(w), leading, indent, gapAfter});
  invalidate();
}

void CardLayout::addRow(QLayout* row) {
  // Adopts the nested layout first, so that its widgets get this layout's widget as their parent.
  addChildLayout(row);
  addItem(row);
}

// Takes the item over; it is deleted with the layout unless takeAt() has handed it out before.
void CardLayout::addItem(QLayoutItem* item) {
  items_.push_back(Entry{item, false, 0, 0});
  invalidate();
}

QLayoutItem* CardLayout::itemAt(int index) const {
  return index >= 0 && index < count() ? items_[size_t(index)].item : nullptr;
}

// The caller owns the returned item from here on. Its indent and gap are lost with the entry, so
// putting it back through addItem() starts with zeros.
QLayoutItem* CardLayout::takeAt(int index) {
  if (index < 0 || index >= count()) return nullptr;
  QLayoutItem* item = items_[size_t(index)].item;
  items_.erase(items_.begin() + index);
  invalidate();
  return item;
}

void CardLayout::invalidate() {
  // -1 marks the height as unknown and an invalid size does so for the hint. Both must be dropped
  // on each change, or the card would keep the height of its former rows.
  hfwWidth_ = -1;
  hint_ = QSize();
  QLayout::invalidate();
}

// An item's height in a column of the given width, and the width it takes there.
int CardLayout::itemHeight(const Entry& e, int width, int* itemWidth) const {
  const int room = qMax(0, width - e.indent);
  const QSize hint = e.item->sizeHint(), min = e.item->minimumSize(), max = e.item->maximumSize();
  // A leading item takes its hinted width, another one the whole room, within its own limits. With
  // a width of 300 and an indent of 20 the room is 280: a leading hint of 120 gives 120, a full
  // row gives 280, or 200 if that is its maximum. An item whose minimum is 320 gets 320 and sticks
  // out; widening the upper bound to the minimum keeps the bounds in order.
  const int w = qBound(min.width(), e.leading ? qMin(hint.width(), room) : room, qMin(max.width(), qMax(room, min.width())));
  if (itemWidth) *itemWidth = w;
  const int h = e.item->hasHeightForWidth() ? e.item->heightForWidth(w) : hint.height();
  return qBound(min.height(), h, max.height());
}

int CardLayout::heightForWidth(int w) const {
  if (w == hfwWidth_) return hfwHeight_;
  const QMargins m = contentsMargins();
  const int inner = w - m.left() - m.right();
  int h = 0, shown = 0;
  for (const Entry& e : items_) {
    // Empty items, such as hidden widgets, add no height, gap or spacing. Spacing stands between
    // shown items, while the gap follows its own item even at the end: heights of 20 and 30, a
    // spacing of 4 and a gap of 6 after the first make 60.
    if (e.item->isEmpty()) continue;
    h += itemHeight(e, inner) + e.gapAfter + (shown++ ? spacing() : 0);
  }
  hfwWidth_ = w;
  hfwHeight_ = h + m.top() + m.bottom();
  return hfwHeight_;
}

// Kept until the next change: asking for it lays the rows out at their natural width, which
// is not the card's, and would throw away the height kept for the card's own width.
QSize CardLayout::sizeHint() const {
  if (hint_.isValid()) return hint_;
  const QMargins m = contentsMargins();
  int w = 0;
  for (const Entry& e : items_)
    if (!e.item->isEmpty()) w = qMax(w, e.indent + e.item->sizeHint().width());
  w += m.left() + m.right();
  // One width is kept at a time and the next call overwrites it, so the pair is saved here and put
  // back afterwards.
  const int keptWidth = hfwWidth_, keptHeight = hfwHeight_;
  hint_ = QSize(w, heightForWidth(w));
  if (keptWidth >= 0) hfwWidth_ = keptWidth, hfwHeight_ = keptHeight;
  return hint_;
}

QSize CardLayout::minimumSize() const {
  // Sums the minimum heights with the same spacing and gaps, without asking for heights by width;
  // wrapped rows may need more, which heightForWidth() reports.
  const QMargins m = contentsMargins();
  int w = 0, h = 0, shown = 0;
  for (const Entry& e : items_) {
    if (e.item->isEmpty()) continue;
    const QSize min = e.item->minimumSize();
    w = qMax(w, e.indent + min.width());
    h += min.height() + e.gapAfter + (shown++ ? spacing() : 0);
  }
  return {w + m.left() + m.right(), h + m.top() + m.bottom()};
}

// Must add up spacing, gaps and heights as heightForWidth() does, or the last rows would miss the
// height the card was given. Rows are not stretched, so spare height stays empty below them.
void CardLayout::setGeometry(const QRect& r) {
  QLayout::setGeometry(r);
  const QRect area = r.marginsRemoved(contentsMargins());
  int y = area.top(), shown = 0;
  for (const Entry& e : items_) {
    if (e.item->isEmpty()) continue;
    if (shown++) y += spacing();
    int w = 0;
    const int h = itemHeight(e, area.width(), &w);
    e.item->setGeometry(QRect(area.left() + e.indent, y, w, h));
    y += h + e.gapAfter;
  }
}

// ---- SettingCard ----

SettingCard::SettingCard(AppInstance& app, const QString& title, QWidget* parent)
    : QWidget(parent), title_(title.isEmpty() ? QString() : trKey(app, title)) {
  setObjectName(QStringLiteral("card:") + title);
  setMaximumWidth(kCardMaxWidth);
  column_ = new CardLayout(this);
  column_->setSpacing(4);
  // A titled card paints every pixel of itself, its corners in the page's colour.
  if (!title_.isEmpty()) setAttribute(Qt::WA_OpaquePaintEvent);
  placeTitle();
}

// The title is drawn in the card's top margin, one line high; the card's own font stays the
// one its rows inherit.
QFont SettingCard::titleFont() const {
  QFont f = font();
  f.setPixelSize(kCardTitle);
  return f;
}

void SettingCard::placeTitle() {
  if (title_.isEmpty())
    column_->setContentsMargins(0, 0, 0, 0);
  else
    column_->setContentsMargins(16, 12 + QFontMetrics(titleFont()).height() + 6, 16, 14);
}

void SettingCard::add(QWidget* w) { column_->insertWidget(-1, w, false); }

// A leading widget keeps its hinted width at the left instead of being widened to the column, as
// one passed to add() is.
void SettingCard::addLeading(QWidget* w, int indent, int gapAfter) { column_->insertWidget(-1, w, true, indent, gapAfter); }

void SettingCard::insert(int at, QWidget* w, bool leading, int indent) { column_->insertWidget(at, w, leading, indent); }

bool SettingCard::event(QEvent* e) {
  // The title's line height comes from the card's font, so the space reserved for it is worked out
  // again.
  if (e->type() == QEvent::FontChange && !title_.isEmpty()) placeTitle();
  if (e->type() == QEvent::StyleChange || e->type() == QEvent::PaletteChange) update();
  return QWidget::event(e);
}

void SettingCard::paintEvent(QPaintEvent*) {
  // An untitled card is a bare column: it paints nothing, lets the page show through, and is
  // therefore not marked opaque.
  if (title_.isEmpty()) return;
  QPainter p(this);
  const ThemeValues v = ThemeController::values(this);
  fillRounded(p, rect(), v.card, scaffoldColor(this), devicePixelRatioF());
  p.setPen(v.text.isValid() ? v.text : palette().color(QPalette::WindowText));
  const QFont f = titleFont();
  const QFontMetrics fm(f);
  p.setFont(f);
  drawTextLine(p, QRect(16, 12, width() - 32, fm.height()), title_);
}

// ---- buttons and rows ----

LinkLabel::LinkLabel(const QString& text, int pixelSize, std::function<void()> action, QWidget* parent)
    : QWidget(parent), text_(text), action_(std::move(action)) {
  QFont f = font();
  f.setPixelSize(pixelSize);
  f.setUnderline(true);
  setFont(f);
  // The text is shortened in the middle when space is short, so the tooltip holds it in full.
  setToolTip(plainToolTip(text_));
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::TabFocus);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QSize LinkLabel::sizeHint() const { return {textAdvance(font(), text_) + 2, fontMetrics().height()}; }

// A long link may shrink to 80 pixels, which the elision while painting makes possible; a shorter
// one keeps its own width.
QSize LinkLabel::minimumSizeHint() const { return {qMin(sizeHint().width(), 80), fontMetrics().height()}; }

void LinkLabel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setPen(kAccentColor);
  drawTextLine(p, rect(), text_, Qt::ElideMiddle);
  if (hasFocus()) {
    QColor halo = kAccentColor;
    halo.setAlpha(90);
    p.setPen(QPen(halo, 1));
    // The rectangle is drawn one smaller because a one-pixel outline covers a column and a row
    // beyond its size and would be cut off at the right and bottom.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
  }
}

void LinkLabel::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && action_) action_();
  QWidget::mouseReleaseEvent(e);
}

void LinkLabel::keyPressEvent(QKeyEvent* e) {
  if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_Space) && action_) {
    action_();
    return;
  }
  QWidget::keyPressEvent(e);
}

SettingButton::SettingButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {
  // Makes the toolkit send the hover events that event() turns into repaints; without them the
  // lighter fill would not follow the mouse.
  setAttribute(Qt::WA_Hover);
}

namespace {
constexpr int kButtonPadX = 16, kButtonHeight = 34, kButtonIconGap = 6;
}  // namespace

// Includes the gap to the label and is zero without an icon. The size hint and the painting both
// use it, so the measured width fits what is drawn.
int SettingButton::iconWidth() const { return icon().isNull() ? 0 : iconSize().width() + kButtonIconGap; }

// An icon 18 wide with a label of 60 asks for 18 + 6 + 60 + 32, which is 116.
QSize SettingButton::sizeHint() const { return {iconWidth() + textAdvance(font(), text()) + 2 * kButtonPadX, kButtonHeight}; }

QSize SettingButton::minimumSizeHint() const { return sizeHint(); }

bool SettingButton::event(QEvent* e) {
  switch (e->type()) {
    case QEvent::HoverEnter:
    case QEvent::HoverLeave:
    case QEvent::StyleChange:
    case QEvent::PaletteChange:
      update();
      break;
    case QEvent::FontChange:
      updateGeometry();
      break;
    default:
      break;
  }
  return QPushButton::event(e);
}

void SettingButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const ThemeValues v = ThemeController::values(this);
  QColor fill = isEnabled() ? v.raisedBackground : v.raisedDisabledBackground;
  if (isEnabled() && (underMouse() || isDown())) fill = fill.lighter(112);
  // The fill already reflects hover and disabled state, so its colour stands for those states in
  // the key. The size is needed because the pixmap covers the whole button.
  struct Key {
    QSize size;
    QRgb fill;
    qreal dpr;
    bool operator==(const Key&) const = default;
  };
  const qreal dpr = devicePixelRatioF();
  p.drawPixmap(0, 0, cachedPixmap(Key{size(), fill.rgba(), dpr}, size(), dpr, [&](QPainter& b) {
    b.setPen(Qt::NoPen);
    b.setBrush(fill);
    b.drawRoundedRect(QRectF(rect()), theme_size::kButtonRadius, theme_size::kButtonRadius);
  }));
  p.setRenderHint(QPainter::Antialiasing);
  // The keyboard's place, once the keyboard has moved it (as the toolkit's own buttons do).
  if (hasFocus() && window()->testAttribute(Qt::WA_KeyboardFocusChange)) {
    QColor halo = isEnabled() ? v.raisedText : v.raisedDisabledText;
    halo.setAlpha(150);
    p.setPen(QPen(halo, 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(rect()).adjusted(2.5, 2.5, -2.5, -2.5), theme_size::kButtonRadius - 2,
                      theme_size::kButtonRadius - 2);
  }
  // The icon and the label, centred together.
  const int iconW = iconWidth();
  const int w = iconW + textAdvance(font(), text());
  QRect r = rect().adjusted(kButtonPadX, 0, -kButtonPadX, 0);
  // A button of 200 leaves 168 inside the padding; a content of 84 then starts at 16 + 42, which
  // is 58. Content wider than that room starts at the padding and is limited by the rectangle.
  if (w < r.width()) r.setLeft(r.left() + (r.width() - w) / 2);
  if (iconW) {
    const QSize is = iconSize();
    p.drawPixmap(r.left(), (height() - is.height()) / 2,
                 icon().pixmap(is, devicePixelRatioF(), isEnabled() ? QIcon::Normal : QIcon::Disabled));
    r.setLeft(r.left() + iconW);
  }
  p.setPen(isEnabled() ? v.raisedText : v.raisedDisabledText);
  drawTextLine(p, r, text());
}

QPushButton* settingButton(AppInstance& app, const QString& label, std::function<void()> action, const QString& tip,
                           bool enabled) {
  auto* b = new SettingButton(trKey(app, label));
  // Named after the untranslated label, so the button can be found under one name in any language.
  b->setObjectName(QStringLiteral("button:") + label);
  b->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
  if (!tip.isEmpty()) b->setToolTip(plainToolTip(trKey(app, tip)));
  // A button without an action is disabled even if enabled is true, so it never looks usable while
  // doing nothing.
  if (enabled && action) {
    b->setCursor(Qt::PointingHandCursor);
    // The button is the connection's context, so the stored action goes away with it.
    QObject::connect(b, &QPushButton::clicked, b, [action](bool) { action(); });
  } else {
    b->setEnabled(false);
  }
  return b;
}

QWidget* subLabeledWidget(AppInstance& app, const QString& label, QWidget* child, bool enabled) {
  auto* w = new QWidget();
  auto* row = new QHBoxLayout(w);
  row->setContentsMargins(30, 0, 0, 0);
  row->setSpacing(0);
  auto* l = rowLabel(trKey(app, label) + QStringLiteral(": "), kRowText, enabled, w);
  // Overrides the wrapping rowLabel() chose from the text's length, so that the label stays on one
  // line in front of its child.
  l->setWordWrap(false);
  row->addWidget(l);
  row->addSpacing(10);
  row->addWidget(child);
  row->addStretch(1);
  return w;
}

// With a PIN in effect the dialog receives onUnlocked and decides when to run it; otherwise the
// permission check decides. A check that fails or is refused ends without calling onUnlocked.
void runUnlockFlow(AppInstance& app, std::function<void()> onUnlocked) {
  QString pin;
  try {
    pin = app.platformFFI().bind().mainGetUnlockPin();
  } catch (const std::exception& e) {
    qWarning().noquote() << QStringLiteral("Failed to read the unlock PIN: ") + e.what();
  }
  if (!pin.isEmpty() && !isUnlockPinDisabled(app)) {
    openDialog(app, "checkUnlockPinDialog", [pin, onUnlocked](const SettingsDialogs& d) {
      if (!d.checkUnlockPinDialog) return false;
      d.checkUnlockPinDialog(pin, onUnlocked);
      return true;
    });
    return;
  }
  QObject* ctx = &app;
  callMainCheckSuperUserPermission(app).then(ctx, [onUnlocked](const Future<bool>& f) {
    if (f.hasValue() && f.get()) onUnlocked();
  });
}

Future<void> startServiceSwitch(AppInstance& app, bool on) {
  // The lambda captures nothing and takes its values as parameters, because they are copied into
  // the coroutine's frame. Captures would live in the temporary lambda, which is gone by the time
  // the coroutine resumes. The app is held as a pointer and has to outlive the wait.
  return [](AppInstance* a, bool on) -> Task<void> {
    // The permission is asked for only when the program is installed; a refusal finishes the task
    // without touching the option. The option stored below means stopped, so switching on writes
    // false.
    if (a->platformFFI().bind().mainIsInstalled() && !co_await callMainCheckSuperUserPermission(*a)) co_return;
    (void)mainSetBoolOption(*a, QStringLiteral("stop-service"), !on);
  }(&app, on);
}

QWidget* lockCard(AppInstance& app, bool locked, const QString& label, std::function<void()> onUnlocked) {
  // Null means that no card is needed; addCard() accepts it, so the result can be passed on
  // unchecked.
  if (!locked) return nullptr;
  auto* card = new SettingCard(app, QString());
  card->setObjectName(QStringLiteral("lockCard"));
  auto* b = new SettingButton(trKey(app, label));
  b->setIcon(QIcon(settingsIcon(QStringLiteral("shield"), Qt::white, 18, 2.0)));
  b->setObjectName(QStringLiteral("button:") + label);
  b->setCursor(Qt::PointingHandCursor);
  b->setMinimumHeight(40);
  AppInstance* a = &app;
  QObject::connect(b, &QPushButton::clicked, b, [a, onUnlocked](bool) { runUnlockFlow(*a, onUnlocked); });
  card->add(b);
  return card;
}

// ---- SettingsScrollPage ----

// The thumb of a settings page: drawn over the page's right margin, dragged, or a click
// beside it turns a page.
class PageScroller : public QWidget {
 public:
  explicit PageScroller(SettingsScrollPage* page) : QWidget(page), page_(page) {
    setAttribute(Qt::WA_Hover);
    // Nothing is painted behind the thumb, so the page stays visible in the rest of the strip.
    setAttribute(Qt::WA_NoSystemBackground);
  }
  static int thickness() { return theme_size::kScrollbarThickness + 2 * theme_size::kScrollbarMargin; }
  QRect thumb() const {
    const int track = height() - 2 * theme_size::kScrollbarMargin, max = page_->scrollMaximum();
    if (max <= 0 || track <= 0) return {};
    // The thumb takes the share of the track that the page takes of the content, but at least 20
    // pixels, or the whole track if that is shorter. With a height of 400, a maximum of 400 and
    // margins of 2 the track is 396 and the thumb 198. The 64-bit product keeps very long pages
    // from overflowing.
    const int length = qBound(qMin(20, track), int(qint64(track) * height() / (height() + max)), track);
    // Continuing those numbers, an offset of 200 puts the top at 2 + 198 * 200 / 400, which is
    // 101.
    const int top = theme_size::kScrollbarMargin + int(qint64(track - length) * page_->scrollOffset() / max);
    return {theme_size::kScrollbarMargin, top, theme_size::kScrollbarThickness, length};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const QRect t = thumb();
    if (t.isEmpty()) return;
    const ThemeValues v = ThemeController::values(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(grab_ >= 0 ? v.thumbDragged : underMouse() ? v.thumbHovered : v.thumb);
    p.drawRoundedRect(QRectF(t), 3, 3);
  }
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton) return;
    const QRect t = thumb();
    const int y = qRound(e->position().y());
    if (t.contains(e->position().toPoint())) {
      // Remembers where in the thumb it was taken, so it stays under the pointer and does not jump
      // to it on the first move.
      grab_ = y - t.top();
      update();
    } else {
      // Beside the thumb, a click above it goes one page height back and one below it goes
      // forward; scrollTo() keeps the result in range.
      page_->scrollTo(page_->scrollOffset() + (y < t.top() ? -1 : 1) * page_->height());
    }
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    if (grab_ < 0) return;
    const QRect t = thumb();
    const int room = height() - 2 * theme_size::kScrollbarMargin - t.height();
    if (room <= 0) return;
    const int top = qRound(e->position().y()) - grab_ - theme_size::kScrollbarMargin;
    // The inverse of thumb(): a top of 99 in a free track of 198 with a maximum of 400 gives an
    // offset of 200. Dragging past either end gives a value out of range, which scrollTo() clamps.
    page_->scrollTo(int(qint64(top) * page_->scrollMaximum() / room));
  }
  void mouseReleaseEvent(QMouseEvent*) override {
    grab_ = -1;
    update();
  }
  bool event(QEvent* e) override {
    if (e->type() == QEvent::HoverEnter || e->type() == QEvent::HoverLeave) update();
    return QWidget::event(e);
  }

 private:
  SettingsScrollPage* page_;
  int grab_ = -1;  // where in the thumb it was taken, while dragged
};

SettingsScrollPage::SettingsScrollPage(QWidget* parent) : QWidget(parent) {
  inner_ = new QWidget(this);
  column_ = new QVBoxLayout(inner_);
  column_->setContentsMargins(20, 12, 20, 20);
  column_->setSpacing(12);
  // The column's layout sits on the inner widget, so its layout requests arrive there and not at
  // the page; the filter brings them back.
  inner_->installEventFilter(this);
  fillWithScaffold(this);
}

// The column at the page's width, never shorter than the page. Laid out only when shown:
// every width a row's text is wrapped at costs a text layout.
void SettingsScrollPage::place() {
  // Setting the geometry below can cause a layout request that leads back here, which the flag
  // stops. A hidden page is skipped and caught up on by its show event.
  if (placing_ || !isVisible()) return;
  placing_ = true;
  const int W = width(), H = height();
  int h = column_->hasHeightForWidth() ? column_->totalHeightForWidth(W) : column_->totalSizeHint().height();
  h = qMax(h, column_->totalMinimumSize().height());
  // A content of 900 in a page of 600 allows offsets up to 300, and an offset of 500 left from
  // longer content is pulled back to that. A content of 400 gives a maximum of 0, and the inner
  // widget is stretched to 600.
  maximum_ = qMax(0, h - H);
  offset_ = qBound(0, offset_, maximum_);
  inner_->setGeometry(0, -offset_, W, qMax(h, H));
  // The scroller is made when a page first overflows and is hidden, not deleted, when the content
  // fits again.
  if (maximum_ > 0 && !scroller_) scroller_ = new PageScroller(this);
  if (scroller_) {
    scroller_->setGeometry(W - PageScroller::thickness(), 0, PageScroller::thickness(), H);
    scroller_->setVisible(maximum_ > 0);
    scroller_->raise();
    scroller_->update();
  }
  placing_ = false;
}

void SettingsScrollPage::scrollTo(int offset) {
  // Callers may pass an offset out of range. Moving the inner widget does not change its size, so
  // scrolling costs no new layout.
  offset = qBound(0, offset, maximum_);
  if (offset == offset_) return;
  offset_ = offset;
  inner_->move(0, -offset_);
  if (scroller_) scroller_->update();
}

bool SettingsScrollPage::event(QEvent* e) {
  if (e->type() == QEvent::LayoutRequest || e->type() == QEvent::Show) place();
  return QWidget::event(e);
}

bool SettingsScrollPage::eventFilter(QObject* watched, QEvent* e) {
  // A card shown, hidden or filled later changes what the column needs.
  if (watched == inner_ && e->type() == QEvent::LayoutRequest) place();
  return QWidget::eventFilter(watched, e);
}

void SettingsScrollPage::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  place();
}

void SettingsScrollPage::wheelEvent(QWheelEvent* e) {
  if (maximum_ <= 0) {
    // With nothing to scroll the event is left for the parent, which may be able to scroll itself.
    e->ignore();
    return;
  }
  // Three lines of 20 pixels a notch, as a list scrolls; a touchpad gives its own pixels.
  const int dy = !e->pixelDelta().isNull() ? e->pixelDelta().y() : e->angleDelta().y() * 60 / 120;
  // The delta is positive when the wheel turns away from the user, which moves towards the top,
  // hence the subtraction. One notch of 120 gives 60 pixels, and a finer step of 30 gives 15.
  scrollTo(offset_ - dy);
  e->accept();
}

void SettingsScrollPage::keyPressEvent(QKeyEvent* e) {
  switch (e->key()) {
    case Qt::Key_PageUp: scrollTo(offset_ - height()); break;
    case Qt::Key_PageDown: scrollTo(offset_ + height()); break;
    case Qt::Key_Home:
      // Home and End need the control key here; without it they are passed on as ordinary keys.
      if (e->modifiers() & Qt::ControlModifier) scrollTo(0); else QWidget::keyPressEvent(e);
      break;
    case Qt::Key_End:
      if (e->modifiers() & Qt::ControlModifier) scrollTo(maximum_); else QWidget::keyPressEvent(e);
      break;
    default: QWidget::keyPressEvent(e);
  }
}

bool SettingsScrollPage::focusNextPrevChild(bool next) {
  // A child asks its parent to move the focus, so tabbing between the rows comes through here. The
  // focus has to move first, because the widget to scroll to is the one that holds it afterwards.
  const bool moved = QWidget::focusNextPrevChild(next);
  if (moved)
    if (QWidget* f = QApplication::focusWidget(); f && inner_->isAncestorOf(f)) ensureVisible(f);
  return moved;
}

void SettingsScrollPage::ensureVisible(QWidget* w) {
  if (!inner_->isAncestorOf(w)) return;
  // Measured within the inner widget, so the position does not depend on how far the page is
  // scrolled.
  const QRect r(w->mapTo(inner_, QPoint(0, 0)), w->size());
  const int H = height();
  // A widget above the view, or one taller than it, is aligned at the top so its beginning is
  // seen. One below is brought up just far enough: a bottom of 729 in a page of 600 gives an
  // offset of 130.
  if (r.top() < offset_ || r.height() > H)
    scrollTo(r.top());
  else if (r.bottom() >= offset_ + H)
    scrollTo(r.bottom() - H + 1);
}

QColor scaffoldColor(const QWidget* w) {
  const ThemeValues v = ThemeController::values(w);
  QColor bg = v.scaffold.isValid() ? v.scaffold : w->palette().color(QPalette::Window);
  // A translucent colour would let old pixels through, and titled cards rely on this colour to
  // cover their corners.
  bg.setAlpha(255);
  return bg;
}

void fillWithScaffold(QWidget* w) {
  // Opaque: the pixels of the tab shown before must not stay behind the rows.
  w->setAutoFillBackground(true);
  followThemeColors(w, [w] {
    QPalette pal = w->palette();
    const QColor bg = scaffoldColor(w);
    pal.setColor(QPalette::Window, bg);
    pal.setColor(QPalette::Base, bg);
    w->setPalette(pal);
    w->setBackgroundRole(QPalette::Window);
  });
}

void SettingsScrollPage::clear() {
  while (QLayoutItem* item = column_->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      // deleteLater() waits for the event loop, so the widget is hidden at once to disappear now.
      // The delay matters when a click inside that widget is what led to the clearing.
      w->hide();
      w->deleteLater();
    }
    // takeAt() hands the item over, so it is deleted here; this also removes the stretch that
    // finish() added, which has no widget.
    delete item;
  }
}

void SettingsScrollPage::addCard(QWidget* card) {
  // The left alignment keeps a card at its preferred width instead of stretching it across the
  // column. Null is skipped, as lockCard() returns it when nothing is locked.
  if (card) column_->addWidget(card, 0, Qt::AlignLeft);
}

QSize SettingsScrollPage::sizeHint() const {
  // The hint follows the font: a line height of 16 gives 576 by 384.
  const int h = fontMetrics().height();
  return QSize(36 * h, 24 * h);
}

// The stretch takes up the spare height and keeps the cards at the top. It belongs after the last
// card, since one added later would land below it.
void SettingsScrollPage::finish() { column_->addStretch(1); }

}  // namespace kestrune::settings
