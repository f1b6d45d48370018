// The desktop screens' own popup menu: a panel exactly as wide as its widest row, shown
// and removed at once, anchored at the anchor's top-left (top-right in right-to-left
// text) and pushed inside the window less its padding insets. Rows run their own
// actions; a menu never hands a value back.
//
// Two forms: showMenu lays the panel over the window (a route, until a row or an outside
// press closes it); PopupMenu is the bare panel a caller places itself, as showRightMenu
// does at the pointer.
#pragma once
#include <QFrame>
#include <QList>
#include <QMargins>
#include <QPointer>
#include <QRectF>
#include <QSize>
#include <functional>
#include <optional>

#include "runtime/future.h"

class QKeyEvent;
class QScrollArea;
class QVBoxLayout;

namespace kestrune {

// The anchor as distances from the overlay's left, top, right and bottom edges.
struct RelativeRect {
  double left = 0, top = 0, right = 0, bottom = 0;
  // A rectangle inside an overlay of that size.
  static RelativeRect fromRect(const QRectF& rect, const QSizeF& overlay);
  QRectF toRect(const QSizeF& overlay) const {
    return QRectF(left, top, overlay.width() - left - right, overlay.height() - top - bottom);
  }
};

// Where a panel of `child` size goes in an overlay of `size`: at the anchor's top-left
// (right-to-left: its top-right), on the screen whose centre is nearest the anchor's
// (the first of equals), moved inside that screen less the padding insets. `screens`
// empty: the whole overlay is the one screen.
QPointF popupMenuPosition(const QSizeF& size, const QSizeF& child, const RelativeRect& anchor, bool rightToLeft,
                          const QMargins& padding, const QList<QRectF>& screens = {});

// One selectable row: the child inside a flat button, at least `height` high, with the
// padding (none: 16 left and right). A press runs onTap and then closes the topmost
// route-form menu of the window, when there is one.
class PopupMenuItem : public QWidget {
  Q_OBJECT
 public:
  PopupMenuItem(QWidget* child, std::function<void()> onTap = {}, double height = 20,
                std::optional<QMargins> padding = std::nullopt, QWidget* parent = nullptr);
  // A row that draws its content itself (a subclass paints it).
  explicit PopupMenuItem(std::function<void()> onTap, double height = 20, QWidget* parent = nullptr);
  QWidget* child() const { return child_; }
  bool enabled() const { return enabled_; }
  void setRowEnabled(bool on);
  // Marked by the keyboard (Up and Down in a route-form menu).
  void setHighlighted(bool on);
  bool highlighted() const { return highlighted_; }
  // The press handler.
  void handleTap();
  // The keyboard's Enter on the row: its own action, or a press of the entry it holds.
  virtual void activate();

 protected:
  void enterEvent(QEnterEvent* e) override;
  void leaveEvent(QEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void paintEvent(QPaintEvent* e) override;

 private:
  QWidget* child_;
  std::function<void()> onTap_;
  bool enabled_ = true;
  bool hover_ = false, pressed_ = false, highlighted_ = false;
};

// A thin horizontal line centred in a row `height` high.
class PopupMenuDivider : public QWidget {
  Q_OBJECT
 public:
  explicit PopupMenuDivider(double height = 16, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  int height_;
};

// The panel: a raised card, rows in a column as wide as the widest row, 8 px above and
// below, scrolling when it is limited in height.
class PopupMenu : public QFrame {
  Q_OBJECT
 public:
  explicit PopupMenu(QList<QWidget*> items, QWidget* parent = nullptr, double elevation = 8);
  const QList<QWidget*>& items() const { return items_; }
  // Each row's size at its last layout (an empty size until laid out).
  QList<QSize> itemSizes() const;
  // The panel's size within the given limit (the rows' natural size, scrolling beyond it).
  QSize sizeWithin(const QSize& limit);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return {1, 1}; }
  // Made once the panel is limited to less than its rows' height; null before.
  QScrollArea* scrollArea() const { return scroll_; }
  // Up and Down mark a row, Enter runs it; false for other keys.
  bool handleKey(QKeyEvent* e);

 protected:
  void paintEvent(QPaintEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  void ensureScroll();
  QList<QWidget*> items_;
  QScrollArea* scroll_ = nullptr;
  QWidget* column_;
  int shadow_;
};

// The route form: the panel over the window of `context`, placed at `position` (distances
// from that window's edges); completes, without a value, when the menu closes.
Future<void> showMenu(QWidget* context, QList<QWidget*> items, const RelativeRect& position,
                      std::optional<double> elevation = std::nullopt);

// Closes the topmost route-form menu of the window that holds `context`; false when there
// is none (the window's route stack cannot go back).
bool popTopMenu(QWidget* context);
bool canPopMenu(const QWidget* context);
// The open route-form menus of that window, oldest first (their panels).
QList<PopupMenu*> openMenus(const QWidget* context);

// The attached form: the widget builder(cancel) makes, at a global point of the window
// that holds `context`, to the right of the point and upwards where it fits, flipped
// where it does not. One at a time per window (a new one closes the old one); it goes by
// itself after 300 s, or when the returned action runs. Presses outside it still reach
// the window and close it.
std::function<void()> showRightMenu(QWidget* context, std::function<QWidget*(std::function<void()> cancel)> builder,
                                    const QPoint& globalPos);
// The open attached menu of that window, or null.
QWidget* attachedMenu(const QWidget* context);

}  // namespace kestrune
