// Paints the simulated peer's picture: BGRA, rows packed, a 16x16 pure red block at the
// top-left (shows whether the byte order survived), a bar that moves with every frame,
// the frame number and a dot where the mouse was last reported.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace standin::peers {

class FramePainter {
 public:
  FramePainter(int width, int height, int display);

  int width() const { return width_; }
  int height() const { return height_; }
  size_t byte_size() const { return static_cast<size_t>(width_) * height_ * 4; }

  // Paints frame `counter` into `out` (at least byte_size() bytes, stride width*4).
  // mouse_x/mouse_y are display-relative; a negative value means no mouse yet.
  void paint(uint8_t* out, uint64_t counter, int mouse_x, int mouse_y) const;

  static constexpr int kMarkerSize = 16;

 private:
  int width_, height_;
  std::vector<uint8_t> background_;
};

}  // namespace standin::peers
