/*
 * Takes frames from the core into one QImage and tells the GUI thread about them. The core calls
 * onFrame through the native struct, copyFrame updates image_ and adds to damage_ under mutex_,
 * and a queued call emits frameReady. Readers then fetch the changed region with takeDamage and
 * draw with paint, under the same lock. The renderer keeps the textures by id and looks up their
 * native pointers.
 */
#include "platform/pixelbuffer_texture.h"

#include <QDebug>
#include <cstring>
#include <utility>

#include "models/frame_damage.h"
#include "models/frame_paint.h"

namespace kestrune {

PixelbufferTexture::PixelbufferTexture(qint64 id, QString key, QObject* parent)
    : QObject(parent), id_(id), key_(std::move(key)), native_{this, &PixelbufferTexture::onFrame} {}

void PixelbufferTexture::onFrame(void* self, const uint8_t* bgra, int32_t width, int32_t height,
                                 int32_t stride) {
  static_cast<PixelbufferTexture*>(self)->copyFrame(bgra, width, height, stride);
}

void PixelbufferTexture::copyFrame(const uint8_t* bgra, int width, int height, int stride) {
  // Runs on a core thread: no QObject is touched but through the queued call below.
  if (!bgra || width <= 0 || height <= 0 || width > 16384 || height > 16384 || stride < width * 4) return;
  {
    std::lock_guard lock(mutex_);
    // The picture is brought up to date in place; what changed waits for the GUI thread.
    const bool fresh = image_.width() != width || image_.height() != height;
    if (fresh) image_ = QImage(width, height, QImage::Format_RGB32);
    if (image_.isNull()) return;
    const int row = width * 4;
    uchar* dst = image_.bits();
    if (fresh) {
      // Rows are copied one by one because the source stride may exceed the row: at width 100 a
      // row is 400 bytes, while the source may step by 512.
      for (int y = 0; y < height; ++y) std::memcpy(image_.scanLine(y), bgra + static_cast<size_t>(y) * stride, row);
      damage_ = QRegion(0, 0, width, height);
    } else {
      damage_ += copyChangedPixels(dst, static_cast<size_t>(image_.bytesPerLine()), bgra, static_cast<size_t>(stride),
                                   width, height);
    }
  }
  // exchange returns the old flag, so of several frames that arrive before the GUI thread runs,
  // only the first queues a call.
  if (!repaintQueued_.exchange(true))
    QMetaObject::invokeMethod(
        this,
        [this] {
          // Cleared before the signal, so a frame that arrives during frameReady queues another
          // repaint.
          repaintQueued_ = false;
          emit frameReady();
        },
        Qt::QueuedConnection);
}

QSize PixelbufferTexture::frameSize() const {
  std::lock_guard lock(mutex_);
  return image_.size();
}

bool PixelbufferTexture::hasFrame() const {
  std::lock_guard lock(mutex_);
  return !image_.isNull();
}

void PixelbufferTexture::paint(QPainter& painter, const QRectF& target) const {
  std::lock_guard lock(mutex_);
  if (!image_.isNull()) paintFrame(painter, target, image_);
}

QRegion PixelbufferTexture::takeDamage() {
  std::lock_guard lock(mutex_);
  // Hands over the gathered region and leaves an empty one, so the next call reports only newer
  // changes.
  return std::exchange(damage_, QRegion());
}

QImage PixelbufferTexture::snapshot() const {
  std::lock_guard lock(mutex_);
  return image_.copy();
}

qint64 PixelbufferTextureRenderer::create(const QString& key) {
  if (key.isEmpty()) return -1;
  const qint64 id = nextId_++;
  textures_.insert(id, std::make_shared<PixelbufferTexture>(id, key));
  return id;
}

PixelbufferTexture* PixelbufferTextureRenderer::texture(qint64 id) const {
  auto it = textures_.find(id);
  return it == textures_.end() ? nullptr : it->get();
}

uintptr_t PixelbufferTextureRenderer::nativePointer(qint64 id) const {
  auto* t = texture(id);
  return t ? t->nativePointer() : 0;
}

void PixelbufferTextureRenderer::close(qint64 id) { textures_.remove(id); }

}  // namespace kestrune
