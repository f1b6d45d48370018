/*
 * Draws a test picture from a stored background and a few boxes worked out from the frame number
 * and the mouse place. The constructor renders the background once, moving_parts() computes the
 * boxes, and paint_within() redraws every layer inside a clip box. paint() passes the whole
 * picture as that box; paint_next() passes just the old and new boxes, so it needs a buffer that
 * still holds its previous frame.
 */
#include "frame_painter.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace standin::peers {

namespace {

// 3x5 digits, one row per 3 bits (MSB left).
constexpr uint8_t kDigits[10][5] = {
    {7, 5, 5, 5, 7}, {2, 6, 2, 2, 7}, {7, 1, 7, 4, 7}, {7, 1, 7, 1, 7}, {5, 5, 7, 1, 1},
    {7, 4, 7, 1, 7}, {7, 4, 7, 5, 7}, {7, 1, 1, 1, 1}, {7, 5, 7, 5, 7}, {7, 5, 7, 1, 7}};

struct Clip {
  int x0, y0, x1, y1;  // [x0, x1) x [y0, y1)
};

// The rectangle is cut to the clip first, so a dot half over the picture's edge writes only its
// visible half, and an empty overlap writes nothing.
void fill(uint8_t* out, int w, const Clip& clip, int x0, int y0, int rw, int rh, uint8_t b, uint8_t g, uint8_t r) {
  const int x1 = std::min(clip.x1, x0 + rw), y1 = std::min(clip.y1, y0 + rh);
  x0 = std::max(clip.x0, x0);
  y0 = std::max(clip.y0, y0);
  for (int y = y0; y < y1; ++y) {
    uint8_t* p = out + (static_cast<size_t>(y) * w + x0) * 4;
    for (int x = x0; x < x1; ++x, p += 4) {
      p[0] = b;
      p[1] = g;
      p[2] = r;
      p[3] = 255;
    }
  }
}

int bar_width(int w) { return std::max(4, w / 50); }
int digit_scale(int h) { return std::max(2, h / 120); }

}  // namespace

// Sizes below 1 become 1, so the buffer is never empty. The tint repeats every four displays: 1
// and 5 both get 90.
FramePainter::FramePainter(int width, int height, int display)
    : width_(std::max(1, width)), height_(std::max(1, height)), background_(byte_size()) {
  // A gradient whose tint tells the displays apart.
  const uint8_t tint = static_cast<uint8_t>(40 + (display % 4) * 50);
  for (int y = 0; y < height_; ++y) {
    uint8_t* p = background_.data() + static_cast<size_t>(y) * width_ * 4;
    const uint8_t g = static_cast<uint8_t>(40 + y * 160 / height_);
    for (int x = 0; x < width_; ++x, p += 4) {
      p[0] = static_cast<uint8_t>(60 + x * 160 / width_);
      p[1] = g;
      p[2] = tint;
      p[3] = 255;
    }
  }
}

std::vector<FramePainter::Box> FramePainter::moving_parts(uint64_t counter, int mouse_x, int mouse_y) const {
  const int w = width_, h = height_;
  const int bar_w = bar_width(w);
  // At width 1920 the bar is 38 wide and wraps after 1882 positions: frame 235 puts it at 1880,
  // frame 236 at 6.
  const int bar_x = static_cast<int>((counter * 8) % static_cast<uint64_t>(std::max(1, w - bar_w)));
  const int scale = digit_scale(h);
  const int ox = kMarkerSize + scale + 4, oy = kMarkerSize + scale + 4;
  const int digits = static_cast<int>(std::to_string(counter).size());
  // paint_within() reads these by index, so the order must stay. At height 1080 the scale is 9,
  // and a three-digit number gets a box of 117x63, margins included.
  std::vector<Box> parts{{bar_x, kMarkerSize, bar_w, h - kMarkerSize},
                         {ox - scale, oy - scale, digits * 4 * scale + scale, 7 * scale}};
  if (mouse_x >= 0 && mouse_y >= 0) parts.push_back({mouse_x - 4, mouse_y - 4, 9, 9});
  return parts;
}

void FramePainter::paint_within(uint8_t* out, uint64_t counter, int mouse_x, int mouse_y, const Box& box) const {
  const int w = width_, h = height_;
  const Clip clip{std::max(0, box.x), std::max(0, box.y), std::min(w, box.x + box.w), std::min(h, box.y + box.h)};
  if (clip.x0 >= clip.x1 || clip.y0 >= clip.y1) return;
  const size_t row = static_cast<size_t>(clip.x1 - clip.x0) * 4;
  // Layers go from bottom to top, background first, so a box that overlaps several parts still
  // comes out as in a full paint.
  for (int y = clip.y0; y < clip.y1; ++y) {
    const size_t at = (static_cast<size_t>(y) * w + clip.x0) * 4;
    std::memcpy(out + at, background_.data() + at, row);
  }
  fill(out, w, clip, 0, 0, kMarkerSize, kMarkerSize, 0, 0, 255);

  const auto parts = moving_parts(counter, mouse_x, mouse_y);
  const Box& bar = parts[0];
  fill(out, w, clip, bar.x, bar.y, bar.w, bar.h, 235, 235, 235);

  const Box& number = parts[1];
  fill(out, w, clip, number.x, number.y, number.w, number.h, 255, 255, 255);
  const std::string digits = std::to_string(counter);
  const int scale = digit_scale(h);
  const int ox = number.x + scale, oy = number.y + scale;
  for (size_t i = 0; i < digits.size(); ++i) {
    const auto& glyph = kDigits[digits[i] - '0'];
    // Bit 4 is the left column: a row of 6 (110) fills columns 0 and 1.
    for (int r = 0; r < 5; ++r)
      for (int c = 0; c < 3; ++c)
        if (glyph[r] & (4 >> c))
          fill(out, w, clip, ox + static_cast<int>(i) * 4 * scale + c * scale, oy + r * scale, scale, scale, 0, 0, 0);
  }

  if (parts.size() > 2) {
    const Box& dot = parts[2];
    fill(out, w, clip, dot.x, dot.y, dot.w, dot.h, 0, 220, 255);
  }
}

void FramePainter::paint(uint8_t* out, uint64_t counter, int mouse_x, int mouse_y) const {
  paint_within(out, counter, mouse_x, mouse_y, {0, 0, width_, height_});
}

void FramePainter::paint_next(uint8_t* out, uint64_t counter, int mouse_x, int mouse_y) {
  // Painting the new frame inside the old boxes is what erases the old bar, number and dot.
  auto parts = moving_parts(counter, mouse_x, mouse_y);
  if (!painted_) {
    paint(out, counter, mouse_x, mouse_y);
  } else {
    // Where the last frame drew and where this one draws; everything else is the same.
    for (const auto* list : {&last_parts_, &parts})
      for (const Box& b : *list) paint_within(out, counter, mouse_x, mouse_y, b);
  }
  painted_ = true;
  last_parts_ = std::move(parts);
}

}  // namespace standin::peers
