// Sums fractional relative-mouse deltas until they make whole pixels.
#pragma once
#include <optional>

namespace kestrune {

struct RelativeMouseDelta {
  int x = 0;
  int y = 0;
  bool operator==(const RelativeMouseDelta&) const = default;
};

class RelativeMouseAccumulator {
 public:
  static constexpr int kMaxDelta = 10000;

  // The whole part of the sums (each limited to +-kMaxDelta), or nothing while both are 0;
  // what is not given out stays for later.
  std::optional<RelativeMouseDelta> add(double dx, double dy);
  void reset() { x_ = y_ = 0; }
  double x() const { return x_; }
  double y() const { return y_; }

 private:
  double x_ = 0;
  double y_ = 0;
};

}  // namespace kestrune
