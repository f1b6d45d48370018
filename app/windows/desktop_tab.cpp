/*
 * Builds the tabbed window: a bar with window buttons, a scrolling strip of tabs and an action
 * panel, above a stack with one page per tab. A change in the tab controller runs rebuild(), which
 * lays the strip out and then matches the page stack to the tabs. The strip works out how much of
 * a tab can be seen and writes the keys of hidden ones to a list shared through the shell; the
 * panel watches that list and offers those tabs in a drop-down. Window events from the hub go into
 * the instance's global state, save the window's frame or start the close sequence. That sequence
 * saves the frame first, may be refused by a callback, and leaves full screen before it hides the
 * window.
 */
#include "windows/desktop_tab.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSet>
#include <QStackedWidget>
#include <QToolTip>
#include <QVariantMap>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "bridge/kestrune_impl.h"
#include "common/dialog_manager.h"
#include "common/dialog_widgets.h"
#include "common/options.h"
#include "common/theme_controller.h"
#include "common/translate.h"
#include "common/plain_text.h"
#include "instance/app_instance.h"
#include "instance/platform_ffi.h"
#include "instance/state_global.h"
#include "windows/instance_env.h"
#include "windows/multi_window_manager.h"
#include "windows/popup_menu.h"
#include "windows/window_names.h"
#include "windows/window_positions.h"
#include "windows/windows_core.h"

namespace kestrune {

namespace {

constexpr int kGap = 78;            // the blank the window buttons live in
constexpr int kTabIcon = 18;
constexpr int kCloseBox = 18;
constexpr int kBadge = 16;          // the unread count's circle
constexpr const char* kConfirmClosingTabs = "enable-confirm-closing-tabs";

// The main window's bar is one pixel lower because the shell's constructor puts a one-pixel line
// under it; 27 + 1 fills the same 28 pixels that the other kinds use whole.
int barHeight(DesktopTabType t) { return t == DesktopTabType::main ? 27 : 28; }

void logFailure(const char* what, const std::exception& e) {
  qWarning().noquote() << QString::fromLatin1(what) + QString::fromUtf8(e.what());
}

// The time of the last tap on a bar, one value for the window's instance.
struct BarTapClock {
  // Milliseconds since the epoch. The initial 0 lies so far back that the first tap can't count as
  // the second of a pair.
  qint64 lastMs = 0;
};

// Draws the glyph around the centre of the box, in fractions of half the size, so one set of
// strokes serves all sizes. The painter's state is saved and restored, so the caller's pen, brush
// and antialiasing survive.
void paintGlyph(QPainter& p, BarGlyph glyph, const QRectF& box, double size, const QColor& color) {
  const QPointF c = box.center();
  const double h = size / 2;
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  // The stroke grows with the glyph but stays at least 1.2 wide: size 18 gives 2, while size 9
  // would give 1 and is raised to 1.2.
  QPen pen(color, std::max(1.2, size / 9), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  switch (glyph) {
    case BarGlyph::dropDown: {
      QPainterPath path;
      path.moveTo(c.x() - h * 0.7, c.y() - h * 0.3);
      path.lineTo(c.x(), c.y() + h * 0.4);
      path.lineTo(c.x() + h * 0.7, c.y() - h * 0.3);
      p.drawPath(path);
      break;
    }
    case BarGlyph::add:
      p.drawLine(QPointF(c.x() - h * 0.8, c.y()), QPointF(c.x() + h * 0.8, c.y()));
      p.drawLine(QPointF(c.x(), c.y() - h * 0.8), QPointF(c.x(), c.y() + h * 0.8));
      break;
    case BarGlyph::close:
      p.drawLine(QPointF(c.x() - h * 0.55, c.y() - h * 0.55), QPointF(c.x() + h * 0.55, c.y() + h * 0.55));
      p.drawLine(QPointF(c.x() + h * 0.55, c.y() - h * 0.55), QPointF(c.x() - h * 0.55, c.y() + h * 0.55));
      break;
    case BarGlyph::settings: {
      p.drawEllipse(c, h * 0.35, h * 0.35);
      // Eight teeth, 45 degrees apart, each a short spoke from 0.6 to 0.95 of the half size,
      // outside the hub drawn above.
      for (int i = 0; i < 8; ++i) {
        const double a = i * M_PI / 4;
        p.drawLine(QPointF(c.x() + std::cos(a) * h * 0.6, c.y() + std::sin(a) * h * 0.6),
                   QPointF(c.x() + std::cos(a) * h * 0.95, c.y() + std::sin(a) * h * 0.95));
      }
      break;
    }
    case BarGlyph::none: break;
  }
  p.restore();
}

// Recolours an icon. SourceIn keeps the alpha of the pixmap and replaces its colour, so the shape
// and its soft edges stay. An icon that yields no pixmap comes back as it was, since there is
// nothing to paint on.
QIcon tinted(const QIcon& icon, const QColor& color, int size) {
  QPixmap pm = icon.pixmap(size, size);
  if (pm.isNull()) return icon;
  QPainter p(&pm);
  p.setCompositionMode(QPainter::CompositionMode_SourceIn);
  p.fillRect(pm.rect(), color);
  p.end();
  return QIcon(pm);
}

// The window's close, minimise and zoom buttons, in the bar's left blank.
class WindowButtons : public QWidget {
 public:
  // Mouse tracking brings move events without a pressed button, which the hover symbols need.
  WindowButtons(DesktopTab& shell, AppInstance& app) : QWidget(&shell), shell_(shell), app_(app) {
    setObjectName(QStringLiteral("windowButtons"));
    setFixedWidth(kGap);
    setMouseTracking(true);
  }
  // Centre of button i (0 close, 1 minimise, 2 zoom).
  QPointF centre(int i) const { return QPointF(14 + 20 * i, height() / 2.0); }
  // The hit radius of 7 is a little wider than the drawn radius of 6. Centres are 20 apart, so two
  // hit circles can't overlap and the first match is the one match. Gives -1 for the blank.
  int buttonAt(const QPointF& pos) const {
    for (int i = 0; i < 3; ++i)
      if (QLineF(pos, centre(i)).length() <= 7) return i;
    return -1;
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    static const QColor kFill[] = {QColor(0xFFFF5F57), QColor(0xFFFEBC2E), QColor(0xFF28C840)};
    static const QColor kRim[] = {QColor(0xFFE14942), QColor(0xFFDFA023), QColor(0xFF1AAB29)};
    for (int i = 0; i < 3; ++i) {
      const QPointF c = centre(i);
      // A window without maximise (the connection manager) shows its zoom button inert.
      const bool inert = i == 2 && !shell_.options().showMaximize;
      p.setPen(QPen(inert ? QColor(0xFFB0B0B0) : kRim[i], 0.8));
      p.setBrush(inert ? QColor(0xFFD0D0D0) : kFill[i]);
      p.drawEllipse(c, 6, 6);
      // The symbols appear on the buttons together as soon as the pointer is over the group, not
      // just on the one under it.
      if (!hover_ || inert) continue;
      QPen pen(QColor(0, 0, 0, 150), 1.2, Qt::SolidLine, Qt::RoundCap);
      p.setPen(pen);
      if (i == 0) {
        p.drawLine(c + QPointF(-2.5, -2.5), c + QPointF(2.5, 2.5));
        p.drawLine(c + QPointF(2.5, -2.5), c + QPointF(-2.5, 2.5));
      } else if (i == 1) {
        p.drawLine(c + QPointF(-3, 0), c + QPointF(3, 0));
      } else {
        p.drawLine(c + QPointF(-3, 0), c + QPointF(3, 0));
        p.drawLine(c + QPointF(0, -3), c + QPointF(0, 3));
      }
    }
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    // The rectangle from x = 4 to 60 spans the three circles (centres 14, 34 and 54) with the gaps
    // between them, so the symbols don't flicker while the pointer crosses from one button to the
    // next.
    const bool over = buttonAt(e->position()) >= 0 || QRectF(4, 0, 56, height()).contains(e->position());
    if (over != hover_) {
      hover_ = over;
      update();
    }
    // Ignored so that the move goes on to the drag area, the parent, which needs it to notice a
    // drag that began in the blank.
    e->ignore();
  }
  void leaveEvent(QEvent*) override {
    hover_ = false;
    update();
  }
  void mousePressEvent(QMouseEvent* e) override {
    // A press with another mouse button is stored as -1, like one on the blank, so it can't
    // trigger a window button.
    pressed_ = e->button() == Qt::LeftButton ? buttonAt(e->position()) : -1;
    if (pressed_ < 0) e->ignore();  // the blank moves the window
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    const int b = buttonAt(e->position());
    const int was = pressed_;
    // Cleared before acting. A button works when press and release hit the same one: pressing
    // close and sliding to minimise does nothing.
    pressed_ = -1;
    if (was < 0 || b != was) return;
    const WindowHub& hub = app_.host().windowHub();
    const int id = shell_.windowId();
    if (b == 0) {
      // As the system's close button does: a close request, which the close sequence takes.
      if (QWidget* s = hub.shell(id)) s->close();
    } else if (b == 1) {
      hub.minimize(id);
    } else if (shell_.options().showMaximize) {
      (void)shell_.toggleMaximize();
    }
  }

 private:
  DesktopTab& shell_;
  AppInstance& app_;
  bool hover_ = false;
  int pressed_ = -1;
};

// The bar's free part: dragging it moves the window, taps may toggle maximise.
class BarDragArea : public QWidget {
 public:
  explicit BarDragArea(DesktopTab& shell) : QWidget(&shell), shell_(shell) {
    setObjectName(QStringLiteral("barDragArea"));
  }

 protected:
  // Starts a possible drag. Whether it becomes a drag or a tap is decided by the moves that
  // follow, measured from this point in global coordinates.
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton) return;
    pressAt_ = e->globalPosition().toPoint();
    pressing_ = true;
    dragging_ = false;
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    if (!pressing_ || dragging_) return;
    // Movement below the toolkit's drag distance is still a tap, so a slightly shaky click doesn't
    // move the window.
    if ((e->globalPosition().toPoint() - pressAt_).manhattanLength() < QApplication::startDragDistance()) return;
    // Set before the window drag starts, so further moves of the same press don't start it again.
    dragging_ = true;
    shell_.startDragging();
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton || !pressing_) return;
    pressing_ = false;
    // A press that turned into a drag ends here and isn't counted as a tap; otherwise two quick
    // drags could toggle maximise.
    if (dragging_) {
      dragging_ = false;
      shell_.setMovable();
      return;
    }
    shell_.onBarTap();
  }

 private:
  DesktopTab& shell_;
  QPoint pressAt_;
  bool pressing_ = false, dragging_ = false;
};

// A row of the drop-down list: "n. label", and the tab's close icon while hovered.
class DropDownRow : public QWidget {
 public:
  // An empty onClose gives a row without a close icon: closeShown() stays false and presses pass
  // on to the parent.
  DropDownRow(const QString& text, std::function<void()> onClose, QWidget* parent = nullptr)
      : QWidget(parent), onClose_(std::move(onClose)) {
    setObjectName(QStringLiteral("dropDownRow"));
    setMouseTracking(true);
    setAttribute(Qt::WA_Hover);
    auto* l = new QHBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(8);
    label_ = plainLabel(text, this);
    // The label lets mouse events through, so presses and releases over the text reach the row
    // itself.
    label_->setAttribute(Qt::WA_TransparentForMouseEvents);
    MenuTextStyle style = enabledStyle(parent);
    style.applyTo(label_);
    l->addWidget(label_, 1);
    // Keeps room at the right for the close icon. It isn't a widget but is painted into
    // closeRect(), so without the spacing a long label would run under it.
    l->addSpacing(kCloseBox);
  }
  QLabel* label() const { return label_; }
  bool hasClose() const { return bool(onClose_); }
  QRect closeRect() const { return QRect(width() - kCloseBox, (height() - kCloseBox) / 2, kCloseBox, kCloseBox); }
  bool closeShown() const { return hover_ && onClose_; }

 protected:
  // Follows hover through the events that WA_Hover switches on. The cursor and the painting change
  // just when the hover state or the place over the icon changes, not on each move.
  bool event(QEvent* e) override {
    if (e->type() == QEvent::HoverEnter || e->type() == QEvent::HoverLeave || e->type() == QEvent::HoverMove) {
      const auto* h = static_cast<QHoverEvent*>(e);
      const bool hover = e->type() != QEvent::HoverLeave;
      const bool overClose = hover && closeRect().contains(h->position().toPoint());
      if (hover != hover_ || overClose != overClose_) {
        hover_ = hover;
        overClose_ = overClose;
        setCursor(closeShown() && overClose_ ? Qt::PointingHandCursor : Qt::ArrowCursor);
        update();
      }
    }
    return QWidget::event(e);
  }
  void mousePressEvent(QMouseEvent* e) override {
    // A press on the icon is kept here, so the widget around the row doesn't take it as choosing
    // the row. Other presses are ignored and reach that widget.
    if (closeShown() && closeRect().contains(e->position().toPoint())) {
      e->accept();
      closing_ = true;
      return;
    }
    e->ignore();
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (!closing_) {
      e->ignore();
      return;
    }
    closing_ = false;
    e->accept();
    // Releasing outside the icon cancels the close.
    if (!closeRect().contains(e->position().toPoint())) return;
    // Closing the tab may destroy this row. The guard and the window are taken beforehand, so that
    // popTopMenu still gets a live widget: the row if it survived, else its window.
    QPointer<QWidget> self(this);
    QWidget* win = window();
    onClose_();
    popTopMenu(self ? static_cast<QWidget*>(self.data()) : win);
  }
  void paintEvent(QPaintEvent*) override {
    if (!closeShown()) return;
    QPainter p(this);
    paintGlyph(p, BarGlyph::close, closeRect(), 14, overClose_ ? QColor(Qt::red) : label_->palette().color(QPalette::WindowText));
  }

 private:
  std::function<void()> onClose_;
  QLabel* label_;
  bool hover_ = false, overClose_ = false, closing_ = false;
};

}  // namespace

// ---- ActionIcon ----

ActionIcon::ActionIcon(QString message, BarGlyph glyph, std::function<void()> onTap, bool isClose, double iconSize,
                       double boxSize, QWidget* parent)
    : QWidget(parent), message_(std::move(message)), tooltip_(message_), glyph_(glyph), onTap_(std::move(onTap)),
      isClose_(isClose), iconSize_(iconSize), box_(boxSize) {
  setObjectName(QStringLiteral("actionIcon"));
  setFixedSize(int(box_), int(box_));
  // The tooltip waits one second after the pointer enters. Leaving or pressing stops the timer,
  // and the handler checks the hover state and the text once more before it shows anything below
  // the icon.
  tooltipTimer_.setSingleShot(true);
  tooltipTimer_.setInterval(1000);
  connect(&tooltipTimer_, &QTimer::timeout, this, [this] {
    if (!tooltip_.isEmpty() && hover_.get()) QToolTip::showText(mapToGlobal(QPoint(0, height())), plainToolTip(tooltip_), this);
  });
  connect(&hover_, &ObservableBase::changed, this, [this] { update(); });
}

void ActionIcon::enterEvent(QEnterEvent* e) {
  hover_.set(true);
  tooltipTimer_.start();
  QWidget::enterEvent(e);
}
void ActionIcon::leaveEvent(QEvent* e) {
  hover_.set(false);
  // A press is forgotten once the pointer leaves, so a later release can't count as a tap.
  pressed_ = false;
  tooltipTimer_.stop();
  QWidget::leaveEvent(e);
}
void ActionIcon::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  pressed_ = true;
  tooltipTimer_.stop();
  // Reports the global press point ahead of the tap itself. The action panel stores it here and
  // places its menu by it when onTap_ runs on release.
  if (onTapDown) onTapDown(e->globalPosition().toPoint());
}
void ActionIcon::mouseReleaseEvent(QMouseEvent* e) {
  // A tap is a left press on this icon followed by a left release inside it; sliding off before
  // the release cancels it.
  const bool tap = pressed_ && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint());
  pressed_ = false;
  if (tap && onTap_) onTap_();
}
void ActionIcon::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const TabbarTheme t = ThemeController::tabbar(this);
  if (hover_.get()) p.fillRect(rect(), isClose_ ? QColor(0xFFC42B1C) : t.hoverColor);
  // Without a tap handler the glyph is grey, as if disabled. A hovered close icon turns white to
  // stand out on its red background; otherwise the theme's colour is used.
  QColor c = !onTap_ ? QColor(0xFF9E9E9E) : (isClose_ && hover_.get()) ? QColor(Qt::white) : t.unSelectedIconColor;
  paintGlyph(p, glyph_, QRectF(rect()), iconSize_, c);
}

// The manager is captured by pointer, so it must outlive the button. The button has no parent yet:
// whoever calls this places it, for example as the panel's tail. The result of the call to the
// main window is dropped.
ActionIcon* AddButton(AppInstance& app, KestruneMultiWindowManager& windows) {
  KestruneMultiWindowManager* wm = &windows;
  auto* b = new ActionIcon(translate(app, QStringLiteral("New Connection")), BarGlyph::add,
                           [wm] { (void)wm->call(WindowType::Main, QStringLiteral("main_window_on_top"), QString()); });
  b->setObjectName(QStringLiteral("addButton"));
  return b;
}

// ---- strip ----

TabStrip::TabStrip(DesktopTab& shell, AppInstance& app) : QWidget(&shell), shell_(shell), app_(app) {
  setObjectName(QStringLiteral("tabStrip"));
  setMouseTracking(true);
  setFixedHeight(barHeight(shell.controller().tabType()));
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  // Wheel events restart this 50 ms timer, so a burst leads to one animated scroll, taken from the
  // last stored wheel value and the offset at the time the timer fires.
  scrollDebounce_.setSingleShot(true);
  scrollDebounce_.setInterval(50);
  connect(&scrollDebounce_, &QTimer::timeout, this, [this] {
    TabScrollController* sc = shell_.controller().state().scrollController;
    sc->animateTo(sc->offset() + 2.5 * pendingWheel_, 200);
  });
  TabScrollController* sc = shell.controller().state().scrollController;
  sc->setAttached(true);
  // Scrolling needs no new layout, because the items keep their places in content coordinates and
  // the offset is applied when they are read. It does change which tabs can be seen.
  connect(sc, &TabScrollController::offsetChanged, this, [this] {
    update();
    reportVisibility();
  });
}

// The strip asks for just the width of its tabs, rounded up. In the bar's layout the rest goes to
// the free part that drags the window; with too little room the strip gets narrower and scrolls.
QSize TabStrip::sizeHint() const { return QSize(int(std::ceil(contentWidth_)), height()); }

// Computes the items afresh from the controller's tabs, left to right in content coordinates,
// without the scroll offset. Afterwards it finds the hovered tab again by key, hands the new
// widths to the scroll controller and reports visibility if a tab moved.
void TabStrip::relayout() {
  const DesktopTabController& c = shell_.controller();
  const DesktopTabType kind = c.tabType();
  const auto& tabs = c.state().tabs;
  const int selected = c.state().selected;
  // A main window with a single tab shows no tab at all; the item list stays empty and the whole
  // strip width goes to the free part.
  const bool hideSingle = kind == DesktopTabType::main && tabs.size() == 1;
  // hover_ is an index into the old items, so its key is read before they are replaced; tabs may
  // have been added, removed or moved since.
  const QString hoverKey = hover_ >= 0 && hover_ < items_.size() ? items_[hover_].key : QString();
  QList<Item> items;
  items.reserve(tabs.size());
  const QFontMetrics fm(font());
  const int h = height();
  double x = 0;
  if (!hideSingle) {
    for (int i = 0; i < tabs.size(); ++i) {
      const TabInfo& t = tabs[i];
      Item it;
      it.key = t.key;
      QString label = shell_.options().labelGetter ? shell_.options().labelGetter(t.label) : t.label;
      // The main window's labels are translation keys. Labels of other kinds are shown as they
      // come.
      if (kind == DesktopTabType::main) label = translate(app_, label);
      // The shell's own tooltip source goes first. Without one, the main window shows none and
      // other kinds show the full label, which helps where the text in the tab is cut short.
      it.tooltip = shell_.options().tabTooltip ? shell_.options().tabTooltip(t.key)
                   : kind == DesktopTabType::main ? QString()
                                                  : label;
      const int maxW = int(shell_.options().maxLabelWidth);
      // Measuring text is kept per label, so a layout caused by hover or a badge doesn't measure
      // again. The entries hold for one font; event() empties them when the font or style changes.
      auto m = measured_.constFind(label);
      if (m == measured_.constEnd()) {
        const QString elided = fm.elidedText(label, Qt::ElideRight, maxW);
        m = measured_.insert(label, {elided, std::min(fm.horizontalAdvance(elided), maxW)});
      }
      it.text = m->first;
      const int labelW = m->second;
      it.selected = i == selected;
      it.closable = t.closable;
      // Both variants must exist, because painting picks one by whether the tab is selected.
      it.hasIcon = !t.selectedIcon.isNull() && !t.unselectedIcon.isNull();
      const int iconW = it.hasIcon ? kTabIcon + 5 : 0;
      // Just the hovered tab has a close box, which makes it 28 pixels wider (10 of gap, 18 of
      // box). That is why setHover() has to lay out again.
      const bool closeShown = t.closable && t.key == hoverKey;
      it.x = int(x);
      std::optional<TabDecoration> deco;
      if (shell_.options().tabDecoration) deco = shell_.options().tabDecoration(t.key);
      int pictureW = 0, badgeW = 0;
      if (deco) {
        if (!deco->picture.isNull()) {
          it.picture = deco->picture;
          it.pictureTooltip = deco->pictureTooltip;
          it.pictureRect = QRect(it.x + 10 + iconW, (h - kTabIcon) / 2, kTabIcon, kTabIcon);
          pictureW = kTabIcon + 5;
        }
        it.unread = deco->unread;
      }
      if (shell_.options().tabBadge)
        if (Obs<int>* count = shell_.options().tabBadge(t.key)) {
          // The decoration and the badge counter may both give a count; the larger one is shown.
          it.unread = std::max(it.unread, count->get());
          // A changed counter lays the strip out again, since a badge changes the tab's width.
          // This line runs on each layout, and the unique connection keeps repeated runs from
          // stacking up. That check works for a member function but wouldn't for a lambda.
          connect(count, &ObservableBase::changed, this, &TabStrip::relayout, Qt::UniqueConnection);
        }
      if (it.unread > 0) {
        it.badgeRect = QRect(it.x + 10 + iconW + pictureW + labelW + 5, (h - kBadge) / 2, kBadge, kBadge);
        badgeW = 5 + kBadge;
      }
      it.content = QRect(it.x + 10, 0, iconW + pictureW + labelW + badgeW, h);
      // Example with an icon, no picture, a 60-pixel label and a badge: 10 + 23 + 0 + 60 + 21 =
      // 114. Not hovered, the tab is 114 + 5 + 1 = 120 wide. Hovered, the close box starts at 124
      // and the width becomes 148.
      int w = 10 + iconW + pictureW + labelW + badgeW;
      if (closeShown) {
        it.close = QRect(it.x + w + 10, (h - kCloseBox) / 2, kCloseBox, kCloseBox);
        w += 10 + kCloseBox;
      }
      w += 5;
      const bool nextSelected = i + 1 == selected;
      // No divider next to the selected tab, on either side. Its column is counted in the width
      // all the same, so a new selection doesn't shift the tabs.
      it.divider = !it.selected && !nextSelected;
      it.width = w + 1;  // the divider's column
      x += it.width;
      items.append(std::move(it));
    }
  }
  // Only a change of the tabs' places or sizes can change what is visible.
  bool moved = items.size() != items_.size();
  for (int i = 0; !moved && i < items.size(); ++i)
    moved = items[i].x != items_[i].x || items[i].width != items_[i].width || items[i].key != items_[i].key;
  items_ = std::move(items);
  // The hovered tab is looked up by key in the new list. If it is gone, the state of its close box
  // is dropped too.
  hover_ = -1;
  for (int i = 0; i < items_.size(); ++i)
    if (items_[i].key == hoverKey) hover_ = i;
  if (hover_ < 0) hoverClose_ = false;
  contentWidth_ = x;
  // sizeHint() depends on contentWidth_, so the surrounding layout has to be told that it changed.
  updateGeometry();
  // Comes before the visibility report, which reads the scroll controller's offset through
  // tabRect().
  c.state().scrollController->setMetrics(width(), contentWidth_);
  update();
  if (moved) reportVisibility();
}

// Turns content coordinates into the strip's own by subtracting the rounded offset: a tab at 120
// with an offset of 50 is at 70. An index outside the list gives an empty rectangle, which
// contains no point.
QRect TabStrip::tabRect(int i) const {
  if (i < 0 || i >= items_.size()) return {};
  const int off = int(std::round(shell_.controller().state().scrollController->offset()));
  return QRect(items_[i].x - off, 0, items_[i].width, height());
}

QRect TabStrip::pictureRect(int i) const {
  if (i < 0 || i >= items_.size() || items_[i].pictureRect.isEmpty()) return {};
  const int off = int(std::round(shell_.controller().state().scrollController->offset()));
  return items_[i].pictureRect.translated(-off, 0);
}

// Empty for a tab without a close box, so callers may test a point against it without asking first
// whether the box is there.
QRect TabStrip::closeRect(int i) const {
  if (i < 0 || i >= items_.size() || items_[i].close.isEmpty()) return {};
  const int off = int(std::round(shell_.controller().state().scrollController->offset()));
  return items_[i].close.translated(-off, 0);
}

int TabStrip::tabAt(const QPoint& pos) const {
  for (int i = 0; i < items_.size(); ++i)
    if (tabRect(i).contains(pos)) return i;
  return -1;
}

// Compares the visible fraction of the tabs with the last report and updates the shell's list of
// hidden keys, which the action panel watches.
void TabStrip::reportVisibility() {
  // A hidden strip has nothing to report; the Show event makes up for it later.
  if (!isVisible()) return;
  const double w = width();
  QHash<QString, double> now;
  now.reserve(items_.size());
  for (int i = 0; i < items_.size(); ++i) {
    const QRect r = tabRect(i);
    // The part between the strip's edges. QRect::right() is the last pixel inside, hence the + 1.
    // A tab 100 wide at -30 shows 70 pixels, a fraction of 0.7.
    const double shown = std::max(0, std::min<int>(r.right() + 1, int(w)) - std::max(0, r.left()));
    now[items_[i].key] = r.width() > 0 ? shown / r.width() : 0;
  }
  // Each tab whose fraction changed reports it, in turn.
  QList<QString> keys = shell_.invisibleTabKeys().items();
  // The set serves quick lookups; the list beside it keeps the order in which tabs became hidden.
  QSet<QString> listed(keys.begin(), keys.end());
  bool hiddenReported = false;
  for (auto it = now.constBegin(); it != now.constEnd(); ++it) {
    if (visible_.contains(it.key()) && visible_.value(it.key()) == it.value()) continue;
    // Below three quarters a tab counts as hidden: 0.7 puts its key on the list once, 0.8 takes it
    // off.
    if (it.value() < 0.75) {
      if (!listed.contains(it.key())) {
        keys.append(it.key());
        listed.insert(it.key());
      }
      hiddenReported = true;
    } else if (listed.remove(it.key())) {
      keys.removeOne(it.key());
    }
  }
  // With a tab reported hidden, keys of tabs that are gone leave the list.
  if (hiddenReported) {
    QSet<QString> existing;
    for (const TabInfo& t : shell_.controller().state().tabs) existing.insert(t.key);
    keys.erase(std::remove_if(keys.begin(), keys.end(), [&](const QString& k) { return !existing.contains(k); }),
               keys.end());
  }
  shell_.invisibleTabKeys().set(keys);
  visible_ = now;
}

void TabStrip::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  shell_.controller().state().scrollController->setMetrics(width(), contentWidth_);
  reportVisibility();
}

void TabStrip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const TabbarTheme t = ThemeController::tabbar(this);
  const DesktopTabController& c = shell_.controller();
  const auto& tabs = c.state().tabs;
  const int off = int(std::round(c.state().scrollController->offset()));
  const int h = height();
  for (int i = 0; i < items_.size(); ++i) {
    const Item& it = items_[i];
    const QRect r = tabRect(i);
    // Tabs scrolled fully out on either side are skipped.
    if (r.right() < 0 || r.left() > width()) continue;
    // Leaves out the last pixel column, which belongs to the divider.
    const QRect body(r.left(), 0, r.width() - 1, h);
    if (it.selected) {
      p.fillRect(body, t.selectedTabBackgroundColor);
      if (shell_.options().selectedBorderColor) p.fillRect(QRect(body.left(), h - 1, body.width(), 1), *shell_.options().selectedBorderColor);
    }
    QRect content = it.content.translated(-off, 0);
    int x = content.left();
    // The items are a snapshot from the last layout, while the icons are read from the
    // controller's current tabs, so the index is checked against that list as well.
    if (it.hasIcon && i < tabs.size()) {
      const QIcon& icon = it.selected ? tabs[i].selectedIcon : tabs[i].unselectedIcon;
      tinted(icon, it.selected ? t.selectedTabIconColor : t.unSelectedTabIconColor, kTabIcon)
          .paint(&p, QRect(x, (h - kTabIcon) / 2, kTabIcon, kTabIcon));
      x += kTabIcon + 5;
    }
    if (!it.pictureRect.isEmpty()) {
      it.picture.paint(&p, it.pictureRect.translated(-off, 0));
      x += kTabIcon + 5;
    }
    // The label is centred between the icons and the badge, less its 5-pixel gap, or up to the end
    // of the content when there is no badge.
    const int textRight = it.badgeRect.isEmpty() ? content.right() + 1 : it.badgeRect.left() - off - 5;
    p.setPen(it.selected ? t.selectedTextColor : t.unSelectedTextColor);
    p.drawText(QRect(x, 0, textRight - x, h), Qt::AlignCenter, it.text);
    if (!it.badgeRect.isEmpty()) {
      const QRect b = it.badgeRect.translated(-off, 0);
      // The badge changes the font, pen and brush; without the restore, the texts of the following
      // tabs would be drawn in its small font.
      p.save();
      p.setRenderHint(QPainter::Antialiasing);
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(Qt::red));
      p.drawEllipse(QRectF(b));
      QFont f = p.font();
      f.setPixelSize(10);
      p.setFont(f);
      p.setPen(Qt::white);
      p.drawText(b, Qt::AlignCenter, QString::number(it.unread));
      p.restore();
    }
    if (!it.close.isEmpty()) {
      const QRect cr = it.close.translated(-off, 0);
      if (hover_ == i && hoverClose_) {
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(t.closeHoverColor);
        p.drawEllipse(QRectF(cr));
        p.setRenderHint(QPainter::Antialiasing, false);
      }
      paintGlyph(p, BarGlyph::close, QRectF(cr), kCloseBox, it.selected ? t.selectedIconColor : t.unSelectedIconColor);
    }
    if (it.divider) p.fillRect(QRect(r.right(), 10, 1, h - 20), t.dividerColor);
  }
}

// Expects -1 or a valid index into the present items. Moving on or off a close box just repaints;
// moving to another tab also lays out, because the close box goes with the hovered tab.
void TabStrip::setHover(int index, bool overClose) {
  if (index == hover_ && overClose == hoverClose_) return;
  const bool relayoutNeeded = index != hover_;
  const QString key = index >= 0 ? items_[index].key : QString();
  // Set before relayout(), which takes the hovered key from it to decide which tab gets the close
  // box.
  hover_ = index;
  hoverClose_ = overClose;
  if (relayoutNeeded) {
    relayout();
    hover_ = -1;
    for (int i = 0; i < items_.size(); ++i)
      if (items_[i].key == key) hover_ = i;
  }
  update();
}

void TabStrip::mouseMoveEvent(QMouseEvent* e) {
  const QPoint pos = e->position().toPoint();
  const int i = tabAt(pos);
  // Tested against the layout as it stands before the hover changes. On the first move into a tab
  // its close box doesn't exist yet, so it can light up from the next move on.
  setHover(i, i >= 0 && closeRect(i).contains(pos));
  // Beyond the tabs the move goes to the drag area.
  if (i < 0) e->ignore();
}

void TabStrip::leaveEvent(QEvent* e) {
  setHover(-1, false);
  QWidget::leaveEvent(e);
}

void TabStrip::mousePressEvent(QMouseEvent* e) {
  const QPoint pos = e->position().toPoint();
  const int i = tabAt(pos);
  if (i < 0) {
    e->ignore();  // the bar's free part
    return;
  }
  // A tab claims presses that start on it: dragging a tab does not move the window.
  e->accept();
  if (e->button() == Qt::RightButton) {
    if (!shell_.options().tabMenuBuilder) return;
    // Key and builder are copied into the menu's callback, which therefore doesn't depend on the
    // index staying the same.
    const QString key = items_[i].key;
    auto builder = shell_.options().tabMenuBuilder;
    showRightMenu(this, [builder, key](std::function<void()> cancel) { return builder(key, std::move(cancel)); },
                  e->globalPosition().toPoint());
    return;
  }
  if (e->button() != Qt::LeftButton) return;
  // The press is just remembered; selecting or closing happens on release, if the pointer is still
  // on the same tab.
  pressed_ = i;
  pressedClose_ = closeRect(i).contains(pos);
}

void TabStrip::mouseReleaseEvent(QMouseEvent* e) {
  const int was = pressed_;
  const bool wasClose = pressedClose_;
  pressed_ = -1;
  pressedClose_ = false;
  // A release that doesn't end a left press on a tab is passed on, so that the drag area can
  // finish its own drag or tap.
  if (e->button() != Qt::LeftButton || was < 0) {
    e->ignore();
    return;
  }
  const QPoint pos = e->position().toPoint();
  const int i = tabAt(pos);
  if (i != was || i >= items_.size()) return;
  DesktopTabController& c = shell_.controller();
  // Looked up by key, because the position in the last layout needn't be the position in the
  // controller's list.
  const int index = c.indexOf(items_[i].key);
  if (index < 0) return;
  // A copy, not a reference: removing a tab or jumping may change the list while the callbacks are
  // still needed.
  const TabInfo tab = c.state().tabs[index];
  // Closing takes both press and release on the close box. Pressing it and releasing elsewhere on
  // the same tab selects the tab. A tab's own close callback replaces the plain removal.
  if (wasClose && closeRect(i).contains(pos)) {
    if (tab.onTabCloseButton)
      tab.onTabCloseButton();
    else
      c.remove(index);
    return;
  }
  (void)c.jumpTo(index);
  // Runs after the jump, also when the tab was selected already.
  if (tab.onTap) tab.onTap();
}

void TabStrip::wheelEvent(QWheelEvent* e) {
  TabScrollController* sc = shell_.controller().state().scrollController;
  // With all tabs in view there is nothing to scroll, and the wheel event is left to the parent.
  if (sc->maxScrollExtent() <= 0) {
    e->ignore();
    return;
  }
  const QPoint px = e->pixelDelta();
  // Pixel deltas, as touchpads send them, are used as they are; otherwise a wheel notch of 120
  // counts as 20. One notch up gives -20, which the timer's handler turns into a scroll of 2.5 *
  // -20 = -50 pixels. The value replaces the former one and isn't added to it.
  pendingWheel_ = px.y() != 0 ? -px.y() : -e->angleDelta().y() / 120.0 * 20.0;
  scrollDebounce_.start();
  e->accept();
}

bool TabStrip::event(QEvent* e) {
  if (e->type() == QEvent::ToolTip) {
    auto* he = static_cast<QHelpEvent*>(e);
    const int i = tabAt(he->pos());
    // Over a tab's picture its own tooltip, over the rest of the tab the label.
    const bool onPicture = i >= 0 && pictureRect(i).contains(he->pos()) && !items_[i].pictureTooltip.isEmpty();
    if (onPicture)
      QToolTip::showText(he->globalPos(), plainToolTip(items_[i].pictureTooltip), this, pictureRect(i));
    else if (i >= 0 && !items_[i].tooltip.isEmpty())
      QToolTip::showText(he->globalPos(), plainToolTip(items_[i].tooltip), this);
    else
      QToolTip::hideText();
    return true;
  }
  // Queued, so the report runs from the event loop after the handling of the show event is
  // finished. It covers layouts made while the strip was hidden, which reported nothing.
  if (e->type() == QEvent::Show) QMetaObject::invokeMethod(this, [this] { reportVisibility(); }, Qt::QueuedConnection);
  if (e->type() == QEvent::FontChange || e->type() == QEvent::StyleChange) {
    // The window's theme brought another font: the labels are measured again.
    const bool r = QWidget::event(e);
    // The kept widths belong to the old font, and relayout() would use them again if they weren't
    // dropped first.
    measured_.clear();
    relayout();
    return r;
  }
  return QWidget::event(e);
}

// ---- action panel ----

WindowActionPanel::WindowActionPanel(DesktopTab& shell, AppInstance& app, QWidget* tail)
    : QWidget(&shell), shell_(shell), app_(app) {
  setObjectName(QStringLiteral("windowActionPanel"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  row->addStretch(1);
  QPointer<WindowActionPanel> self(this);
  dropDown_ = new ActionIcon(QString(), BarGlyph::dropDown, [self] {
    if (self) (void)self->openDropDown();
  });
  dropDown_->setObjectName(QStringLiteral("tabDropDown"));
  // Remembers where the press was. It runs before the tap's callback, so openDropDown() finds the
  // point of the same click.
  dropDown_->onTapDown = [self](QPoint g) {
    if (self) self->tapDown_ = g;
  };
  row->addWidget(dropDown_);
  if (tail) row->addWidget(tail);
  // Whether the drop-down is offered depends on two things that change separately: the
  // controller's tabs and the list of hidden keys.
  connect(&shell.controller().holder(), &ObservableBase::changed, this, [this] { refresh(); });
  connect(&shell.invisibleTabKeys(), &ObservableBase::changed, this, [this] { refresh(); });
  refresh();
}

// The list of hidden keys may still name tabs that are gone, as the strip clears those out just
// when it reports a hidden tab. They are filtered out here against the controller.
QStringList WindowActionPanel::offeredKeys() const {
  QStringList out;
  for (const QString& k : shell_.invisibleTabKeys().items())
    if (shell_.controller().indexOf(k) >= 0) out.append(k);
  return out;
}

void WindowActionPanel::refresh() {
  const DesktopTabType kind = shell_.controller().tabType();
  const bool kindOffers = kind == DesktopTabType::remoteScreen || kind == DesktopTabType::fileTransfer ||
                          kind == DesktopTabType::viewCamera || kind == DesktopTabType::portForward ||
                          kind == DesktopTabType::cm;
  bool offered = false;
  // Needs two tabs or more, and a hidden key that still belongs to a tab. The loop stops at the
  // first such key.
  if (kindOffers && shell_.controller().length() >= 2)
    for (const QString& k : shell_.invisibleTabKeys().items())
      if ((offered = shell_.controller().indexOf(k) >= 0)) break;
  dropDown_->setVisible(offered);
}

Future<void> WindowActionPanel::openDropDown() {
  const QStringList offered = offeredKeys();
  DesktopTabController& c = shell_.controller();
  // The menu's callbacks hold the controller weakly, so an open menu neither keeps it alive nor
  // uses it after it is gone.
  std::weak_ptr<DesktopTabController> weak = shell_.controllerPtr();
  QList<QWidget*> rows;
  const auto& tabs = c.state().tabs;
  // Goes through the tabs in their own order, not in the order they became hidden. The number is
  // the tab's place in the window: with the second and fifth tab hidden, the rows start with "2."
  // and "5.".
  for (int i = 0; i < tabs.size(); ++i) {
    const TabInfo& t = tabs[i];
    if (!offered.contains(t.key)) continue;
    const QString label = shell_.options().labelGetter ? shell_.options().labelGetter(t.key) : t.label;
    const QString key = t.key;
    std::function<void()> onClose;
    // A tab without its own close callback gets a row without a close icon.
    if (t.onTabCloseButton) onClose = t.onTabCloseButton;
    auto* row = new DropDownRow(QStringLiteral("%1. %2").arg(i + 1).arg(label), onClose, this);
    rows.append(new PopupMenuItem(row, [weak, key] {
      if (auto ctl = weak.lock()) (void)ctl->jumpToByKey(key);
    }, 32));
  }
  QWidget* win = window();
  // The menu opens at the point of the press, or at the lower left corner of the icon if no press
  // was recorded, turned into the window's coordinates.
  const QPoint at = win->mapFromGlobal(tapDown_.isNull() ? dropDown_->mapToGlobal(dropDown_->rect().bottomLeft()) : tapDown_);
  return showMenu(this, rows, RelativeRect::fromRect(QRectF(at, at), QSizeF(win->size())), 8);
}

// ---- shell ----

DesktopTab::DesktopTab(AppInstance& app, KestruneMultiWindowManager& windows,
                       std::shared_ptr<DesktopTabController> controller, DesktopTabOptions options, QWidget* parent)
    : QWidget(parent), app_(app), windows_(windows), controller_(std::move(controller)), options_(std::move(options)) {
  setObjectName(QStringLiteral("DesktopTab"));
  const DesktopTabType kind = controller_->tabType();
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  barArea_ = new QWidget(this);
  barArea_->setObjectName(QStringLiteral("tabBarArea"));
  barArea_->setFixedHeight(28);
  barArea_->setAutoFillBackground(true);
  auto* barColumn = new QVBoxLayout(barArea_);
  barColumn->setContentsMargins(0, 0, 0, 0);
  barColumn->setSpacing(0);
  auto* bar = new QWidget(barArea_);
  bar->setFixedHeight(barHeight(kind));
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  // The drag area becomes the parent of the buttons and the strip. Mouse events they ignore
  // therefore reach it, which is how the blank and the space beside the tabs move the window.
  auto* drag = new BarDragArea(*this);
  drag->setParent(bar);
  auto* dragRow = new QHBoxLayout(drag);
  dragRow->setContentsMargins(0, 0, 0, 0);
  dragRow->setSpacing(0);
  buttons_ = new WindowButtons(*this, app_);
  buttons_->setParent(drag);
  dragRow->addWidget(buttons_);
  strip_ = new TabStrip(*this, app_);
  strip_->setParent(drag);
  dragRow->addWidget(strip_, 0);
  // Takes up what the tabs leave free, so the strip stays next to the buttons.
  dragRow->addStretch(1);
  row->addWidget(drag, 1);
  row->addSpacing(10);
  panel_ = new WindowActionPanel(*this, app_, options_.tail);
  panel_->setParent(bar);
  row->addWidget(panel_, 0);
  barColumn->addWidget(bar);
  if (kind == DesktopTabType::main) {
    auto* line = new QWidget(barArea_);
    line->setObjectName(QStringLiteral("tabBarLine"));
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    barColumn->addWidget(line);
  }
  column->addWidget(barArea_);

  pages_ = new QStackedWidget(this);
  pages_->setObjectName(QStringLiteral("tabPages"));
  if (kind == DesktopTabType::remoteScreen) {
    pages_->setAutoFillBackground(true);
    QPalette pal = pages_->palette();
    pal.setColor(QPalette::Window, Qt::black);
    pages_->setPalette(pal);
  }
  // The shell may wrap the page stack in a widget of its own; what the builder returns fills the
  // space below the bar. pages_ still refers to the stack inside it.
  QWidget* area = options_.pageViewBuilder ? options_.pageViewBuilder(pages_) : pages_;
  column->addWidget(area, 1);
  controller_->state().pageController->setAttached(true);
  connect(controller_->state().pageController, &TabPageController::pageChanged, this, [this] { syncPages(); });
  connect(&controller_->holder(), &ObservableBase::changed, this, [this] { rebuild(); });

  StateGlobal& sg = app_.stateGlobal();
  bind(sg.showTabBar, this, [this, &sg] { barArea_->setVisible(sg.showTabBar.get()); });
  const int id = windowId();
  const WindowHub* hub = &app_.host().windowHub();
  bind(sg.resizeEdgeSize, this, [hub, id, &sg] { hub->setResizeEdge(id, int(std::round(sg.resizeEdgeSize.get()))); });
  hub->onWindowEvent(id, this, [this](WindowEvent e) { onWindowEvent(int(e)); });

  // The window's state may have changed before the shell listened.
  QPointer<DesktopTab> self(this);
  // Compares the window's real state with the stored one half a second after construction and
  // corrects the stored one if they differ. Both timers check that the shell still exists.
  QTimer::singleShot(500, this, [self] {
    if (!self) return;
    const bool max = self->app_.host().windowHub().isMaximized(self->windowId());
    if (!self->isMainWindow()) qInfo().noquote() << QStringLiteral("isMaximized ") + (max ? "true" : "false");
    if (max != self->app_.stateGlobal().isMaximized.get()) {
      QTimer::singleShot(0, self, [self, max] {
        if (!self) return;
        self->app_.stateGlobal().setMaximized(max);
        self->update();
      });
    }
  });
  // The first fill. The connections above react to later changes, but the controller may already
  // hold tabs.
  rebuild();
}

DesktopTab::~DesktopTab() {
  if (pollTimer_) pollTimer_->stop();
  // Pages belong to their tabs: while someone else keeps the controller, they outlive the
  // page view.
  if (controller_.use_count() > 1) {
    // Counts down because a removal shifts the pages behind it. Without a parent the pages aren't
    // deleted together with the stack; from here on they belong to whoever keeps the controller.
    for (int i = pages_->count() - 1; i >= 0; --i) {
      QWidget* w = pages_->widget(i);
      pages_->removeWidget(w);
      w->hide();
      w->setParent(nullptr);
    }
  }
}

int DesktopTab::windowId() const { return app_.windowId(); }

QString DesktopTab::tablabelGetter(KestruneMultiWindowManager& windows, const QString& peerId) {
  WindowsCore* core = &windows.core();
  return desktopTabLabel(peerId, core->peerAlias(peerId), [core](const QString& id) { return core->peerRecord(id); });
}

void DesktopTab::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // The theme is connected once. If no theme controller is found on this show, the flag stays
  // false and the next show tries again.
  if (themeBound_) return;
  if (ThemeController* t = ThemeController::of(this)) {
    themeBound_ = true;
    auto repaint = [this] {
      QPalette bar = barArea_->palette();
      bar.setColor(QPalette::Window, ThemeController::values(this).background);
      barArea_->setPalette(bar);
      if (QWidget* line = barArea_->findChild<QWidget*>(QStringLiteral("tabBarLine"))) {
        QPalette pal = line->palette();
        pal.setColor(QPalette::Window, ThemeController::tabbar(this).dividerColor);
        line->setPalette(pal);
      }
      strip_->update();
      panel_->update();
      // The search goes through the whole shell, so icons in the caller's tail are repainted too.
      for (auto* a : findChildren<ActionIcon*>()) a->update();
    };
    connect(t, &ThemeController::colorsChanged, this, repaint);
    repaint();
  }
}

// Lays out the strip alone, for changes such as a new label that leave the pages untouched.
void DesktopTab::refreshTabs() { strip_->relayout(); }

void DesktopTab::rebuild() {
  strip_->relayout();
  syncPages();
}

// Brings the page stack in line with the tabs. Except for the cm kind, the number of tabs decides
// the way: the same number means a new selection, one more means an appended page, and other
// changes go through the full comparison below.
void DesktopTab::syncPages() {
  const auto& tabs = controller_->state().tabs;
  const bool cm = controller_->tabType() == DesktopTabType::cm;
  // The index may lie outside the stack, for example with no tabs; the checks below then leave the
  // current page alone.
  const int page = controller_->state().pageController->page();
  if (!cm && tabs.size() == pageCache_.size()) {
    // Only the selection moved: the page view keeps its pages.
    if (page >= 0 && page < pages_->count() && pages_->currentIndex() != page) pages_->setCurrentIndex(page);
    return;
  }
  if (!cm && tabs.size() == pageCache_.size() + 1) {
    // One more tab: its page joins the others.
    pageCache_.append(tabs.last().page);
    if (QWidget* p = tabs.last().page) pages_->addWidget(p);
    if (page >= 0 && page < pages_->count() && pages_->currentIndex() != page) pages_->setCurrentIndex(page);
    return;
  }
  pageCache_.clear();
  for (const TabInfo& t : tabs) pageCache_.append(t.page);
  // The page view holds exactly the cached pages, in order.
  for (int i = pages_->count() - 1; i >= 0; --i) {
    // removeWidget() takes the page out of the stack but doesn't delete it.
    QWidget* w = pages_->widget(i);
    if (!pageCache_.contains(w)) pages_->removeWidget(w);
  }
  // Moves pages that aren't at their place. With tabs A, C, B and a stack of A, B, C, page C is
  // found at 2 instead of 1 and moved, after which B is right at 2. Pages already destroyed take
  // up no place.
  int at = 0;
  for (const QPointer<QWidget>& p : pageCache_) {
    if (!p) continue;
    if (pages_->indexOf(p) != at) {
      pages_->removeWidget(p);
      pages_->insertWidget(at, p);
    }
    ++at;
  }
  if (page >= 0 && page < pages_->count() && pages_->currentIndex() != page) pages_->setCurrentIndex(page);
}

// ---- window control ----

void DesktopTab::startDragging() { app_.host().windowHub().startDragging(windowId()); }

void DesktopTab::setMovable() { app_.host().windowHub().setMovable(windowId(), false); }

Future<bool> DesktopTab::toggleMaximize() {
  const WindowHub& hub = app_.host().windowHub();
  const int id = windowId();
  const bool maximize = !hub.isMaximized(id);
  hub.setMaximized(id, maximize);
  // Answers at once with the state that was asked for, without waiting for the window to reach it.
  // The Maximized and Unmaximized events report the actual change.
  return Future<bool>::ready(maximize);
}

// Recognises a double tap from two single taps on the bar, since the drag area reports taps one by
// one. Windows without maximise ignore them, and so does an incoming-only client while its first
// tab is selected.
void DesktopTab::onBarTap() {
  if (!options_.showMaximize) return;
  if (windows_.core().isIncomingOnly() && controller_->state().selected == 0) return;
  // The time of the last tap lives in the instance's registry, not in the shell, and is created on
  // the first tap.
  auto clock = app_.registry().tryFind<BarTapClock>();
  if (!clock) clock = app_.registry().put(std::make_shared<BarTapClock>(), true);
  const qint64 now = QDateTime::currentMSecsSinceEpoch();
  const qint64 last = clock->lastMs;
  // Stored before the interval is checked, so a tap that comes too late begins a new pair. With an
  // interval of 500, taps at 1000, 1700 and 1900 toggle at the third.
  clock->lastMs = now;
  int interval = QApplication::doubleClickInterval();
  try {
    interval = windows_.core().doubleClickTime();
  } catch (const std::exception&) {
    // No core: the toolkit's own interval.
  }
  if (now - last >= interval) return;
  QPointer<DesktopTab> self(this);
  toggleMaximize().then(this, [self](const Future<bool>& f) {
    if (self && f.hasValue()) self->app_.stateGlobal().setMaximized(f.get());
  });
}

// ---- window events ----

void DesktopTab::setMaximizedState(bool on) {
  app_.stateGlobal().setMaximized(on);
  (void)saveFrame();
  update();
}

void DesktopTab::onWindowEvent(int event) {
  StateGlobal& sg = app_.stateGlobal();
  switch (WindowEvent(event)) {
    case WindowEvent::Focused: sg.isFocused.set(true); break;
    case WindowEvent::Blurred: sg.isFocused.set(false); break;
    case WindowEvent::Minimized:
      sg.isMinimized = true;
      // Sets the flag directly instead of through setMaximizedState(), so this event saves no
      // frame.
      sg.setMaximized(false);
      break;
    case WindowEvent::Maximized:
      sg.isMinimized = false;
      setMaximizedState(true);
      break;
    case WindowEvent::Unmaximized:
      sg.isMinimized = false;
      setMaximizedState(false);
      break;
    case WindowEvent::Restored: sg.isMinimized = false; break;
    case WindowEvent::Moved:
    case WindowEvent::Resized: (void)saveFrame(); break;
    case WindowEvent::CloseRequested: (void)onWindowClose(); break;
    default: break;
  }
}

Future<void> DesktopTab::saveFrame(bool flush) {
  // A lambda without captures that gets what it needs as parameters. Those are copied into the
  // coroutine, while captures would die with the lambda object when saveFrame() returns.
  auto run = [](QPointer<DesktopTab> self, bool flush) -> Task<void> {
    if (!self) co_return;
    WindowPositions& positions = self->windows_.positions();
    try {
      // The main window is saved by its kind alone, others by kind and id. A window that lacks
      // either value saves nothing. Errors are logged and go no further, so a failed save doesn't
      // stop the window from closing.
      if (self->controller_->tabType() == DesktopTabType::main) {
        co_await positions.saveWindowPosition(WindowType::Main, std::nullopt, flush);
      } else if (self->app_.kLaunchWindowType && self->app_.kLaunchWindowId) {
        co_await positions.saveWindowPosition(*self->app_.kLaunchWindowType, *self->app_.kLaunchWindowId, flush);
      }
    } catch (const std::exception& e) {
      logFailure("Error saving window position: ", e);
    }
  };
  return run(QPointer<DesktopTab>(this), flush);
}

Future<void> DesktopTab::onWindowClose() { return closeSequence(); }

Task<void> DesktopTab::closeSequence() {
  // The shell may be destroyed while the coroutine waits, so this guard is checked after the waits
  // before members are used again.
  QPointer<DesktopTab> self(this);
  co_await saveFrame(true);
  if (!self) co_return;
  const WindowHub& hub = app_.host().windowHub();
  const int id = windowId();
  if (isMainWindow()) {
    if (windows_.activeWindows().contains(0)) co_await windows_.unregisterActiveWindow(0);
    if (!self) co_return;
    if (hub.isFullscreen(id)) {
      // The window is hidden after it has left full screen. That takes a while, so the rest is
      // handed to the poll and this coroutine ends early.
      hub.setFullscreen(id, false);
      const WindowHub* h = &hub;
      macOSWindowClose([h, id] { return h->isFullscreen(id); }, [self] {
        if (self) (void)self->mainWindowClose();
      });
    } else {
      co_await mainWindowClose();
    }
    co_return;
  }
  if (options_.onWindowCloseButton) {
    std::optional<bool> answer;
    try {
      answer = co_await options_.onWindowCloseButton();
    } catch (const std::exception& e) {
      logFailure("onWindowCloseButton failed: ", e);
    }
    // A clear false keeps the window open. If the callback threw, there is no answer and the
    // window closes all the same.
    if (!self || (answer && !*answer)) co_return;
  }
  if (hub.isFullscreen(id)) {
    hub.setFullscreen(id, false);
    app_.stateGlobal().setFullscreen(false, false);
    const WindowHub* h = &hub;
    macOSWindowClose([h, id] { return h->isFullscreen(id); }, [self] {
      if (self) (void)self->notMainWindowClose();
    });
  } else {
    co_await notMainWindowClose();
  }
}

// Asks check every 30 ms until it turns false, at most 30 times, then waits another 700 ms and
// runs the action. If full screen ends by the fifth tick, the action runs after about 850 ms; if
// it doesn't end, after about 1600 ms.
void DesktopTab::macOSWindowClose(std::function<bool()> check, std::function<void()> action) {
  pollCount_ = 0;
  if (pollTimer_) pollTimer_->deleteLater();
  pollTimer_ = new QTimer(this);
  pollTimer_->setInterval(30);
  QTimer* timer = pollTimer_;
  connect(timer, &QTimer::timeout, this, [this, timer, check, action] {
    ++pollCount_;
    if (check() && pollCount_ < 30) return;
    timer->stop();
    timer->deleteLater();
    // Cleared only if it still refers to this timer, as a newer poll may have put its own there.
    if (pollTimer_ == timer) pollTimer_ = nullptr;
    // Tied to the shell, so the action is dropped if the shell is destroyed during the wait.
    QTimer::singleShot(700, this, action);
  });
  timer->start();
}

Task<void> DesktopTab::mainWindowClose() {
  // The main window is hidden, not destroyed, so its tabs and state stay as they are.
  app_.host().windowHub().hide(windowId());
  co_return;
}

namespace {
// Outside the coroutine: GCC 12 cannot put string literals of Qt's macros into one.
QVariantMap idArgument(int id) { return QVariantMap{{QStringLiteral("id"), id}}; }
QString hideMethod() { return QStringLiteral("hide"); }
void logNotEmpty() { qInfo().noquote() << QStringLiteral("close not empty multiwindow from taskbar"); }
}  // namespace

// Tabs left open are cleared first, then the window is hidden, and at the end the main window is
// told which id was hidden.
Task<void> DesktopTab::notMainWindowClose() {
  if (controller_->length() > 0) {
    logNotEmpty();
    controller_->clear();
  }
  const int id = windowId();
  app_.host().windowHub().hide(id);
  co_await windows_.call(WindowType::Main, hideMethod(), idArgument(id));
}

// ---- close confirmation ----

namespace {
class WarningIcon : public QWidget {
 public:
  WarningIcon() { setFixedSize(28, 28); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath tri;
    tri.moveTo(14, 3);
    tri.lineTo(26, 25);
    tri.lineTo(2, 25);
    tri.closeSubpath();
    p.fillPath(tri, QColor(Qt::red));
    p.setPen(QPen(Qt::white, 2.4, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(14, 10), QPointF(14, 17));
    // The round cap of the pen turns this single point into the dot of the exclamation mark.
    p.drawPoint(QPointF(14, 21.5));
  }
};
}  // namespace

Future<bool> closeConfirmDialog(AppInstance& app, WindowsCore& core) {
  // The dialog's callbacks run after this function has returned and keep plain pointers, so the
  // instance and the core must outlive the dialog.
  AppInstance* a = &app;
  WindowsCore* c = &core;
  OverlayDialogManager& dm = windowDialogManager(app);
  // Shared between the check box, which changes it, and the submit handler, which stores it. It
  // starts as true, matching the ticked box.
  auto checked = std::make_shared<bool>(true);
  auto shown = dm.show<bool>([a, c, checked](const DialogContext<bool>& ctx) -> QWidget* {
    const TranslateFn tr = [a](const QString& k) { return translate(*a, k); };
    auto* title = new QWidget;
    auto* titleRow = new QHBoxLayout(title);
    titleRow->setContentsMargins(0, 0, 0, 0);
    titleRow->setSpacing(10);
    titleRow->addWidget(new WarningIcon);
    titleRow->addWidget(textLabel(tr(QStringLiteral("Warning")), theme_size::kTitleLarge));
    titleRow->addStretch(1);
    auto* content = new QWidget;
    auto* col = new QVBoxLayout(content);
    col->setContentsMargins(0, 0, 0, 0);
    col->addWidget(textLabel(tr(QStringLiteral("Disconnect all devices?")), theme_size::kBody), 0, Qt::AlignLeft);
    auto* box = new QCheckBox(tr(QStringLiteral("Confirm before closing multiple tabs")));
    box->setObjectName(QStringLiteral("confirmClosingTabs"));
    box->setChecked(*checked);
    QObject::connect(box, &QCheckBox::toggled, box, [checked](bool on) { *checked = on; });
    col->addWidget(box, 0, Qt::AlignLeft);
    // Serves both the OK button and the dialog's submit action. The option is stored here, so
    // cancelling leaves it unchanged. If storing fails, that is logged and the dialog still closes
    // with true.
    auto submit = [a, c, checked, close = ctx.close] {
      const QString key = QString::fromLatin1(kConfirmClosingTabs);
      try {
        (void)c->setLocalOption(key, bool2option(key, *checked, a->isCustomClient()));
      } catch (const std::exception& e) {
        qWarning().noquote() << QStringLiteral("main_set_local_option failed: ") + QString::fromUtf8(e.what());
      }
      close(true);
    };
    // Closes without an answer, which the coroutine below turns into false.
    auto cancel = [close = ctx.close] { close(std::nullopt); };
    AlertSpec spec;
    spec.title = title;
    spec.content = content;
    auto* cancelButton = dialogButton(QStringLiteral("Cancel"), cancel, tr, true);
    cancelButton->setObjectName(QStringLiteral("Cancel"));
    auto* ok = dialogButton(QStringLiteral("OK"), submit, tr);
    ok->setObjectName(QStringLiteral("OK"));
    spec.actions = {cancelButton, ok};
    spec.onSubmit = submit;
    spec.onCancel = cancel;
    return new CustomAlertDialog(spec);
  });
  // Turns the dialog's result into a plain yes or no: true after OK, false after a cancel or an
  // error. The future is passed as a parameter so that it lives in the coroutine, not in the
  // temporary lambda.
  return [](Future<std::optional<bool>> shown) -> Task<bool> {
    try {
      const std::optional<bool> r = co_await shown;
      co_return r.value_or(false);
    } catch (const std::exception& e) {
      qWarning().noquote() << QString::fromUtf8(e.what());
      co_return false;
    }
  }(shown);
}

}  // namespace kestrune
