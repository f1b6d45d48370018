// Painting a session picture scaled. QPainter's smooth scaling spends several nanoseconds a
// pixel; a frame scaled into an image of our own goes through a bilinear scaler made for
// opaque 32-bit pixels, shared over the thread pool.
#pragma once
#include <QImage>
#include <QPainter>

namespace kestrune {

// Draws `image` filling `target` (the painter's coordinates), as QPainter::drawImage does.
// Into an image device, smoothly scaled, with no more than a rectangular clip, an opaque
// RGB32 picture takes the fast road; everything else is QPainter's.
void paintFrame(QPainter& p, const QRectF& target, const QImage& image);

// The fast road itself: `image` scaled to fill `target` (device pixels) of `out`, bilinear
// from pixel centres with edges clamped, written only inside `area`. False (nothing
// written) when the formats are not opaque 32-bit ones.
bool scaleBilinear(QImage& out, const QRect& area, const QImage& image, const QRectF& target);

}  // namespace kestrune
