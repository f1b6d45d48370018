#include "models/frame_damage.h"

#include "models/parallel_parts.h"

#include <QList>
#include <algorithm>
#include <cstring>
#include <vector>

namespace kestrune {

namespace {

struct Planes {
  uint8_t* dst;
  size_t dstStride;
  const uint8_t* src;
  size_t srcStride;
  int width, height;
};

// Bands [band0, band1) of kDamageTile rows: copies what differs, appends the changed tiles.
void copyBands(const Planes& p, int band0, int band1, QList<QRect>& rects) {
  constexpr size_t kTileBytes = size_t(kDamageTile) * 4;
  constexpr size_t kNone = size_t(-1);
  const size_t rowBytes = size_t(p.width) * 4;
  const int tilesX = (p.width + kDamageTile - 1) / kDamageTile;
  std::vector<uint8_t> dirty(static_cast<size_t>(tilesX));
  for (int band = band0; band < band1; ++band) {
    const int y0 = band * kDamageTile;
    const int y1 = std::min(p.height, y0 + kDamageTile);
    std::fill(dirty.begin(), dirty.end(), uint8_t(0));
    int dirtyCount = 0;
    for (int y = y0; y < y1; ++y) {
      const uint8_t* s = p.src + size_t(y) * p.srcStride;
      uint8_t* d = p.dst + size_t(y) * p.dstStride;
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
      rects.append(QRect(tx * kDamageTile, y0, std::min(p.width, end * kDamageTile) - tx * kDamageTile, y1 - y0));
      tx = end;
    }
  }
}

}  // namespace

QRegion copyChangedPixels(uint8_t* dst, size_t dstStride, const uint8_t* src, size_t srcStride, int width,
                          int height) {
  if (!dst || !src || width <= 0 || height <= 0) return {};
  const Planes planes{dst, dstStride, src, srcStride, width, height};
  const int bands = (height + kDamageTile - 1) / kDamageTile;
  // Whole bands to each thread, so no tile is split between two.
  std::vector<QList<QRect>> rects(static_cast<size_t>(bands));
  runChunks(bands, helpersFor(qint64(width) * height, 256 * 1024, 6),
            [&](int band) { copyBands(planes, band, band + 1, rects[size_t(band)]); });
  // The rectangles are already in bands, top to bottom and left to right.
  QList<QRect> all = std::move(rects[0]);
  for (size_t i = 1; i < rects.size(); ++i) all.append(rects[i]);
  QRegion changed;
  changed.setRects(all.constData(), int(all.size()));
  return changed;
}

}  // namespace kestrune
