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

  // The same picture as paint(), painted over the frame that the last paint_next() left in
  // `out`: only the places of the bar, the number and the dot, old and new, are painted
  // again. The first call paints the whole frame. `out` must be the same buffer each time,
  // written by nothing else in between.
  void paint_next(uint8_t* out, uint64_t counter, int mouse_x, int mouse_y);

  static constexpr int kMarkerSize = 16;

 private:
  struct Box {
    int x = 0, y = 0, w = 0, h = 0;
  };
  // Where frame `counter` draws what moves: the bar, the number, and the dot when there is one.
  std::vector<Box> moving_parts(uint64_t counter, int mouse_x, int mouse_y) const;
  // The frame's pixels inside `clip` only.
  void paint_within(uint8_t* out, uint64_t counter, int mouse_x, int mouse_y, const Box& clip) const;

  int width_, height_;
  std::vector<uint8_t> background_;
  bool painted_ = false;
  std::vector<Box> last_parts_;
};

}  // namespace standin::peers
