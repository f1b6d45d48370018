/*
 * These controls paint themselves and turn mouse input into callbacks, while the tab order, the
 * current tab and the search text stay in the state reached through PeerEnv. The tab bar asks the
 * model for its shown tabs at each paint and hit test, and itself keeps only hover, press and drag
 * state. It works in positions along the bar and translates them to tab indexes through the
 * model's ordered list. The refresh button builds on the header button by animating its rotation.
 */
#include "home/peer_tab_widgets.h"

#include <QApplication>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QToolTip>

#include "common/theme_controller.h"
#include "common/view_helpers.h"
#include "common/plain_text.h"
#include "home/peer_env.h"
#include "home/peer_ui_state.h"
#include "models/ffi.h"
#include "models/peer_tab_model.h"

namespace kestrune {

namespace {

constexpr int kItemW = 36, kBarH = 32;

// A theme without a valid text colour falls back to the widget's palette, so icons still get a
// usable colour.
QColor textColorOf(const QWidget* w) {
  const ThemeValues v = ThemeController::values(w);
  return v.text.isValid() ? v.text : w->palette().windowText().color();
}

// Takes the tab's index in the model, not its position in the bar, so an icon stays with its tab
// after reordering.
QString tabIcon(int index) {
  switch (index) {
    case 0: return QStringLiteral("peer_recent");
    case 1: return QStringLiteral("star");
    case 2: return QStringLiteral("explore");
    case 3: return QStringLiteral("address_book");
    case 4: return QStringLiteral("device_group");
    default: return QStringLiteral("help");
  }
}

}  // namespace

HeaderButton::HeaderButton(QString icon, QString tooltip, std::function<void()> onTap, QWidget* parent, int iconSize)
    : QWidget(parent), icon_(std::move(icon)), onTap_(std::move(onTap)), iconSize_(iconSize) {
  setToolTip(plainToolTip(tooltip));
  setFixedSize(28, 28);
  setCursor(Qt::PointingHandCursor);
}

void HeaderButton::setIcon(const QString& icon) {
  icon_ = icon;
  update();
}

// The flag is held through a QPointer: if it is destroyed, the pointer becomes null and painting
// goes by the pointer hover alone.
void HeaderButton::setHoverableWhenFalse(Obs<bool>* obs) {
  hoverableWhenFalse_ = obs;
  if (obs) connect(obs, &ObservableBase::changed, this, qOverload<>(&QWidget::update));
  update();
}

void HeaderButton::setIconColor(std::optional<QColor> c) {
  color_ = c;
  update();
}

// Counts in full revolutions, so 0.5 draws the icon upside down and 1.5 looks the same.
void HeaderButton::setRotation(double turns) {
  turns_ = turns;
  update();
}

void HeaderButton::click() {
  // A copy runs: the action may set the button's next one.
  if (auto tap = onTap_) tap();
}

void HeaderButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const bool bg = hover_ || (hoverableWhenFalse_ && !hoverableWhenFalse_->get());
  if (bg) {
    p.setPen(Qt::NoPen);
    p.setBrush(ThemeController::values(this).hover);
    p.drawRoundedRect(QRectF(rect()), 6, 6);
  }
  const QColor c = color_ ? *color_ : textColorOf(this);
  const QPixmap pm = assetPixmap(QStringLiteral("assets/%1.svg").arg(icon_), iconSize_, c);
  // Rotation is about the painter's origin, so the origin moves to the centre first and the icon
  // is drawn around it; a size of 18 spans -9 to 9.
  p.translate(width() / 2.0, height() / 2.0);
  p.rotate(turns_ * 360.0);
  p.drawPixmap(QRectF(-iconSize_ / 2.0, -iconSize_ / 2.0, iconSize_, iconSize_), pm, QRectF(pm.rect()));
}

void HeaderButton::enterEvent(QEnterEvent*) {
  hover_ = true;
  update();
}

void HeaderButton::leaveEvent(QEvent*) {
  hover_ = false;
  update();
}

// The base handler is not called because it would ignore the event, and the press would then go on
// to the parent widget.
void HeaderButton::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton && onTapDown) onTapDown(e->globalPosition().toPoint());
}

// Releasing outside the button cancels the click.
void HeaderButton::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) click();
}

PeerTabBar::PeerTabBar(std::shared_ptr<PeerEnv> env, QWidget* parent) : QWidget(parent), env_(std::move(env)) {
  setObjectName(QStringLiteral("peerTabBar"));
  setMouseTracking(true);
  setFixedHeight(kBarH);
  if (env_->ffi)
    connect(env_->ffi->peerTabModel, &models::PeerTabModel::changed, this, [this] {
      // The model change may show or hide tabs, which alters the width in sizeHint(), so the
      // layout is told as well as the painting.
      updateGeometry();
      update();
    });
}

int PeerTabBar::itemCount() const {
  return env_->ffi ? int(env_->tabModel().visibleEnabledOrderedIndexs().size()) : 0;
}

// Items lie edge to edge without gaps: position 2 covers x from 72 to 107.
QRect PeerTabBar::itemRect(int position) const { return QRect(position * kItemW, 0, kItemW, kBarH); }

QSize PeerTabBar::sizeHint() const { return {std::max(1, itemCount() * kItemW), kBarH}; }

int PeerTabBar::positionAt(QPoint p) const {
  // Integer division rounds towards zero, so x = -5 would also give position 0; the separate test
  // for negative x rules that out.
  const int pos = p.x() / kItemW;
  return p.x() >= 0 && pos < itemCount() && p.y() >= 0 && p.y() < kBarH ? pos : -1;
}

// The result is a gap between items, from 0 to itemCount(). With three items the centres are at
// 17, 53 and 89, so x = 60 gives 2, the gap before the third item.
int PeerTabBar::dropPosition(int x) const {
  int n = 0;
  for (int i = 0; i < itemCount(); ++i)
    if (itemRect(i).center().x() < x) ++n;
  return n;
}

void PeerTabBar::paintEvent(QPaintEvent*) {
  if (!env_->ffi) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const TabbarTheme tt = ThemeController::tabbar(this);
  const QList<int> shown = env_->tabModel().visibleEnabledOrderedIndexs();
  const int current = env_->tabModel().currentTab();
  for (int i = 0; i < shown.size(); ++i) {
    const QRect r = itemRect(i);
    const bool isCurrent = shown[i] == current;
    if (i == hover_ && !isCurrent && !dragging_) {
      p.setPen(Qt::NoPen);
      p.setBrush(ThemeController::values(this).hover);
      p.drawRoundedRect(QRectF(r).adjusted(2, 2, -2, -2), 6, 6);
    }
    const QColor c = isCurrent ? tt.selectedTabIconColor : tt.unSelectedTabIconColor;
    p.drawPixmap(QRect(r.center().x() - 9, r.center().y() - 9, 18, 18),
                 assetPixmap(QStringLiteral("assets/%1.svg").arg(tabIcon(shown[i])), 18, c));
    if (isCurrent) p.fillRect(QRect(r.left() + 4, r.bottom() - 1, r.width() - 8, 2), c);
  }
  if (dragging_ && dropAt_ >= 0) {
    // The marker straddles the boundary between two items: for gap 2 it fills x = 71 and 72.
    p.fillRect(QRect(dropAt_ * kItemW - 1, 4, 2, kBarH - 8), tt.selectedTabIconColor);
  }
}

void PeerTabBar::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::RightButton) {
    if (onSecondaryDown) onSecondaryDown(e->globalPosition().toPoint());
    return;
  }
  if (e->button() != Qt::LeftButton) return;
  pressed_ = positionAt(e->position().toPoint());
  pressPos_ = e->position().toPoint();
  dragging_ = false;
}

// Mouse tracking delivers moves without a button held, which keeps the hover current. A press
// becomes a drag only after the platform's drag distance, so a slightly shaky click still selects
// a tab.
void PeerTabBar::mouseMoveEvent(QMouseEvent* e) {
  const int h = positionAt(e->position().toPoint());
  if (h != hover_) {
    hover_ = h;
    update();
  }
  if (pressed_ >= 0 && (e->buttons() & Qt::LeftButton) &&
      (e->position().toPoint() - pressPos_).manhattanLength() >= QApplication::startDragDistance()) {
    dragging_ = true;
    dropAt_ = dropPosition(int(e->position().x()));
    update();
  }
}

void PeerTabBar::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  // The press is cleared before the model or the callback runs, so neither finds a stale press in
  // the bar.
  const int pressed = pressed_;
  pressed_ = -1;
  if (dragging_) {
    dragging_ = false;
    const int drop = dropPosition(int(e->position().x()));
    update();
    // Both numbers count the shown tabs with the dragged one still in its old place; pressed names
    // an item and drop a gap.
    if (pressed >= 0 && env_->ffi) env_->tabModel().reorder(pressed, drop);
    return;
  }
  // A click counts only when press and release hit the same item, and the callback receives the
  // tab index, not the position.
  if (pressed >= 0 && pressed == positionAt(e->position().toPoint()) && onClick && env_->ffi)
    onClick(env_->tabModel().visibleEnabledOrderedIndexs().value(pressed, -1));
}

void PeerTabBar::leaveEvent(QEvent*) {
  hover_ = -1;
  update();
}

bool PeerTabBar::event(QEvent* e) {
  if (e->type() == QEvent::ToolTip && env_->ffi) {
    auto* he = static_cast<QHelpEvent*>(e);
    const int pos = positionAt(he->pos());
    if (pos < 0) {
      QToolTip::hideText();
      return true;
    }
    const int index = env_->tabModel().visibleEnabledOrderedIndexs().value(pos, -1);
    // The rectangle limits the tooltip to this item, so it hides once the pointer moves on to a
    // neighbour.
    const QRect r = itemRect(pos);
    // Above the item.
    QToolTip::showText(mapToGlobal(QPoint(r.left(), r.top() - 28)), plainToolTip(env_->tabModel().tabTooltip(index)), this, r);
    return true;
  }
  return QWidget::event(e);
}

PeerSearchBar::PeerSearchBar(std::shared_ptr<PeerEnv> env, QWidget* parent) : QWidget(parent), env_(std::move(env)) {
  setObjectName(QStringLiteral("peerSearchBar"));
  auto* l = new QHBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(0);
  icon_ = new HeaderButton(QStringLiteral("search"), env_->tr(QStringLiteral("Search")), [this] { expand(); }, this);
  icon_->setObjectName(QStringLiteral("searchButton"));
  l->addWidget(icon_);
  box_ = new QWidget(this);
  box_->setObjectName(QStringLiteral("searchBox"));
  box_->setFixedSize(140, 28);
  auto* bl = new QHBoxLayout(box_);
  bl->setContentsMargins(4, 0, 0, 0);
  bl->setSpacing(2);
  auto* glass = plainLabel(box_);
  glass->setFixedSize(18, 18);
  bl->addWidget(glass);
  followThemeColors(glass, [glass] {
    glass->setPixmap(assetPixmap(QStringLiteral("assets/search.svg"), 18, textColorOf(glass)));
  });
  // The field takes the current search text before textChanged is connected, so filling it does
  // not write back to the state.
  field_ = new QLineEdit(env_->ui->peerSearchText.get(), box_);
  field_->setObjectName(QStringLiteral("peerSearchField"));
  field_->setFrame(false);
  QFont f = field_->font();
  f.setPixelSize(14);
  field_->setFont(f);
  field_->setPlaceholderText(env_->tr(QStringLiteral("Search ID")));
  field_->installEventFilter(this);
  connect(field_, &QLineEdit::textChanged, this, [this](const QString& t) { env_->ui->peerSearchText.set(t); });
  bl->addWidget(field_, 1);
  auto* close = new HeaderButton(QStringLiteral("close"), env_->tr(QStringLiteral("Close")), [this] { collapse(); }, box_, 16);
  close->setObjectName(QStringLiteral("searchClose"));
  bl->addWidget(close);
  box_->hide();
  // The bar starts collapsed and takes only the icon's size; expand() and collapse() change this
  // size along with what is shown.
  setFixedSize(icon_->size());
}

void PeerSearchBar::expand() {
  expanded_ = true;
  icon_->hide();
  box_->show();
  // The row gives the bar the width of what it shows now.
  setFixedSize(box_->size());
  field_->setFocus();
}

void PeerSearchBar::collapse() {
  field_->clear();
  // Clearing an already empty field emits no textChanged, so the shared text is also reset
  // directly in case it was set elsewhere.
  env_->ui->peerSearchText.set(QString());
  expanded_ = false;
  box_->hide();
  icon_->show();
  setFixedSize(icon_->size());
}

bool PeerSearchBar::eventFilter(QObject* o, QEvent* e) {
  if (o == field_ && (e->type() == QEvent::FocusIn || e->type() == QEvent::FocusOut)) {
    // The hint shows only while the field is not focused; the whole text is selected.
    field_->setPlaceholderText(e->type() == QEvent::FocusIn ? QString() : env_->tr(QStringLiteral("Search ID")));
    // The filter runs before the field handles the event, and a mouse click then places the
    // cursor. Selecting from a zero timer comes after that, so the selection is not lost at once.
    QTimer::singleShot(0, field_, [f = QPointer<QLineEdit>(field_)] {
      if (f) f->selectAll();
    });
  }
  return QWidget::eventFilter(o, e);
}

// The base gets an empty action because the real one is wrapped further down, where the turn can
// be added to it.
RefreshWidget::RefreshWidget(std::function<void()> onTap, QString icon, Obs<bool>* loading, QWidget* parent)
    : HeaderButton(std::move(icon), QString(), {}, parent) {
  anim_.setDuration(200);
  connect(&anim_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) { setRotation(0.5 + v.toDouble()); });
  // Each finished turn checks the flag again, so turning goes on in whole turns and ends upright
  // with the last one after loading stops.
  connect(&anim_, &QVariantAnimation::finished, this, [this] {
    if (loading_ && loading_->get()) addTurn();
  });
  setRotation(0.5);
  setLoading(loading);
  // A click turns first, then runs the action.
  setOnTap([this, tap = std::move(onTap)] {
    addTurn();
    if (tap) tap();
  });
}

// The old connection is dropped first so that only the current flag can start turns. The signal
// also comes when the flag goes false, hence the check of its value.
void RefreshWidget::setLoading(Obs<bool>* loading) {
  if (watch_) disconnect(watch_);
  loading_ = loading;
  if (loading)
    watch_ = connect(loading, &ObservableBase::changed, this, [this] {
      if (loading_ && loading_->get()) addTurn();
    });
}

// The turn starts from the counted total, not from the angle on screen. A click halfway through
// the first turn jumps to 1 and runs to 2, so the icon comes to rest at the same angle every time.
// The base class keeps the drawn angle in a separate turns_ of its own.
void RefreshWidget::addTurn() {
  const double from = turns_;
  turns_ += 1;
  anim_.stop();
  anim_.setStartValue(from);
  anim_.setEndValue(turns_);
  anim_.start();
}

}  // namespace kestrune
