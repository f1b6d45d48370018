// A scrolling grid of children that each take their own size: placed left to right, a new
// row (run) when the next child and its trailing gap would pass the width, rows stacked
// downwards. Children are built only as far as the visible area and a cache below it
// reach; the peer tiles use gaps 12 and 6, the address book's tag chips 0 and 0.
#pragma once
#include <QList>
#include <QPointer>
#include <QScrollArea>
#include <QSize>
#include <functional>

namespace kestrune {

struct WrapGridDelegate {
  double horizontalGap = 0;
  double verticalGap = 0;
  bool operator==(const WrapGridDelegate&) const = default;
};

struct GridPlacement {
  double scrollOffset = 0;
  double crossOffset = 0;
};

// One layout pass's placement state, for vertical scrolling (the cross axis across).
class WrappingTileLayout {
 public:
  struct Run {
    double mainExtent = 0;  // the largest child height of the run plus the vertical gap
    double usedCross = 0;   // widths plus horizontal gaps so far
    double scrollOffset = 0;
  };
  WrappingTileLayout(double crossExtent, const WrapGridDelegate& d) : crossExtent_(crossExtent), d_(d) {}
  // Where the next child of this size goes; call once per child, in index order.
  GridPlacement place(const QSizeF& size);
  const QList<Run>& runs() const { return runs_; }

 private:
  double crossExtent_;
  WrapGridDelegate d_;
  QList<Run> runs_{Run{}};
};

class DynamicGridView : public QScrollArea {
  Q_OBJECT
 public:
  using Builder = std::function<QWidget*(int index)>;
  // A child's size for the width across (none: its size hint).
  using Measure = std::function<QSize(QWidget* child, int crossExtent)>;
  // A built child's share of its area inside the viewport, when it changes (0 when it goes).
  using Visibility = std::function<void(int index, double fraction)>;

  explicit DynamicGridView(QWidget* parent = nullptr);
  ~DynamicGridView() override;

  // A new item count and builder: every child is built again.
  void reset(int count, Builder builder);
  void setDelegate(const WrapGridDelegate& d);
  void setMeasure(Measure m) { measure_ = std::move(m); }
  void setVisibilityListener(Visibility v) { visibility_ = std::move(v); }
  // How far below the visible area children are built ahead.
  void setCacheExtent(int px) { cacheExtent_ = px; }

  int count() const { return count_; }
  // The children built now, by index (from 0, without gaps).
  const QList<QWidget*>& builtChildren() const { return children_; }
  QList<GridPlacement> placements() const { return placements_; }
  // The height the scroll area scrolls over (an estimate until the last child was built).
  double scrollExtent() const { return extent_; }
  bool reachedEnd() const { return reachedEnd_; }
  // One layout pass (runs by itself on scrolling and resizing).
  void layoutPass();

 protected:
  void resizeEvent(QResizeEvent* e) override;
  void scrollContentsBy(int dx, int dy) override;

 private:
  void schedule();
  void releaseFrom(int index);
  void reportVisibility();
  QSize sizeOf(QWidget* w, int cross) const;

  QWidget* content_;
  WrapGridDelegate delegate_;
  Builder builder_;
  Measure measure_;
  Visibility visibility_;
  int count_ = 0;
  int cacheExtent_ = 250;
  QList<QWidget*> children_;
  QList<GridPlacement> placements_;
  QList<double> fractions_;
  double extent_ = 0;
  bool reachedEnd_ = false;
  bool inPass_ = false;
  bool scheduled_ = false;
};

}  // namespace kestrune
