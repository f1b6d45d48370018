#include "models/frame_damage.h"

#include <QList>
#include <algorithm>
#include <cstring>
#include <vector>

namespace kestrune {

QRegion copyChangedPixels(uint8_t* dst, size_t dstStride, const uint8_t* src, size_t srcStride, int width,
                          int height) {
  if (!dst || !src || width <= 0 || height <= 0) return {};
  constexpr size_t kTileBytes = size_t(kDamageTile) * 4;
  constexpr size_t kNone = size_t(-1);
  const size_t rowBytes = size_t(width) * 4;
  const int tilesX = (width + kDamageTile - 1) / kDamageTile;
  std::vector<uint8_t> dirty(static_cast<size_t>(tilesX));
  QList<QRect> rects;
  for (int y0 = 0; y0 < height; y0 += kDamageTile) {
    const int y1 = std::min(height, y0 + kDamageTile);
    std::fill(dirty.begin(), dirty.end(), uint8_t(0));
    int dirtyCount = 0;
    for (int y = y0; y < y1; ++y) {
      const uint8_t* s = src + size_t(y) * srcStride;
      uint8_t* d = dst + size_t(y) * dstStride;
      if (dirtyCount == tilesX) {
        std::memcpy(d, s, rowBytes);
        continue;
      }
      // A tile that changed in an earlier row of its band is copied without comparing;
      // neighbouring tiles to copy go in one memcpy.
      size_t run = kNone;
      for (int tx = 0; tx < tilesX; ++tx) {
        const size_t off = size_t(tx) * kTileBytes;
        bool copy = dirty[size_t(tx)];
        if (!copy && std::memcmp(d + off, s + off, std::min(kTileBytes, rowBytes - off)) != 0) {
          dirty[size_t(tx)] = 1;
          ++dirtyCount;
          copy = true;
        }
        if (copy) {
          if (run == kNone) run = off;
        } else if (run != kNone) {
          std::memcpy(d + run, s + run, off - run);
          run = kNone;
        }
      }
      if (run != kNone) std::memcpy(d + run, s + run, rowBytes - run);
    }
    for (int tx = 0; tx < tilesX;) {
      if (!dirty[size_t(tx)]) {
        ++tx;
        continue;
      }
      int end = tx;
      while (end < tilesX && dirty[size_t(end)]) ++end;
      rects.append(QRect(tx * kDamageTile, y0, std::min(width, end * kDamageTile) - tx * kDamageTile, y1 - y0));
      tx = end;
    }
  }
  // The rectangles are already in bands, top to bottom and left to right.
  QRegion changed;
  changed.setRects(rects.constData(), int(rects.size()));
  return changed;
}

}  // namespace kestrune
