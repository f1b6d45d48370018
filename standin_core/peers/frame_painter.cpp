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

void fill(uint8_t* out, int w, int h, int x0, int y0, int rw, int rh, uint8_t b, uint8_t g,
          uint8_t r) {
  int x1 = std::min(w, x0 + rw), y1 = std::min(h, y0 + rh);
  x0 = std::max(0, x0);
  y0 = std::max(0, y0);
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

}  // namespace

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

void FramePainter::paint(uint8_t* out, uint64_t counter, int mouse_x, int mouse_y) const {
  std::memcpy(out, background_.data(), background_.size());
  const int w = width_, h = height_;
  fill(out, w, h, 0, 0, kMarkerSize, kMarkerSize, 0, 0, 255);

  const int bar_w = std::max(4, w / 50);
  const int bar_x = static_cast<int>((counter * 8) % static_cast<uint64_t>(std::max(1, w - bar_w)));
  fill(out, w, h, bar_x, kMarkerSize, bar_w, h - kMarkerSize, 235, 235, 235);

  const std::string digits = std::to_string(counter);
  const int scale = std::max(2, h / 120);
  const int ox = kMarkerSize + scale + 4, oy = kMarkerSize + scale + 4;
  fill(out, w, h, ox - scale, oy - scale, static_cast<int>(digits.size()) * 4 * scale + scale,
       7 * scale, 255, 255, 255);
  for (size_t i = 0; i < digits.size(); ++i) {
    const auto& glyph = kDigits[digits[i] - '0'];
    for (int row = 0; row < 5; ++row)
      for (int col = 0; col < 3; ++col)
        if (glyph[row] & (4 >> col))
          fill(out, w, h, ox + static_cast<int>(i) * 4 * scale + col * scale, oy + row * scale,
               scale, scale, 0, 0, 0);
  }

  if (mouse_x >= 0 && mouse_y >= 0) fill(out, w, h, mouse_x - 4, mouse_y - 4, 9, 9, 0, 220, 255);
}

}  // namespace standin::peers
