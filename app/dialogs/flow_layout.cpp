#include "dialogs/flow_layout.h"

#include <QWidget>

namespace kestrune {

FlowLayout::FlowLayout(QWidget* parent, int margin, int hSpacing, int vSpacing)
    : QLayout(parent), hSpacing_(hSpacing), vSpacing_(vSpacing) {
  setContentsMargins(margin, margin, margin, margin);
}

FlowLayout::~FlowLayout() {
  while (QLayoutItem* item = takeAt(0)) delete item;
}

void FlowLayout::addItem(QLayoutItem* item) { items_.append(item); }

QLayoutItem* FlowLayout::takeAt(int index) {
  if (index < 0 || index >= items_.size()) return nullptr;
  return items_.takeAt(index);
}

QSize FlowLayout::minimumSize() const {
  QSize size;
  for (const QLayoutItem* item : items_) size = size.expandedTo(item->minimumSize());
  const QMargins m = contentsMargins();
  size += QSize(m.left() + m.right(), m.top() + m.bottom());
  // As tall as the rows need at the width the layout has now: layouts that ask no height
  // for their width (a scroll area's content) still make room for every row.
  if (geometry().width() > 0) size.setHeight(qMax(size.height(), heightForWidth(geometry().width())));
  return size;
}

QSize FlowLayout::sizeHint() const {
  // One row as wide as all items: the widest the layout would like to be.
  int w = 0, h = 0;
  for (const QLayoutItem* item : items_) {
    const QSize s = item->sizeHint();
    w += s.width() + (w ? hSpacing_ : 0);
    h = qMax(h, s.height());
  }
  const QMargins m = contentsMargins();
  QSize hint(w + m.left() + m.right(), h + m.top() + m.bottom());
  if (geometry().width() > 0) hint.setHeight(qMax(hint.height(), heightForWidth(geometry().width())));
  return hint;
}

void FlowLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  const int h = place(rect, true);
  // Another number of rows: the layouts above are asked for room again.
  if (h != placedHeight_) {
    placedHeight_ = h;
    if (parentWidget()) parentWidget()->updateGeometry();
  }
}

int FlowLayout::place(const QRect& rect, bool apply) const {
  const QMargins m = contentsMargins();
  const QRect area = rect.adjusted(m.left(), m.top(), -m.right(), -m.bottom());
  int x = area.x(), y = area.y(), rowHeight = 0;
  for (QLayoutItem* item : items_) {
    if (item->widget() && !item->widget()->isVisibleTo(parentWidget())) continue;
    const QSize s = item->sizeHint();
    if (x > area.x() && x + s.width() > area.right() + 1) {
      x = area.x();
      y += rowHeight + vSpacing_;
      rowHeight = 0;
    }
    if (apply) item->setGeometry(QRect(QPoint(x, y), s));
    x += s.width() + hSpacing_;
    rowHeight = qMax(rowHeight, s.height());
  }
  return y + rowHeight - rect.y() + m.bottom();
}

}  // namespace kestrune
