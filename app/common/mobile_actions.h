// The bar of mobile navigation buttons shown over a remote mobile device, and the stored
// position of a floating panel it is dragged to.
#pragma once
#include <QPointF>
#include <QSizeF>
#include <QWidget>
#include <functional>

namespace kestrune {

// One stored panel position; (-999999, -999999) until the panel was first placed.
class DraggableKeyPosition {
 public:
  static constexpr double kInvalid = -999999;
  explicit DraggableKeyPosition(std::function<void(QPointF)> store = {}) : store_(std::move(store)) {}
  QPointF position() const { return pos_; }
  bool isInvalid() const { return pos_.x() == kInvalid && pos_.y() == kInvalid; }
  // Takes the new position and stores it.
  void update(QPointF pos);
  // Moves the position, when needed, so a box of width x scale by height x scale fits the
  // screen (28 kept free at the bottom); stores only a change.
  void tryAdjust(double width, double height, double scale, QSizeF screen);

 private:
  QPointF pos_{kInvalid, kInvalid};
  std::function<void(QPointF)> store_;
};

struct MobileActions {
  std::function<void()> back, home, recentApps;
  // The session canvas's scale; the bar uses twice that, at least 0.85.
  std::function<double()> canvasScale;
  DraggableKeyPosition* position = nullptr;
};

inline double mobileActionsScale(double canvasScale) { return qMax(2 * canvasScale, 0.85); }

// An overlay entry holding the 200 x 45 bar (scaled); outside the bar the page stays usable.
QWidget* makeMobileActionsOverlayEntry(std::function<void()> onHide, MobileActions actions);

}  // namespace kestrune
