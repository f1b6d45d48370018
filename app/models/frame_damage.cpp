#include "models/frame_damage.h"

#include <QList>
#include <QSemaphore>
#include <QThreadPool>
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

// One core reads and writes a frame at well under the memory's speed: a large frame is
// split in runs of bands over the pool's threads, the caller doing the first run.
int partsFor(int width, int height) {
  constexpr qint64 kPixelsPerPart = 256 * 1024;
  constexpr int kMaxParts = 6;
  const qint64 pixels = qint64(width) * height;
  const int bands = (height + kDamageTile - 1) / kDamageTile;
  const int threads = std::max(1, QThreadPool::globalInstance()->maxThreadCount());
  return int(std::clamp<qint64>(pixels / kPixelsPerPart, 1, std::min({kMaxParts, bands, threads + 1})));
}

}  // namespace

QRegion copyChangedPixels(uint8_t* dst, size_t dstStride, const uint8_t* src, size_t srcStride, int width,
                          int height) {
  if (!dst || !src || width <= 0 || height <= 0) return {};
  const Planes planes{dst, dstStride, src, srcStride, width, height};
  const int bands = (height + kDamageTile - 1) / kDamageTile;
  const int parts = partsFor(width, height);
  std::vector<QList<QRect>> rects(static_cast<size_t>(parts));
  auto run = [&](int part) { copyBands(planes, bands * part / parts, bands * (part + 1) / parts, rects[size_t(part)]); };
  QSemaphore done;
  int queued = 0;
  for (int part = 1; part < parts; ++part) {
    // A busy pool does not hold the frame up: what it cannot take now is done here.
    if (QThreadPool::globalInstance()->tryStart([&run, &done, part] {
          run(part);
          done.release();
        }))
      ++queued;
    else
      run(part);
  }
  run(0);
  done.acquire(queued);
  // The rectangles are already in bands, top to bottom and left to right.
  QList<QRect> all = std::move(rects[0]);
  for (size_t i = 1; i < rects.size(); ++i) all.append(rects[i]);
  QRegion changed;
  changed.setRects(all.constData(), int(all.size()));
  return changed;
}

}  // namespace kestrune
