#include "models/frame_paint.h"

#include <QPaintEngine>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "models/parallel_parts.h"

namespace kestrune {

namespace {

// a * (256 - w) + b * w over the four 8-bit channels at once, w in 0..256: blue and red
// in the 16-bit lanes of one product, green and alpha in those of another.
inline uint32_t lerp256(uint32_t a, uint32_t b, uint32_t w) {
  const uint32_t iw = 256 - w;
  const uint32_t rb = (((a & 0x00ff00ffu) * iw + (b & 0x00ff00ffu) * w) >> 8) & 0x00ff00ffu;
  const uint32_t ag = (((a >> 8) & 0x00ff00ffu) * iw + ((b >> 8) & 0x00ff00ffu) * w) & 0xff00ff00u;
  return rb | ag;
}

// The same for four pixels; the compiler's vectors become SSE2 or NEON.
typedef uint32_t u32x4 __attribute__((vector_size(16)));
typedef uint16_t u16x8 __attribute__((vector_size(16)));
inline u32x4 lerp4(u32x4 a, u32x4 b, u16x8 w) {
  const u16x8 iw = 256 - w;
  const u32x4 m = {0x00ff00ffu, 0x00ff00ffu, 0x00ff00ffu, 0x00ff00ffu};
  const u16x8 rb = ((u16x8)(a & m) * iw + (u16x8)(b & m) * w) >> 8;
  const u16x8 ag = (u16x8)((a >> 8) & m) * iw + (u16x8)((b >> 8) & m) * w;
  return ((u32x4)rb & m) | ((u32x4)ag & ~m);
}

// out[i] = a[i] blended with b[i] by w.
void blendRows(const uint32_t* a, const uint32_t* b, uint32_t* out, size_t n, uint16_t w) {
  const u16x8 wv = {w, w, w, w, w, w, w, w};
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    u32x4 va, vb;
    std::memcpy(&va, a + i, sizeof va);
    std::memcpy(&vb, b + i, sizeof vb);
    const u32x4 r = lerp4(va, vb, wv);
    std::memcpy(out + i, &r, sizeof r);
  }
  for (; i < n; ++i) out[i] = lerp256(a[i], b[i], w);
}

// out[x] = line[at[x]] blended with line[at[x] + 1] by w[x], opaque.
void blendColumns(const uint32_t* line, const int* at, const uint16_t* w, uint32_t* out, size_t n) {
  size_t x = 0;
  for (; x + 4 <= n; x += 4) {
    const u32x4 a = {line[at[x]], line[at[x + 1]], line[at[x + 2]], line[at[x + 3]]};
    const u32x4 b = {line[at[x] + 1], line[at[x + 1] + 1], line[at[x + 2] + 1], line[at[x + 3] + 1]};
    const u16x8 wv = {w[x], w[x], w[x + 1], w[x + 1], w[x + 2], w[x + 2], w[x + 3], w[x + 3]};
    const u32x4 r = lerp4(a, b, wv) | 0xff000000u;
    std::memcpy(out + x, &r, sizeof r);
  }
  for (; x < n; ++x) out[x] = lerp256(line[at[x]], line[at[x] + 1], w[x]) | 0xff000000u;
}

bool opaque32(QImage::Format f) { return f == QImage::Format_RGB32; }
bool writable32(QImage::Format f) {
  return f == QImage::Format_RGB32 || f == QImage::Format_ARGB32 || f == QImage::Format_ARGB32_Premultiplied;
}

// Where a device pixel's centre falls in the picture: the whole pixel left of (or above)
// it and the weight of the next one out of 256; edges are clamped, the last pixel taking
// weight 0.
struct Tap {
  int at;
  uint16_t w;
};
Tap tapAt(double centre, int size) {
  const double u = std::clamp(centre - 0.5, 0.0, double(size - 1));
  const int at = std::min(int(u), size - 1);
  return Tap{at, uint16_t(std::lround((u - at) * 256))};
}

}  // namespace

bool scaleBilinear(QImage& out, const QRect& area, const QImage& image, const QRectF& target) {
  if (!opaque32(image.format()) || !writable32(out.format()) || image.isNull() || target.isEmpty()) return false;
  const int w = image.width(), h = image.height();
  const double kx = target.width() / w, ky = target.height() / h;
  // The device pixels the target covers, its edges rounded as QPainter rounds them.
  const QRect covered(QPoint(qRound(target.left()), qRound(target.top())),
                      QPoint(qRound(target.right()) - 1, qRound(target.bottom()) - 1));
  const QRect todo = covered.intersected(area).intersected(out.rect());
  if (todo.isEmpty()) return true;
  // Columns as offsets into the blended span of the source row they read.
  std::vector<int> at(static_cast<size_t>(todo.width()));
  std::vector<uint16_t> wx(at.size());
  for (int x = 0; x < todo.width(); ++x) {
    const Tap t = tapAt((todo.left() + x + 0.5 - target.left()) / kx, w);
    at[size_t(x)] = t.at, wx[size_t(x)] = t.w;
  }
  // The span read reaches the last column's right neighbour, where the picture has one.
  const int u0 = at.front(), span = std::min(at.back() + 2, w) - u0;
  for (int& a : at) a -= u0;
  uchar* outBits = out.bits();
  const qsizetype outStride = out.bytesPerLine();
  const uchar* inBits = image.constBits();
  const qsizetype inStride = image.bytesPerLine();
  // Device rows in chunks; each blends the two source rows once per device row, then each
  // device pixel from that. One pixel more repeats the last, the right neighbour of the
  // picture's edge (read with weight 0).
  constexpr int kRowsPerChunk = 16;
  const int chunks = (todo.height() + kRowsPerChunk - 1) / kRowsPerChunk;
  runChunks(chunks, helpersFor(qint64(todo.width()) * todo.height(), 8 * 1024, 6), [&](int chunk) {
    std::vector<uint32_t> blended(size_t(span) + 1);
    const int y0 = todo.top() + chunk * kRowsPerChunk, y1 = std::min(todo.bottom() + 1, y0 + kRowsPerChunk);
    for (int y = y0; y < y1; ++y) {
      const Tap t = tapAt((y + 0.5 - target.top()) / ky, h);
      const auto* a = reinterpret_cast<const uint32_t*>(inBits + t.at * inStride) + u0;
      const auto* b = reinterpret_cast<const uint32_t*>(inBits + std::min(t.at + 1, h - 1) * inStride) + u0;
      blendRows(a, b, blended.data(), size_t(span), t.w);
      blended[size_t(span)] = blended[size_t(span) - 1];
      auto* dst = reinterpret_cast<uint32_t*>(outBits + y * outStride) + todo.left();
      blendColumns(blended.data(), at.data(), wx.data(), dst, at.size());
    }
  });
  return true;
}

void paintFrame(QPainter& p, const QRectF& target, const QImage& image) {
  QPaintEngine* engine = p.paintEngine();
  const QTransform& m = p.deviceTransform();
  // Unscaled it is a straight copy either way.
  if (m.type() <= QTransform::TxTranslate && target.size() == QSizeF(image.size()))
    return p.drawImage(target.topLeft(), image);
  const bool plain = engine && engine->type() == QPaintEngine::Raster && engine->paintDevice() &&
                     engine->paintDevice()->devType() == QInternal::Image &&
                     m.type() <= QTransform::TxScale && m.m11() > 0 && m.m22() > 0 && p.opacity() == 1.0 &&
                     (p.compositionMode() == QPainter::CompositionMode_SourceOver ||
                      p.compositionMode() == QPainter::CompositionMode_Source) &&
                     p.testRenderHint(QPainter::SmoothPixmapTransform) && opaque32(image.format());
  if (plain) {
    auto* out = static_cast<QImage*>(engine->paintDevice());
    QRect area = out->rect();
    // A widget's paint is held to its update area (device pixels) by the system clip.
    const QRegion system = engine->systemClip();
    if (system.rectCount() > 1) return p.drawImage(target, image);
    if (!system.isEmpty()) area = system.boundingRect();
    if (p.hasClipping()) {
      if (p.clipRegion().rectCount() > 1) return p.drawImage(target, image);
      // The clip comes back in the painter's coordinates; mapped it is whole device pixels.
      const QRectF c = m.mapRect(p.clipBoundingRect());
      area &= QRect(QPoint(int(std::lround(c.left())), int(std::lround(c.top()))),
                    QPoint(int(std::lround(c.right())) - 1, int(std::lround(c.bottom())) - 1));
    }
    if (scaleBilinear(*out, area, image, m.mapRect(target))) return;
  }
  p.drawImage(target, image);
}

}  // namespace kestrune
