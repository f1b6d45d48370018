/*
 * Checks the size and byte count of raw pixels, then copies them into a QImage that owns its
 * memory.
 */
#include "platform/image_decode.h"

#include <QDebug>

namespace kestrune {

QImage decodeImageFromPixels(const uchar* pixels, qint64 size, int width, int height, PixelFormat format) {
  if (!pixels || width <= 0 || height <= 0 || width > 32768 || height > 32768) {
    qDebug().noquote() << QStringLiteral("ImageDescriptor.raw failed: invalid size %1x%2").arg(width).arg(height);
    return {};
  }
  // Computed in 64 bits: the largest allowed picture, 32768 x 32768, needs 4294967296 bytes, more
  // than a 32-bit int holds.
  const qint64 need = static_cast<qint64>(width) * height * 4;
  if (size < need) {
    qDebug().noquote() << QStringLiteral("ImageDescriptor.raw failed: %1 bytes for %2x%3 pixels")
                              .arg(size)
                              .arg(width)
                              .arg(height);
    return {};
  }
  // BGRA bytes are Qt's 32-bit ARGB on little-endian machines.
  const QImage::Format fmt = format == PixelFormat::bgra8888 ? QImage::Format_ARGB32 : QImage::Format_RGBA8888;
  // The inner QImage only borrows the caller's buffer, so the copy must be made before returning.
  QImage image = QImage(pixels, width, height, width * 4, fmt).copy();
  if (image.isNull()) qDebug().noquote() << "instantiateCodec failed: out of memory";
  return image;
}

}  // namespace kestrune
