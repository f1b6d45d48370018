/*
 * Keeps floating boxes within their parent's area and takes pointer input away from the page while
 * it is blocked. A drag handler receives deltas, onDragUpdate clamps them and writes the result to
 * the shared position object, and rebuild then moves the widget to whatever that object holds. The
 * position object is therefore the authority, and the widget's own geometry is only derived from
 * it. The blocking layer and the box both filter their parent's events, because no layout resizes
 * them.
 */
#include "common/draggable.h"

#include <QEvent>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace kestrune {

BlockingLayer::BlockingLayer(std::shared_ptr<BlockableOverlayState> state, QWidget* page) : QWidget(page) {
  setObjectName(QStringLiteral("blockingLayer"));
  setAttribute(Qt::WA_NoSystemBackground);
  if (page) {
    setGeometry(page->rect());
    page->installEventFilter(this);
  }
  setState(std::move(state));
}

void BlockingLayer::setState(std::shared_ptr<BlockableOverlayState> state) {
  // The old state may outlive this layer's interest in it, so its connection goes first; otherwise
  // a replaced state would still trigger follow. The new state must not be null, since it is
  // dereferenced at once.
  if (watch_) disconnect(watch_);
  state_ = std::move(state);
  watch_ = connect(&state_->middleBlocked, &ObservableBase::changed, this, [this] { follow(); });
  follow();
}

void BlockingLayer::follow() { setVisible(state_->middleBlocked.get()); }

bool BlockingLayer::eventFilter(QObject* watched, QEvent* e) {
  if (watched == parentWidget() && e->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
  return QWidget::eventFilter(watched, e);
}

void BlockingLayer::mousePressEvent(QMouseEvent* e) {
  // Qt passes an ignored mouse event on to the parent widget, which here is the page. Accepting is
  // what stops it, in this handler and in the ones below.
  e->accept();
  // The routine may un-block and hide this layer; the press still ends here.
  if (state_->onMiddleBlocked) state_->onMiddleBlocked();
}
void BlockingLayer::mouseReleaseEvent(QMouseEvent* e) { e->accept(); }
void BlockingLayer::mouseMoveEvent(QMouseEvent* e) { e->accept(); }
void BlockingLayer::mouseDoubleClickEvent(QMouseEvent* e) { e->accept(); }
void BlockingLayer::wheelEvent(QWheelEvent* e) { e->accept(); }

CustomAppBar::CustomAppBar(std::function<void(QPointF)> onDragUpdate, QWidget* parent)
    : QWidget(parent), onDragUpdate_(std::move(onDragUpdate)) {
  setObjectName(QStringLiteral("customAppBar"));
}

void CustomAppBar::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return QWidget::mousePressEvent(e);
  dragging_ = true;
  // Global coordinates are needed because the handle moves along with its window: a local position
  // would hardly change while the window follows the pointer.
  last_ = e->globalPosition();
  e->accept();
}

void CustomAppBar::mouseMoveEvent(QMouseEvent* e) {
  if (!dragging_) return QWidget::mouseMoveEvent(e);
  const QPointF now = e->globalPosition();
  const QPointF delta = now - last_;
  last_ = now;
  if (onDragUpdate_ && !delta.isNull()) onDragUpdate_(delta);
  e->accept();
}

void CustomAppBar::mouseReleaseEvent(QMouseEvent* e) {
  dragging_ = false;
  QWidget::mouseReleaseEvent(e);
}

Draggable::Draggable(DraggableKeyPosition& position, QSizeF size, bool checkKeyboard, bool checkScreenSize,
                     ChatModel* chatModel, Builder builder, QWidget* area)
    : QWidget(area),
      position_(position),
      size_(size),
      checkKeyboard_(checkKeyboard),
      checkScreenSize_(checkScreenSize),
      chatModel_(chatModel) {
  setObjectName(QStringLiteral("draggable"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  if (builder)
    if (QWidget* content = builder(this, [this](QPointF d) { onDragUpdate(d); })) layout->addWidget(content);
  if (area) area->installEventFilter(this);
  rebuild();
}

QSizeF Draggable::areaSize() const { return parentWidget() ? QSizeF(parentWidget()->size()) : QSizeF(); }

void Draggable::rebuild() {
  if (checkKeyboard_) applyKeyboardInset();
  // This runs after the keyboard shift so that its limits win: a y that the shift made negative
  // comes back to 0.
  if (checkScreenSize_) position_.tryAdjust(size_.width(), size_.height(), 1, areaSize());
  const QPointF at = position_.position();
  setGeometry(QRect(at.toPoint(), size_.toSize()));
}

void Draggable::onDragUpdate(QPointF delta) {
  const QSizeF area = areaSize();
  const QPointF at = position_.position();
  double x = at.x() + delta.x();
  // With an area 800 wide and a box 300 wide, a drag from x 450 by 100 gives 550; its right edge
  // would be at 850, so x becomes 500.
  if (x + size_.width() > area.width())
    x = area.width() - size_.width();
  else if (x < 0)
    x = 0;
  double y = at.y() + delta.y();
  if (y + size_.height() > area.height())
    y = area.height() - size_.height();
  else if (y < 0)
    y = 0;
  position_.update(QPointF(x, y));
  rebuild();
  if (chatModel_) chatModel_->setChatWindowPosition(QPointF(x, y));
}

void Draggable::setBottomInset(double inset) {
  bottomInset_ = inset;
  rebuild();
}

// Follows an on-screen keyboard: moves up while it covers the box, back down when it goes.
void Draggable::applyKeyboardInset() {
  const double b = bottomInset_;
  const QPointF at = position_.position();
  const double h = areaSize().height();
  // The first nonzero inset only records y, before any shift has changed it; the shift below waits
  // for the next rebuild with the inset still there. With height 800, inset 300 and a box 200 tall
  // at y 400, 800 is less than 900, so y becomes 300, and it returns to 400 once the inset is 0.
  if (!lastKeyboardVisible_ && b != 0) savedY_ = at.y();
  if (lastInset_ > 0 && b == 0) {
    position_.update(QPointF(at.x(), savedY_));
  } else if (lastKeyboardVisible_ && b != 0 && h < b + size_.height() + at.y()) {
    position_.update(QPointF(at.x(), h - (b + size_.height())));
  }
  lastKeyboardVisible_ = b != 0;
  lastInset_ = b;
}

bool Draggable::eventFilter(QObject* watched, QEvent* e) {
  if (watched == parentWidget() && e->type() == QEvent::Resize) rebuild();
  return QWidget::eventFilter(watched, e);
}

}  // namespace kestrune
