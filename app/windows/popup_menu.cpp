/*
 * Builds, places and closes popup menus that live as child widgets of a window. showMenu opens a
 * route, which can be stacked on others and whose future resolves when the route is destroyed;
 * showRightMenu attaches a single menu at a point. No separate list of open menus is kept: they
 * are looked up among the window's direct children by object name, skipping those already closing.
 * Application-wide event filters bring in outside presses and keys. A tapped row runs its action
 * first and then pops the window's top route.
 */
#include "windows/popup_menu.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <limits>

#include "common/theme_colors.h"
#include "common/theme_controller.h"

namespace kestrune {

// The right and bottom values are distances from the overlay's far edges, not coordinates. In an
// 800 by 600 overlay, a 200 by 30 rectangle at (100, 50) gives left 100, top 50, right 500 and
// bottom 520.
RelativeRect RelativeRect::fromRect(const QRectF& rect, const QSizeF& overlay) {
  return {rect.left(), rect.top(), overlay.width() - rect.right(), overlay.height() - rect.bottom()};
}

// Starts at the anchor's top corner and then shifts the child into the chosen screen. A child 200
// wide at x 700 on an 800 wide screen moves to 600. The child should fit the screen less its
// padding, because the far-edge shift does not check the near edge again; MenuRoute::place limits
// the size beforehand.
QPointF popupMenuPosition(const QSizeF& size, const QSizeF& child, const RelativeRect& anchor, bool rightToLeft,
                          const QMargins& padding, const QList<QRectF>& screens) {
  double y = anchor.top;
  // From right to left, the child's right edge meets the anchor's right edge: width 800, anchor
  // right 500 and child width 120 give x 180, so the child ends at 300.
  double x = rightToLeft ? size.width() - anchor.right - child.width() : anchor.left;
  // The screen nearest the anchor's centre; the first keeps it unless a later one is nearer.
  const QRectF a = anchor.toRect(size);
  // Without a list of screens the whole overlay counts as the only one.
  QList<QRectF> all = screens.isEmpty() ? QList<QRectF>{QRectF(QPointF(0, 0), size)} : screens;
  QRectF screen = all.first();
  double best = std::numeric_limits<double>::infinity();
  for (const QRectF& s : all) {
    const QPointF d = s.center() - a.center();
    const double dist = std::hypot(d.x(), d.y());
    if (dist < best) {
      best = dist;
      screen = s;
    }
  }
  if (x < screen.left() + padding.left())
    x = screen.left() + padding.left();
  else if (x + child.width() > screen.right() - padding.right())
    x = screen.right() - padding.right() - child.width();
  if (y < screen.top() + padding.top())
    y = screen.top() + padding.top();
  else if (y + child.height() > screen.bottom() - padding.bottom())
    y = screen.bottom() - padding.bottom() - child.height();
  return {x, y};
}

// ---- rows ----

PopupMenuItem::PopupMenuItem(QWidget* child, std::function<void()> onTap, double height,
                             std::optional<QMargins> padding, QWidget* parent)
    : QWidget(parent), child_(child), onTap_(std::move(onTap)) {
  setObjectName(QStringLiteral("popupMenuItem"));
  setAttribute(Qt::WA_Hover);
  setCursor(Qt::PointingHandCursor);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(padding.value_or(QMargins(16, 0, 16, 0)));
  layout->setSpacing(0);
  if (child_) layout->addWidget(child_, 1, Qt::AlignLeft | Qt::AlignVCenter);
  // Rounded up, so a fractional height does not cut off the row's content.
  setMinimumHeight(int(std::ceil(height)));
}

// A row without a child widget, so activate() goes straight to handleTap().
PopupMenuItem::PopupMenuItem(std::function<void()> onTap, double height, QWidget* parent)
    : QWidget(parent), child_(nullptr), onTap_(std::move(onTap)) {
  setObjectName(QStringLiteral("popupMenuItem"));
  setAttribute(Qt::WA_Hover);
  setCursor(Qt::PointingHandCursor);
  setMinimumHeight(int(std::ceil(height)));
}

// A disabled row ignores presses, paints no highlight and is passed over by the arrow keys.
void PopupMenuItem::setRowEnabled(bool on) {
  enabled_ = on;
  setCursor(on ? Qt::PointingHandCursor : Qt::ArrowCursor);
  update();
}

void PopupMenuItem::setHighlighted(bool on) {
  highlighted_ = on;
  update();
}

void PopupMenuItem::activate() {
  // A row whose child is a button of its own (a menu entry) is pressed as a click would.
  if (!onTap_ && child_) {
    const QPointF c = QRectF(child_->rect()).center();
    QMouseEvent press(QEvent::MouseButtonPress, c, child_->mapToGlobal(c), Qt::LeftButton, Qt::LeftButton, {});
    QMouseEvent release(QEvent::MouseButtonRelease, c, child_->mapToGlobal(c), Qt::LeftButton, Qt::NoButton, {});
    // The press may destroy the child, so the release is sent only while it still exists.
    QPointer<QWidget> child(child_);
    QCoreApplication::sendEvent(child_, &press);
    if (child) QCoreApplication::sendEvent(child_, &release);
    return;
  }
  handleTap();
}

// The action may delete this row, so the row and its window are both guarded. Afterwards the
// surviving one is used to find the menu to pop. Only routes are popped here; a row in an attached
// menu does not close that menu.
void PopupMenuItem::handleTap() {
  QPointer<PopupMenuItem> self(this);
  QPointer<QWidget> top = window();
  if (onTap_) onTap_();
  QWidget* ctx = self ? static_cast<QWidget*>(self.data()) : top.data();
  if (ctx && canPopMenu(ctx)) popTopMenu(ctx);
}

void PopupMenuItem::enterEvent(QEnterEvent* e) {
  hover_ = true;
  update();
  QWidget::enterEvent(e);
}
void PopupMenuItem::leaveEvent(QEvent* e) {
  // Clearing pressed_ means that a release after the pointer has left no longer counts as a tap.
  hover_ = pressed_ = false;
  update();
  QWidget::leaveEvent(e);
}
void PopupMenuItem::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton && enabled_) {
    pressed_ = true;
    update();
  }
  // Accepted even for a disabled row or another button, so the press does not travel on to the
  // parent widget.
  e->accept();
}
void PopupMenuItem::mouseReleaseEvent(QMouseEvent* e) {
  // A tap needs a left press that began on this row and a left release inside it.
  const bool tap = pressed_ && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint());
  pressed_ = false;
  update();
  e->accept();
  // Comes last because the action may destroy the row; no member may be touched after it.
  if (tap) handleTap();
}
void PopupMenuItem::paintEvent(QPaintEvent*) {
  if (!enabled_ || !(hover_ || pressed_ || highlighted_)) return;
  QPainter p(this);
  QColor c = ThemeController::values(this).hover;
  // A factor of 108 divides the colour's brightness by 1.08, which sets a pressed row slightly
  // apart from a hovered one.
  if (pressed_) c = c.darker(108);
  p.fillRect(rect(), c);
}

PopupMenuDivider::PopupMenuDivider(double height, QWidget* parent)
    : QWidget(parent), height_(int(std::ceil(height))) {
  setObjectName(QStringLiteral("popupMenuDivider"));
  setFixedHeight(height_);
}
QSize PopupMenuDivider::sizeHint() const { return {0, height_}; }
void PopupMenuDivider::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QColor c = ThemeController::values(this).isDark ? QColor(255, 255, 255, 0x1F) : QColor(0, 0, 0, 0x1F);
  // A one-pixel line at half the height; a divider 9 high draws it at y 4.
  p.fillRect(QRect(0, height_ / 2, width(), 1), c);
}

// ---- panel ----

PopupMenu::PopupMenu(QList<QWidget*> items, QWidget* parent, double elevation)
    : QFrame(parent), items_(std::move(items)), shadow_(elevation > 0 ? 2 : 0) {
  setObjectName(QStringLiteral("popupMenu"));
  setAttribute(Qt::WA_TranslucentBackground);
  setFocusPolicy(Qt::StrongFocus);
  auto* outer = new QVBoxLayout(this);
  // Leaves room for the line drawn under the card. A positive elevation gives margins of 2 at the
  // sides and bottom and 1 on top; otherwise they are all 0.
  outer->setContentsMargins(shadow_, shadow_ / 2, shadow_, shadow_);
  column_ = new QWidget(this);
  column_->setObjectName(QStringLiteral("popupMenuColumn"));
  auto* col = new QVBoxLayout(column_);
  col->setContentsMargins(0, 8, 0, 8);
  col->setSpacing(0);
  col->setSizeConstraint(QLayout::SetMinimumSize);
  int widest = 0;
  for (QWidget* w : items_) {
    col->addWidget(w);
    // Measured once, at construction. A row whose content grows later does not widen the menu.
    widest = std::max(widest, w->sizeHint().width());
  }
  // Every row takes the widest row's width.
  column_->setFixedWidth(widest);
  outer->addWidget(column_);
}

// Moves the column into a scroll area, once. There is no way back: a menu that has become
// scrollable stays so even if the window grows.
void PopupMenu::ensureScroll() {
  if (scroll_) return;
  layout()->removeWidget(column_);
  scroll_ = new QScrollArea(this);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setWidgetResizable(true);
  // Over the card: the window's own background rules for scroll areas do not apply.
  scroll_->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
  scroll_->viewport()->setAutoFillBackground(false);
  // Overrides the scroll area's own minimum, which could otherwise keep the panel from shrinking
  // to the limit.
  scroll_->setMinimumSize(1, 1);
  // Widened by the scroll bar's width, so that the bar stands beside the rows and does not narrow
  // them.
  const int w = column_->width() + scroll_->verticalScrollBar()->sizeHint().width();
  scroll_->setWidget(column_);
  scroll_->setFixedWidth(w);
  layout()->addWidget(scroll_);
}

// Returns true if the key was used up. Only enabled PopupMenuItem rows take part; dividers and
// other widgets are skipped. The current row is the highlighted one, with at staying -1 if there
// is none.
bool PopupMenu::handleKey(QKeyEvent* e) {
  QList<PopupMenuItem*> rows;
  for (QWidget* w : items_)
    if (auto* r = qobject_cast<PopupMenuItem*>(w); r && r->enabled()) rows.append(r);
  int at = -1;
  for (int i = 0; i < rows.size(); ++i)
    if (rows[i]->highlighted()) at = i;
  switch (e->key()) {
    case Qt::Key_Down:
    case Qt::Key_Up: {
      if (rows.isEmpty()) return true;
      const int n = int(rows.size());
      // Wraps at both ends. With three rows, Down from the last gives (2 + 1) % 3 = 0 and Up from
      // the first gives (0 + 2) % 3 = 2. With nothing highlighted, Down starts at the first row
      // and Up at the last.
      const int next = at < 0 ? (e->key() == Qt::Key_Down ? 0 : n - 1) : (at + (e->key() == Qt::Key_Down ? 1 : n - 1)) % n;
      for (int i = 0; i < n; ++i) rows[i]->setHighlighted(i == next);
      if (scroll_) scroll_->ensureWidgetVisible(rows[next], 0, 0);
      return true;
    }
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // Without a highlighted row Enter does nothing, but it is still used up and does not reach
      // the widgets behind.
      if (at >= 0) rows[at]->activate();
      return true;
    default: return false;
  }
}

void PopupMenu::keyPressEvent(QKeyEvent* e) {
  if (!handleKey(e)) QFrame::keyPressEvent(e);
}

QList<QSize> PopupMenu::itemSizes() const {
  QList<QSize> out;
  // A row not yet laid out gives an invalid QSize, so the result keeps one entry per item in the
  // same order.
  for (QWidget* w : items_) out.append(w->testAttribute(Qt::WA_Resized) || w->isVisible() ? w->size() : QSize());
  return out;
}

// The height is that of the full column even when it scrolls, which is what sizeWithin compares
// with its limit. Only the width changes, to make room for the scroll bar.
QSize PopupMenu::sizeHint() const {
  const QMargins m = layout()->contentsMargins();
  const QSize column = column_->sizeHint().expandedTo(QSize(column_->width(), 0));
  const int w = scroll_ ? scroll_->width() : column.width();
  return QSize(w, column.height()).grownBy(m);
}

// Besides returning a size, this turns scrolling on if the menu is too tall. The hint is therefore
// read again afterwards: 200 by 900 within 800 by 600 becomes 600 high and wider by the scroll
// bar.
QSize PopupMenu::sizeWithin(const QSize& limit) {
  if (sizeHint().height() > limit.height()) ensureScroll();
  return sizeHint().boundedTo(limit);
}

void PopupMenu::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const ThemeValues v = ThemeController::values(this);
  const QRectF card = QRectF(rect()).marginsRemoved(QMarginsF(layout()->contentsMargins()));
  const double r = theme_size::kPopupRadius;
  // Raised by a faint darker line under the card's bottom edge (a drawn shadow makes a tall
  // menu slow to paint).
  if (shadow_ > 0) p.fillRect(QRectF(card.left() + r, card.bottom(), card.width() - 2 * r, 1), QColor(0, 0, 0, 0x22));
  p.setBrush(v.popupBackground.isValid() ? v.popupBackground : v.card);
  p.setPen(QPen(v.popupBorder, 1));
  // The half-pixel inset centres the one-pixel pen on whole pixels, so the antialiased border
  // stays sharp.
  p.drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), r, r);
}

// ---- route form ----

namespace {

// The two classes below have no Q_OBJECT, so findChildren cannot tell them from other widgets by
// type. The name does that, and no other direct child of a window may carry it.
constexpr const char* kRouteName = "popupMenuRoute";
constexpr const char* kAttachedName = "attachedMenu";

// The panel over the window, placed by the anchor; an outside press (taken by the menu)
// or Escape closes it. Only the panel's own area is drawn.
class MenuRoute : public QWidget {
 public:
  MenuRoute(QWidget* window, QList<QWidget*> items, RelativeRect position, double elevation)
      : QWidget(window), position_(position) {
    setObjectName(QString::fromLatin1(kRouteName));
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::StrongFocus);
    panel_ = new PopupMenu(std::move(items), this, elevation);
    setFocusProxy(panel_);
    window->installEventFilter(this);
    // The filter on the application sees presses and keys before the widgets they are meant for,
    // which is how a press outside the menu can be stopped.
    qApp->installEventFilter(this);
    place();
  }
  // The future resolves on destruction, not on hiding, so waiters are also released when the
  // window is destroyed with its menu still open.
  ~MenuRoute() override { done_.resolve(); }
  PopupMenu* panel() const { return panel_; }
  Future<void> closed() const { return done_.future(); }
  bool closing() const { return closing_; }
  // Can be called repeatedly. Deletion is deferred because the call may come from an event handler
  // of the menu or of one of its rows.
  void close() {
    if (closing_) return;
    closing_ = true;
    qApp->removeEventFilter(this);
    hide();
    deleteLater();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (closing_) return false;
    if (watched == parent() && e->type() == QEvent::Resize) {
      place();
    } else if (e->type() == QEvent::MouseButtonPress) {
      // The filter also sees events sent to objects that are not widgets, such as the native
      // window; the cast leaves those out.
      auto* w = qobject_cast<QWidget*>(watched);
      const QPoint g = static_cast<QMouseEvent*>(e)->globalPosition().toPoint();
      // A press in this window outside the menu closes it, and goes no further.
      if (w && w->window() == window() && !rect().contains(mapFromGlobal(g)) && isTopRoute()) {
        // Once closed, the route beneath becomes the top one. Returning true stops the event
        // before that route's filter sees it, so one press closes one menu.
        close();
        return true;
      }
    } else if (e->type() == QEvent::KeyPress && isTopRoute()) {
      auto* k = static_cast<QKeyEvent*>(e);
      auto* w = qobject_cast<QWidget*>(watched);
      if (w && w->window() == window()) {
        if (k->key() == Qt::Key_Escape) {
          close();
          return true;
        }
        // A focused panel gets the key through its own keyPressEvent, so it is left out here;
        // otherwise one arrow press would move two rows.
        if (watched != panel_ && panel_->handleKey(k)) return true;
      }
    }
    return false;
  }

 private:
  bool isTopRoute() const;
  // The size is settled first, since it may turn scrolling on and the position depends on it. Also
  // runs on each resize of the window, with the anchor distances unchanged.
  void place() {
    const QSize size = parentWidget()->size();
    const QSize s = panel_->sizeWithin(size);
    const QPointF at = popupMenuPosition(QSizeF(size), QSizeF(s), position_, layoutDirection() == Qt::RightToLeft,
                                         QMargins());
    setGeometry(QRect(at.toPoint(), s));
    panel_->setGeometry(rect());
  }

  RelativeRect position_;
  PopupMenu* panel_;
  Promise<void> done_;
  bool closing_ = false;
};

// Declared ahead because isTopRoute needs it, while its body needs the complete MenuRoute.
QList<MenuRoute*> routesOf(const QWidget* context);

bool MenuRoute::isTopRoute() const {
  const QList<MenuRoute*> all = routesOf(this);
  return !all.isEmpty() && all.last() == this;
}

// Lists the window's open routes from the bottom up: showMenu raises each new route, which puts it
// last among the children. Closing routes are left out because they remain children until their
// deferred deletion.
QList<MenuRoute*> routesOf(const QWidget* context) {
  QList<MenuRoute*> out;
  if (!context) return out;
  for (MenuRoute* r : context->window()->findChildren<MenuRoute*>(QString::fromLatin1(kRouteName),
                                                                   Qt::FindDirectChildrenOnly))
    if (!r->closing()) out.append(r);
  return out;
}

// Attached at a point; closes on an outside press (which still reaches the window), on
// Escape, after 300 s, or through its cancel action.
class AttachedMenu : public QWidget {
 public:
  AttachedMenu(QWidget* window, QPoint globalPos) : QWidget(window), at_(window->mapFromGlobal(globalPos)) {
    setObjectName(QString::fromLatin1(kAttachedName));
    setAttribute(Qt::WA_NoSystemBackground);
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    qApp->installEventFilter(this);
    // With the menu as its context, the timer is dropped when the menu is destroyed earlier.
    QTimer::singleShot(300 * 1000, this, [this] { close(); });
  }
  // The content must be in the layout before place() runs, since the menu's size is taken from it.
  void setContent(QWidget* w) {
    layout()->addWidget(w);
    place();
  }
  void close() {
    if (closing_) return;
    closing_ = true;
    qApp->removeEventFilter(this);
    hide();
    deleteLater();
  }
  bool closing() const { return closing_; }

 protected:
  // Looks at the press position only, whichever widget receives it. The press is passed on, while
  // Escape is used up here.
  bool eventFilter(QObject*, QEvent* e) override {
    if (closing_) return false;
    if (e->type() == QEvent::MouseButtonPress) {
      const QPoint g = static_cast<QMouseEvent*>(e)->globalPosition().toPoint();
      if (!rect().contains(mapFromGlobal(g))) close();
    } else if (e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Escape) {
      close();
      return true;
    }
    return false;
  }

 private:
  // To the right of the point and upwards; flipped on the side that does not fit.
  void place() {
    const QSize area = parentWidget()->size();
    // Called for its side effect: a panel too tall for the window starts to scroll before the size
    // hint is read.
    if (auto* panel = findChild<PopupMenu*>()) (void)panel->sizeWithin(area);
    QSize s = sizeHint().boundedTo(area);
    // The menu's bottom left corner starts at the point. In an 800 by 600 window, a 200 by 150
    // menu at (700, 100) would reach x 900 and y -50, so it flips to x 500 and y 100. The clamps
    // below catch what fits on neither side.
    int x = at_.x(), y = at_.y() - s.height();
    if (x + s.width() > area.width()) x = at_.x() - s.width();
    if (y < 0) y = at_.y();
    x = std::clamp(x, 0, std::max(0, area.width() - s.width()));
    y = std::clamp(y, 0, std::max(0, area.height() - s.height()));
    setGeometry(QRect(QPoint(x, y), s));
    raise();
  }

  QPoint at_;
  bool closing_ = false;
};

}  // namespace

// The window owns the route and callers get only the future, which is already resolved when there
// is no context. An elevation left out counts as 8, while 0 removes the line under the card.
Future<void> showMenu(QWidget* context, QList<QWidget*> items, const RelativeRect& position,
                      std::optional<double> elevation) {
  if (!context) return Future<void>::ready();
  auto* route = new MenuRoute(context->window(), std::move(items), position, elevation.value_or(8));
  route->show();
  route->raise();
  // The route's focus proxy passes the focus to the panel, so arrow keys work at once.
  route->setFocus();
  return route->closed();
}

bool canPopMenu(const QWidget* context) { return !routesOf(context).isEmpty(); }

bool popTopMenu(QWidget* context) {
  const QList<MenuRoute*> routes = routesOf(context);
  if (routes.isEmpty()) return false;
  routes.last()->close();
  return true;
}

// In the order of routesOf, so the last entry is the topmost menu.
QList<PopupMenu*> openMenus(const QWidget* context) {
  QList<PopupMenu*> out;
  for (MenuRoute* r : routesOf(context)) out.append(r->panel());
  return out;
}

// Closes the attached menu already open in the window, then builds and shows the new one. The
// builder is given the cancel action before its content exists, so that its rows can hold it.
// Every path returns a callable, an empty one when nothing was opened, so callers need not check
// it.
std::function<void()> showRightMenu(QWidget* context, std::function<QWidget*(std::function<void()> cancel)> builder,
                                    const QPoint& globalPos) {
  if (!context || !builder) return [] {};
  QWidget* window = context->window();
  for (auto* old : window->findChildren<AttachedMenu*>(QString::fromLatin1(kAttachedName), Qt::FindDirectChildrenOnly))
    old->close();
  auto* menu = new AttachedMenu(window, globalPos);
  // The cancel action may be kept longer than the menu lives; the guard turns a late call into a
  // no-op.
  QPointer<AttachedMenu> guard(menu);
  auto cancel = [guard] {
    if (guard) guard->close();
  };
  QWidget* content = builder(cancel);
  if (!content) {
    menu->close();
    return [] {};
  }
  menu->setContent(content);
  menu->show();
  // The keyboard moves through its rows.
  if (auto* panel = qobject_cast<PopupMenu*>(content))
    panel->setFocus();
  else
    content->setFocus();
  return cancel;
}

// Returns the container around the content, not the content itself. A menu being closed remains a
// child until it is deleted, so it is skipped.
QWidget* attachedMenu(const QWidget* context) {
  if (!context) return nullptr;
  for (auto* m : context->window()->findChildren<AttachedMenu*>(QString::fromLatin1(kAttachedName),
                                                                 Qt::FindDirectChildrenOnly))
    if (!m->closing()) return m;
  return nullptr;
}

}  // namespace kestrune
