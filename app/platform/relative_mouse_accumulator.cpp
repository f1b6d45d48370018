/*
 * Turns fractional movement into whole pixels and carries the remainder over.
 */
#include "platform/relative_mouse_accumulator.h"

#include <algorithm>
#include <cmath>

namespace kestrune {

std::optional<RelativeMouseDelta> RelativeMouseAccumulator::add(double dx, double dy) {
  // Non-finite input would poison the sums for good.
  if (std::isfinite(dx)) x_ += dx;
  if (std::isfinite(dy)) y_ += dy;
  const double tx = std::trunc(x_), ty = std::trunc(y_);
  if (tx == 0 && ty == 0) return std::nullopt;
  const int ix = static_cast<int>(std::clamp(tx, double(-kMaxDelta), double(kMaxDelta)));
  const int iy = static_cast<int>(std::clamp(ty, double(-kMaxDelta), double(kMaxDelta)));
  // Only what was given out is subtracted: 2.75 gives 2 and leaves 0.75, and 10003.5 gives 10000
  // and leaves 3.5.
  x_ -= ix;
  y_ -= iy;
  return RelativeMouseDelta{ix, iy};
}

}  // namespace kestrune
