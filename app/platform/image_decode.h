// Raw pixels (8 bits a channel, rows packed) into an image the UI can draw.
#pragma once
#include <QByteArray>
#include <QImage>

namespace kestrune {

enum class PixelFormat { rgba8888, bgra8888 };

// A null image when the bytes cannot make the picture (each failure is logged).
QImage decodeImageFromPixels(const uchar* pixels, qint64 size, int width, int height, PixelFormat format);
inline QImage decodeImageFromPixels(const QByteArray& pixels, int width, int height, PixelFormat format) {
  return decodeImageFromPixels(reinterpret_cast<const uchar*>(pixels.constData()), pixels.size(), width, height,
                               format);
}

}  // namespace kestrune
