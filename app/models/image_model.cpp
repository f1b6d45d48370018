#include "models/image_model.h"

#include "models/frame_damage.h"

#include <QDebug>
#include <cstring>

namespace kestrune {

bool ImageModel::onRgba(int display, const uint8_t* bytes, uint64_t size, int width, int height) {
  if (width <= 0 || height <= 0 || width > 32768 || height > 32768) {
    qDebug().noquote() << QStringLiteral("onRgba error: display %1 has no valid size (%2x%3)")
                              .arg(display)
                              .arg(width)
                              .arg(height);
    return refuse(display);
  }
  const uint64_t need = static_cast<uint64_t>(width) * height * 4;
  if (!bytes || size < need) {
    qDebug().noquote() << QStringLiteral("onRgba error: frame of %1 bytes is shorter than %2x%3 BGRA (%4 bytes)")
                              .arg(size)
                              .arg(width)
                              .arg(height)
                              .arg(need);
    return refuse(display);
  }
  // The display's picture is brought up to date in place: only the pixels that differ
  // from the last frame are written, and only their area is painted again.
  // BGRA with opaque alpha is Qt's RGB32 on little-endian machines.
  QImage& img = images_[display];
  const bool fresh = img.width() != width || img.height() != height || img.format() != QImage::Format_RGB32;
  if (fresh) img = QImage(width, height, QImage::Format_RGB32);
  if (img.isNull()) {
    qDebug().noquote() << "onRgba error: out of memory";
    return refuse(display);
  }
  uchar* dst = img.bits();  // detaches when someone still shares the last one
  const size_t row = static_cast<size_t>(width) * 4;
  if (fresh) {
    if (static_cast<size_t>(img.bytesPerLine()) == row)
      std::memcpy(dst, bytes, need);
    else
      for (int y = 0; y < height; ++y) std::memcpy(img.scanLine(y), bytes + y * row, row);
    changed_[display] = QRegion(0, 0, width, height);
  } else {
    changed_[display] = copyChangedPixels(dst, static_cast<size_t>(img.bytesPerLine()), bytes, row, width, height);
  }
  ++framesShown_;
  emit imageChanged(display);
  return true;
}

bool ImageModel::refuse(int display) {
  // What is shown must not outlive a frame that failed: the old picture is not this frame.
  changed_.remove(display);
  if (images_.remove(display)) emit imageCleared(display);
  return false;
}

const QImage& ImageModel::image(int display) const {
  static const QImage none;
  auto it = images_.find(display);
  return it == images_.end() ? none : *it;
}

const QRegion& ImageModel::changedRegion(int display) const {
  static const QRegion none;
  auto it = changed_.find(display);
  return it == changed_.end() ? none : *it;
}

void ImageModel::clear() {
  images_.clear();
  changed_.clear();
  emit imageChanged(-1);
}

}  // namespace kestrune
