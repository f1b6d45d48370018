#include "settings/option_controls.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QSvgRenderer>
#include <QTextDocument>
#include <QVBoxLayout>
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

// ---- OptionCheckBox ----

OptionCheckBox::OptionCheckBox(AppInstance& app, OptionCheckBoxArgs args, QWidget* parent)
    : ClickableRow(parent), app_(app), args_(std::move(args)) {
  setObjectName(QStringLiteral("option:") + args_.key);
  enabled_ = args_.enabled;
  bool value = read();
  if (args_.reverse) value = !value;
  fixed_ = isOptionFixed(app_, args_.key);
  if (args_.fakeValue) {
    value = *args_.fakeValue;
    enabled_ = false;
  }
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 2, 0, 2);
  row->setSpacing(6);
  box_ = new QCheckBox(this);
  box_->setChecked(value);
  box_->setEnabled(takesInput());
  label_ = rowLabel(trKey(app_, args_.label), kRowText, enabled_, this);
  row->addWidget(box_, 0, Qt::AlignTop);
  row->addWidget(label_, 1);
  if (takesInput()) {
    setCursor(Qt::PointingHandCursor);
    // The box's own click and a click on the row both ask for the other value; the box
    // shows what the core reads back afterwards, not the click.
    connect(box_, &QCheckBox::clicked, this, [this](bool) {
      const bool asked = !box_->isChecked();
      box_->setChecked(!asked);
      (void)change(asked);
    });
    setOnClick([this] { (void)change(!box_->isChecked()); });
  }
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

void OptionCheckBox::showStored(bool stored) { box_->setChecked(args_.reverse ? !stored : stored); }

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
    self->showStored(stored);
    if (self->args_.update) self->args_.update(stored);
    shown.resolve();
  });
  return shown.future();
}

// ---- SettingRadio ----

SettingRadio::SettingRadio(AppInstance& app, const QString& value, const QString& groupValue, const QString& label,
                           std::function<void(const QString&)> onChanged, bool translateLabel, QWidget* parent)
    : ClickableRow(parent), value_(value) {
  setObjectName(QStringLiteral("radio:") + value);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 1, 0, 1);
  row->setSpacing(6);
  radio_ = new QRadioButton(this);
  // Each row is its own group: the group value decides, not the toolkit.
  radio_->setAutoExclusive(false);
  radio_->setChecked(value == groupValue);
  const bool enabled = bool(onChanged);
  radio_->setEnabled(enabled);
  label_ = rowLabel(translateLabel ? trKey(app, label) : label, kRadioText, enabled, this);
  row->addWidget(radio_);
  row->addWidget(label_, 1);
  if (enabled) {
    setCursor(Qt::PointingHandCursor);
    connect(radio_, &QRadioButton::clicked, this, [this, onChanged, value](bool) {
      radio_->setChecked(radio_->isChecked() || true);
      onChanged(value);
    });
    setOnClick([onChanged, value] { onChanged(value); });
  }
}

// ---- SettingCard ----

SettingCard::SettingCard(AppInstance& app, const QString& title, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("card:") + title);
  setMaximumWidth(kCardMaxWidth);
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(16, 12, 16, 14);
  col->setSpacing(6);
  title_ = rowLabel(trKey(app, title), kCardTitle, true, this);
  col->addWidget(title_);
  if (title.isEmpty()) {
    title_->hide();
    col->setContentsMargins(0, 0, 0, 0);
  }
  body_ = new QVBoxLayout();
  body_->setContentsMargins(0, 0, 0, 0);
  body_->setSpacing(4);
  col->addLayout(body_);
}

void SettingCard::add(QWidget* w) {
  if (w) body_->addWidget(w);
}

void SettingCard::paintEvent(QPaintEvent*) {
  if (title_->isHidden()) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const ThemeValues v = ThemeController::values(this);
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
  p.fillPath(path, v.card);
}

// ---- buttons and rows ----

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
