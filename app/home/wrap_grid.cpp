/*
 * Places children of differing sizes in rows and builds them only as far down as needed. Each pass
 * of the view starts again at index 0 with a fresh WrappingTileLayout, reuses the children it has,
 * builds further ones through the builder and deletes those past the point where it stops.
 * Scrolling, resizing, a reset and a new delegate all lead to such a pass, which ends by reporting
 * changed visibility to the listener.
 */
#include "home/wrap_grid.h"

#include <QResizeEvent>
#include <QScrollBar>
#include <QTimer>
#include <cmath>

namespace kestrune {

GridPlacement WrappingTileLayout::place(const QSizeF& size) {
  Run& r = runs_.last();
  const double m = size.height(), x = size.width();
  const double gm = d_.verticalGap, gx = d_.horizontalGap;
  // The trailing gap counts too: in a width of 300, three children of 92 with gaps of 12 end at
  // 104, 208 and 312, so the third wraps. A child wider than the view still goes into an empty
  // run.
  const double end = r.usedCross + x + gx;
  if (end > crossExtent_ && r.usedCross > 0) {
    Run next{m + gm, x + gx, r.scrollOffset + r.mainExtent + gm};
    runs_.append(next);
    return {next.scrollOffset, 0};
  }
  GridPlacement p{r.scrollOffset, r.usedCross};
  r.usedCross = end;
  r.mainExtent = std::max(r.mainExtent, m + gm);
  return p;
}

DynamicGridView::DynamicGridView(QWidget* parent) : QScrollArea(parent), content_(new QWidget) {
  setFrameShape(QFrame::NoFrame);
  setWidgetResizable(false);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  content_->setObjectName(QStringLiteral("gridContent"));
  content_->setAutoFillBackground(false);
  setWidget(content_);
  viewport()->setAutoFillBackground(false);
  // The cards sit on whatever holds the grid, not on the scroll areas' page colour.
  setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }\n"
                               "QScrollArea > QWidget > QWidget { background: transparent; }"));
}

DynamicGridView::~DynamicGridView() = default;

void DynamicGridView::reset(int count, Builder builder) {
  builder_ = std::move(builder);
  count_ = std::max(0, count);
  releaseFrom(0);
  layoutPass();
}

void DynamicGridView::setDelegate(const WrapGridDelegate& d) {
  if (d == delegate_) return;
  delegate_ = d;
  layoutPass();
}

QSize DynamicGridView::sizeOf(QWidget* w, int cross) const {
  // Measured with the font and style it is painted with.
  w->ensurePolished();
  return measure_ ? measure_(w, cross) : w->sizeHint();
}

void DynamicGridView::releaseFrom(int index) {
  while (children_.size() > index) {
    // Taken from the end, so the remaining indexes have no gaps. The listener hears 0 before the
    // child is deleted.
    QWidget* w = children_.takeLast();
    const int i = int(children_.size());
    if (visibility_ && i < fractions_.size() && fractions_[i] > 0) visibility_(i, 0);
    delete w;
  }
  if (placements_.size() > index) placements_.resize(index);
  if (fractions_.size() > index) fractions_.resize(index);
}

void DynamicGridView::schedule() {
  if (scheduled_) return;
  scheduled_ = true;
  QTimer::singleShot(0, this, [this] {
    scheduled_ = false;
    layoutPass();
  });
}

void DynamicGridView::layoutPass() {
  // Resizing the content can move the scroll bar and call back in here; that pass is put off until
  // this one is done.
  if (inPass_) return schedule();
  inPass_ = true;
  const int cross = viewport()->width();
  const double scroll = verticalScrollBar()->value();
  const double targetEnd = scroll + viewport()->height() + cacheExtent_;
  if (children_.size() > count_) releaseFrom(count_);
  WrappingTileLayout layout(cross, delegate_);
  placements_.clear();
  double endOffset = 0;
  reachedEnd_ = count_ == 0;
  int i = 0;
  for (; i < count_; ++i) {
    // The second test completes a row already begun. With rows 106 apart and a target of 850, the
    // row at 848 is filled, and the pass stops once a child has opened the row at 954.
    const bool fill = endOffset < targetEnd || layout.runs().last().scrollOffset <= targetEnd;
    if (!fill) break;
    if (i >= children_.size()) {
      QWidget* w = builder_ ? builder_(i) : nullptr;
      if (!w) {
        reachedEnd_ = true;
        break;
      }
      w->setParent(content_);
      children_.append(w);
      fractions_.append(0);
    }
    QWidget* w = children_[i];
    const QSize s = sizeOf(w, cross);
    const GridPlacement p = layout.place(s);
    placements_.append(p);
    w->setGeometry(int(std::lround(p.crossOffset)), int(std::lround(p.scrollOffset)), s.width(), s.height());
    if (!w->isVisible()) w->show();
    endOffset = std::max(endOffset, p.scrollOffset + s.height());
  }
  if (i >= count_) reachedEnd_ = true;
  releaseFrom(i);
  if (reachedEnd_ || i == 0)
    extent_ = endOffset;
  else
    extent_ = endOffset / i * count_;
  content_->resize(std::max(1, cross), int(std::ceil(extent_)));
  inPass_ = false;
  reportVisibility();
}

void DynamicGridView::reportVisibility() {
  if (!visibility_) return;
  const QRect view(0, verticalScrollBar()->value(), viewport()->width(), viewport()->height());
  for (int i = 0; i < children_.size(); ++i) {
    const QRect r = children_[i]->geometry();
    const double area = double(r.width()) * r.height();
    const QRect in = r.intersected(view);
    const double f = area > 0 && !in.isEmpty() ? double(in.width()) * in.height() / area : 0;
    // Fractions start at 0, so children built ahead below the view cause no report until they
    // scroll in.
    if (f != fractions_[i]) {
      fractions_[i] = f;
      visibility_(i, f);
    }
  }
}

void DynamicGridView::resizeEvent(QResizeEvent* e) {
  QScrollArea::resizeEvent(e);
  layoutPass();
}

void DynamicGridView::scrollContentsBy(int dx, int dy) {
  QScrollArea::scrollContentsBy(dx, dy);
  layoutPass();
}

}  // namespace kestrune
