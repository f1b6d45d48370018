#include "settings/option_controls.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QDebug>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QSvgRenderer>
#include <QTextDocument>
#include <QVBoxLayout>
#include <QtMath>
#include <utility>
#include <vector>

#include "bridge/kestrune_impl.h"
#include "common/options.h"
#include "common/theme_controller.h"
#include "common/translate.h"
#include "common/view_helpers.h"
#include "instance/app_instance.h"
#include "instance/platform_ffi.h"
#include "settings/desktop_setting_page.h"
#include "runtime/task.h"

namespace kestrune::settings {

QString trKey(AppInstance& app, const QString& key) { return translate(app, key); }

void setTextEnabled(QLabel* label, bool enabled) {
  const auto apply = [label, enabled] {
    const std::optional<QColor> c = disabledTextColor(label, enabled);
    label->setStyleSheet(c ? QStringLiteral("color: %1;").arg(c->name(QColor::HexArgb)) : QString());
  };
  apply();
  followThemeColors(label, apply);
}

QPixmap settingsIcon(const QString& name, const QColor& color, int size, qreal dpr) {
  ensureSettingsAssets();
  QSvgRenderer r(QStringLiteral(":/assets/%1.svg").arg(name));
  QPixmap pm(QSize(size, size) * dpr);
  pm.setDevicePixelRatio(dpr);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  r.render(&p, QRectF(0, 0, size, size));
  p.setCompositionMode(QPainter::CompositionMode_SourceIn);
  p.fillRect(QRectF(0, 0, size, size), color);
  return pm;
}

namespace {

// A wrapping label asked its height for the same few widths on every layout pass: the
// toolkit lays the text out anew each time, which dominated building a page of rows.
class RowLabel : public QLabel {
 public:
  using QLabel::QLabel;

  int heightForWidth(int w) const override {
    if (text() != text_) {
      text_ = text();
      heights_.clear();
    }
    for (const auto& [width, height] : heights_)
      if (width == w) return height;
    const int h = QLabel::heightForWidth(w);
    if (heights_.size() >= 8) heights_.erase(heights_.begin());
    heights_.emplace_back(w, h);
    return h;
  }

 protected:
  void changeEvent(QEvent* e) override {
    if (e->type() == QEvent::FontChange || e->type() == QEvent::StyleChange) heights_.clear();
    QLabel::changeEvent(e);
  }

 private:
  mutable QString text_;
  mutable std::vector<std::pair<int, int>> heights_;
};

}  // namespace

QLabel* rowLabel(const QString& text, int pixelSize, bool enabled, QWidget* parent) {
  auto* l = new RowLabel(text, parent);
  QFont f = l->font();
  f.setPixelSize(pixelSize);
  l->setFont(f);
  // A short line never wraps in a card, and an unwrapped label is measured once; an empty
  // one is filled later with a text of any length.
  constexpr int kOneLineWidth = 320;
  l->setWordWrap(text.isEmpty() || text.contains(QLatin1Char('\n')) || Qt::mightBeRichText(text) ||
                 QFontMetrics(f).horizontalAdvance(text) > kOneLineWidth);
  if (!enabled) setTextEnabled(l, false);
  return l;
}

ClickableRow::ClickableRow(QWidget* parent) : QWidget(parent) {}

void ClickableRow::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && onClick_) onClick_();
  QWidget::mouseReleaseEvent(e);
}

// ---- IndicatorRow ----

namespace {

constexpr int kUnbounded = 1 << 20;
constexpr int kIndicatorGap = 6;

// The check mark, rendered once per size.
const QPixmap& checkMark(int size, qreal dpr) {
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

// What a screen reader is told of a row: a check box or radio button, its text and state.
class IndicatorRowAccessible : public QAccessibleWidget {
 public:
  explicit IndicatorRowAccessible(IndicatorRow* row)
      : QAccessibleWidget(row, row->kind() == IndicatorRow::Kind::check ? QAccessible::CheckBox : QAccessible::RadioButton) {}
  QString text(QAccessible::Text t) const override {
    return t == QAccessible::Name ? row()->text() : QAccessibleWidget::text(t);
  }
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.checkable = true;
    s.checked = row()->isChecked();
    s.disabled = !row()->takesClicks();
    return s;
  }
  QStringList actionNames() const override {
    return row()->takesClicks() ? QStringList{toggleAction()} : QStringList{};
  }
  void doAction(const QString& name) override {
    if (name == toggleAction() || name == pressAction()) row()->click();
  }

 private:
  IndicatorRow* row() const { return static_cast<IndicatorRow*>(widget()); }
};

QAccessibleInterface* indicatorRowFactory(const QString&, QObject* object) {
  auto* row = qobject_cast<IndicatorRow*>(object);
  return row ? new IndicatorRowAccessible(row) : nullptr;
}

}  // namespace

IndicatorRow::IndicatorRow(Kind kind, const QString& text, int pixelSize, QWidget* parent)
    : QWidget(parent), kind_(kind), text_(text) {
  static const bool factory = [] {
    QAccessible::installFactory(indicatorRowFactory);
    return true;
  }();
  (void)factory;
  QFont f = font();
  f.setPixelSize(pixelSize);
  setFont(f);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  QString shown = text_;
  shown.replace(QLatin1Char('\n'), QChar::LineSeparator);
  layout_.setText(shown);
  layout_.setFont(f);
  QTextOption opt;
  opt.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout_.setTextOption(opt);
}

void IndicatorRow::setChecked(bool on) {
  if (checked_ == on) return;
  checked_ = on;
  update();
  if (!QAccessible::isActive()) return;
  QAccessible::State changed;
  changed.checked = true;
  QAccessibleStateChangeEvent ev(this, changed);
  QAccessible::updateAccessibility(&ev);
}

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
  updateGeometry();
  update();
}

int IndicatorRow::textX() const {
  int x = contentsMargins().left() + theme_size::kCheckIndicator + kIndicatorGap;
  if (!badge_.isNull()) x += qCeil(badge_.deviceIndependentSize().width()) + kIndicatorGap;
  return x;
}

int IndicatorRow::layOut(int textWidth) const {
  qreal y = 0, widest = 0;
  layout_.beginLayout();
  for (QTextLine line = layout_.createLine(); line.isValid(); line = layout_.createLine()) {
    line.setLineWidth(textWidth);
    line.setPosition(QPointF(0, y));
    y += line.height();
    widest = qMax(widest, line.naturalTextWidth());
  }
  layout_.endLayout();
  laidOutAt_ = textWidth;
  if (textWidth == kUnbounded) {
    naturalWidth_ = qCeil(widest);
    naturalHeight_ = qCeil(y);
  }
  return qCeil(y);
}

// Most rows fit on one line: the text is shaped once, unbounded, and that layout serves every
// width it fits in. A narrower width is laid out once and remembered.
int IndicatorRow::textHeight(int textWidth) const {
  if (naturalWidth_ < 0) layOut(kUnbounded);
  if (textWidth >= naturalWidth_) return naturalHeight_;
  for (const auto& [w, h] : heights_)
    if (w == textWidth) return h;
  const int h = layOut(textWidth);
  if (heights_.size() >= 8) heights_.erase(heights_.begin());
  heights_.emplace_back(textWidth, h);
  return h;
}

int IndicatorRow::heightForWidth(int w) const {
  const int margin = verticalMargin();
  return qMax(theme_size::kCheckIndicator, textHeight(qMax(1, w - textX() - contentsMargins().right()))) + 2 * margin;
}

QSize IndicatorRow::sizeHint() const {
  if (naturalWidth_ < 0) layOut(kUnbounded);
  const int w = textX() + naturalWidth_ + contentsMargins().right();
  return {w, heightForWidth(w)};
}

// The height that goes with a narrow width is asked of heightForWidth when the row gets one:
// laying the text out at the minimum width only to report it would shape it once more.
QSize IndicatorRow::minimumSizeHint() const {
  if (naturalWidth_ < 0) layOut(kUnbounded);
  const int margin = verticalMargin();
  return {textX() + qMin(naturalWidth_, 120), qMax(theme_size::kCheckIndicator, naturalHeight_) + 2 * margin};
}

bool IndicatorRow::event(QEvent* e) {
  switch (e->type()) {
    case QEvent::FontChange:
      layout_.setFont(font());
      naturalWidth_ = laidOutAt_ = -1;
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
  if (naturalWidth_ < 0) layOut(kUnbounded);
  const bool fits = textWidth >= naturalWidth_;
  if (fits ? laidOutAt_ != kUnbounded : laidOutAt_ != textWidth) layOut(fits ? kUnbounded : textWidth);
  const qreal firstLine = layout_.lineCount() ? layout_.lineAt(0).height() : size;
  const QRectF box(contentsMargins().left(), margin + qMax(0.0, (firstLine - size) / 2), size, size);
  const QColor edge = active ? c.outline : c.disabled;
  if (kind_ == Kind::check) {
    if (checked_) {
      p.setPen(Qt::NoPen);
      p.setBrush(active ? c.accent : c.disabled);
      p.drawRoundedRect(box, theme_size::kCheckRadius, theme_size::kCheckRadius);
      const int mark = size - 4;
      p.drawPixmap(QPointF(box.left() + 2, box.top() + 2), checkMark(mark, devicePixelRatioF()));
    } else {
      p.setPen(QPen(edge, 2));
      p.setBrush(Qt::NoBrush);
      p.drawRoundedRect(box.adjusted(1, 1, -1, -1), theme_size::kCheckRadius - 1, theme_size::kCheckRadius - 1);
    }
  } else {
    const QColor ring = checked_ && active ? c.accent : edge;
    p.setPen(QPen(ring, 2));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(box.adjusted(1, 1, -1, -1));
    if (checked_) {
      p.setPen(Qt::NoPen);
      p.setBrush(active ? c.accent : c.disabled);
      const qreal r = size * 0.5 * 0.6;
      p.drawEllipse(box.center(), r, r);
    }
  }
  if (!badge_.isNull()) {
    const QSizeF b = badge_.deviceIndependentSize();
    p.drawPixmap(QPointF(box.right() + kIndicatorGap, box.center().y() - b.height() / 2), badge_);
  }
  const std::optional<QColor> grey = disabledTextColor(this, textEnabled_);
  p.setPen(grey ? *grey : (v.text.isValid() ? v.text : palette().color(QPalette::WindowText)));
  const QPointF textAt(textX(), margin + qMax(0.0, (size - firstLine) / 2));
  layout_.draw(&p, textAt);
  // The keyboard's place: a frame around the text, which the row's edges never clip.
  if (hasFocus()) {
    QColor frame = c.accent;
    frame.setAlpha(160);
    p.setPen(QPen(frame, 1));
    p.setBrush(Qt::NoBrush);
    const int shown = fits ? naturalWidth_ : textWidth;
    p.drawRoundedRect(QRectF(textAt.x() - 4.5, 0.5, qMin(shown + 8, width() - textX() + 4), height() - 1.0), 3, 3);
  }
}

void IndicatorRow::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton && takesClicks()) {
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
  if ((e->key() == Qt::Key_Space || e->key() == Qt::Key_Select) && !e->isAutoRepeat() && takesClicks()) {
    click();
    return;
  }
  QWidget::keyPressEvent(e);
}

// ---- OptionCheckBox ----

OptionCheckBox::OptionCheckBox(AppInstance& app, OptionCheckBoxArgs args, QWidget* parent)
    : IndicatorRow(Kind::check, trKey(app, args.label), kRowText, parent), app_(app), args_(std::move(args)) {
  setObjectName(QStringLiteral("option:") + args_.key);
  enabled_ = args_.enabled;
  bool value = read();
  if (args_.reverse) value = !value;
  fixed_ = isOptionFixed(app_, args_.key);
  if (args_.fakeValue) {
    value = *args_.fakeValue;
    enabled_ = false;
  }
  setChecked(value);
  setTextEnabled(enabled_);
  // A click asks for the other value; the box shows what the core reads back afterwards.
  if (takesInput()) setOnClick([this] { (void)change(!isChecked()); });
}

bool OptionCheckBox::read() {
  if (args_.optGetter) return args_.optGetter();
  try {
    return args_.isServer ? mainGetBoolOptionSync(app_, args_.key) : mainGetLocalBoolOptionSync(app_, args_.key);
  } catch (const std::exception& e) {
    qWarning().noquote() << QStringLiteral("Failed to read option %1: %2").arg(args_.key, e.what());
    return false;
  }
}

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
    done = Future<void>::failed(std::current_exception());
  }
  Promise<void> shown;
  QPointer<OptionCheckBox> self(this);
  done.then(this, [self, shown](const Future<void>& f) {
    if (f.hasError()) qWarning().noquote() << QStringLiteral("Failed to store option: ") + QString::fromStdString(f.errorText());
    // Whatever happened, the box shows what is stored now.
    const bool stored = self->read();
    self->setChecked(self->args_.reverse ? !stored : stored);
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
  setChecked(value == groupValue);
  setTextEnabled(bool(onChanged));
  if (onChanged) setOnClick([onChanged, value] { onChanged(value); });
}

// ---- SettingCard ----

SettingCard::SettingCard(AppInstance& app, const QString& title, QWidget* parent)
    : QWidget(parent), title_(title.isEmpty() ? QString() : trKey(app, title)) {
  setObjectName(QStringLiteral("card:") + title);
  setMaximumWidth(kCardMaxWidth);
  column_ = new QVBoxLayout(this);
  column_->setSpacing(6);
  body_ = new QVBoxLayout();
  body_->setContentsMargins(0, 0, 0, 0);
  body_->setSpacing(4);
  column_->addLayout(body_);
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

void SettingCard::add(QWidget* w) {
  if (w) body_->addWidget(w);
}

bool SettingCard::event(QEvent* e) {
  if (e->type() == QEvent::FontChange && !title_.isEmpty()) placeTitle();
  if (e->type() == QEvent::StyleChange || e->type() == QEvent::PaletteChange) update();
  return QWidget::event(e);
}

void SettingCard::paintEvent(QPaintEvent*) {
  if (title_.isEmpty()) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const ThemeValues v = ThemeController::values(this);
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
  p.fillPath(path, v.card);
  p.setPen(v.text.isValid() ? v.text : palette().color(QPalette::WindowText));
  const QFont f = titleFont();
  const QFontMetrics fm(f);
  p.setFont(f);
  const QRect line(16, 12, width() - 32, fm.height());
  p.drawText(line, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, fm.elidedText(title_, Qt::ElideRight, line.width()));
}

// ---- buttons and rows ----

LinkLabel::LinkLabel(const QString& text, int pixelSize, std::function<void()> action, QWidget* parent)
    : QWidget(parent), text_(text), action_(std::move(action)) {
  QFont f = font();
  f.setPixelSize(pixelSize);
  f.setUnderline(true);
  setFont(f);
  setToolTip(text_);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::TabFocus);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QSize LinkLabel::sizeHint() const { return {fontMetrics().horizontalAdvance(text_) + 2, fontMetrics().height()}; }

QSize LinkLabel::minimumSizeHint() const { return {qMin(sizeHint().width(), 80), fontMetrics().height()}; }

void LinkLabel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setPen(kAccentColor);
  p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
             fontMetrics().elidedText(text_, Qt::ElideMiddle, width()));
  if (hasFocus()) {
    QColor halo = kAccentColor;
    halo.setAlpha(90);
    p.setPen(QPen(halo, 1));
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

QPushButton* settingButton(AppInstance& app, const QString& label, std::function<void()> action, const QString& tip,
                           bool enabled) {
  auto* b = new QPushButton(trKey(app, label));
  b->setObjectName(QStringLiteral("button:") + label);
  b->setProperty("krButton", "filled");
  b->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
  if (!tip.isEmpty()) b->setToolTip(trKey(app, tip));
  if (enabled && action) {
    b->setCursor(Qt::PointingHandCursor);
    QObject::connect(b, &QPushButton::clicked, b, [action](bool) { action(); });
  } else {
    b->setEnabled(false);
  }
  return b;
}

QWidget* subButton(AppInstance& app, bool enabled, std::function<void()> open) {
  auto* w = new QWidget();
  auto* row = new QHBoxLayout(w);
  row->setContentsMargins(30, 0, 0, 0);
  row->addWidget(settingButton(app, QStringLiteral("Set permanent password"), std::move(open), {}, enabled));
  row->addStretch(1);
  return w;
}

QWidget* subLabeledWidget(AppInstance& app, const QString& label, QWidget* child, bool enabled) {
  auto* w = new QWidget();
  auto* row = new QHBoxLayout(w);
  row->setContentsMargins(30, 0, 0, 0);
  row->setSpacing(0);
  auto* l = rowLabel(trKey(app, label) + QStringLiteral(": "), kRowText, enabled, w);
  l->setWordWrap(false);
  row->addWidget(l);
  row->addSpacing(10);
  row->addWidget(child);
  row->addStretch(1);
  return w;
}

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
  return [](AppInstance* a, bool on) -> Task<void> {
    if (a->platformFFI().bind().mainIsInstalled() && !co_await callMainCheckSuperUserPermission(*a)) co_return;
    (void)mainSetBoolOption(*a, QStringLiteral("stop-service"), !on);
  }(&app, on);
}

QWidget* lockCard(AppInstance& app, bool locked, const QString& label, std::function<void()> onUnlocked) {
  if (!locked) return nullptr;
  auto* card = new SettingCard(app, QString());
  card->setObjectName(QStringLiteral("lockCard"));
  auto* b = new QPushButton(trKey(app, label));
  b->setIcon(QIcon(settingsIcon(QStringLiteral("shield"), Qt::white, 18, 2.0)));
  b->setObjectName(QStringLiteral("button:") + label);
  b->setProperty("krButton", "filled");
  b->setCursor(Qt::PointingHandCursor);
  b->setMinimumHeight(40);
  AppInstance* a = &app;
  QObject::connect(b, &QPushButton::clicked, b, [a, onUnlocked](bool) { runUnlockFlow(*a, onUnlocked); });
  card->add(b);
  return card;
}

// ---- SettingsScrollPage ----

SettingsScrollPage::SettingsScrollPage(QWidget* parent) : QScrollArea(parent) {
  setWidgetResizable(true);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  inner_ = new QWidget();
  inner_->setAutoFillBackground(false);
  column_ = new QVBoxLayout(inner_);
  column_->setContentsMargins(20, 12, 20, 20);
  column_->setSpacing(12);
  setWidget(inner_);
  fillWithScaffold(viewport());
}

void fillWithScaffold(QWidget* w) {
  // Opaque: the pixels of the tab shown before must not stay behind the rows.
  w->setAutoFillBackground(true);
  followThemeColors(w, [w] {
    const ThemeValues v = ThemeController::values(w);
    QPalette pal = w->palette();
    QColor bg = v.scaffold.isValid() ? v.scaffold : pal.color(QPalette::Window);
    bg.setAlpha(255);
    pal.setColor(QPalette::Window, bg);
    pal.setColor(QPalette::Base, bg);
    w->setPalette(pal);
    w->setBackgroundRole(QPalette::Window);
  });
}

void SettingsScrollPage::clear() {
  while (QLayoutItem* item = column_->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->deleteLater();
    }
    delete item;
  }
}

void SettingsScrollPage::addCard(QWidget* card) {
  if (card) column_->addWidget(card, 0, Qt::AlignLeft);
}

QWidget* leadingRow(QWidget* control, int bottomMargin) {
  auto* row = new QWidget();
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 0, 0, bottomMargin);
  h->addWidget(control);
  h->addStretch(1);
  return row;
}

QSize SettingsScrollPage::sizeHint() const {
  const int h = fontMetrics().height();
  return QSize(36 * h, 24 * h);
}

void SettingsScrollPage::finish() { column_->addStretch(1); }

}  // namespace kestrune::settings
