// Pixel-buffer textures: frame targets whose native pointer the core draws into from its
// own threads. The core's picture is copied under a lock during its call; the repaint is
// queued to the GUI thread, at most one at a time.
#pragma once
#include <QHash>
#include <QImage>
#include <QObject>
#include <QPainter>
#include <QRegion>
#include <atomic>
#include <memory>
#include <mutex>

#include "kestrune/wire.h"

namespace kestrune {

class PixelbufferTexture : public QObject {
  Q_OBJECT
 public:
  PixelbufferTexture(qint64 id, QString key, QObject* parent = nullptr);

  qint64 id() const { return id_; }
  const QString& key() const { return key_; }
  // What the core is handed (session_register_pixelbuffer_texture).
  uintptr_t nativePointer() { return reinterpret_cast<uintptr_t>(&native_); }

  // Size of the last frame, and drawing it (GUI thread; the core waits meanwhile).
  QSize frameSize() const;
  bool hasFrame() const;
  void paint(QPainter& painter, const QRectF& target) const;
  QImage snapshot() const;  // a deep copy, for tests and screenshots
  // The part of the picture the frames since the last call changed (all of a new one).
  QRegion takeDamage();

 signals:
  void frameReady();

 private:
  static void onFrame(void* self, const uint8_t* bgra, int32_t width, int32_t height, int32_t stride);
  void copyFrame(const uint8_t* bgra, int width, int height, int stride);

  qint64 id_;
  QString key_;
  kr_pixelbuffer_texture native_;
  mutable std::mutex mutex_;
  QImage image_;
  QRegion damage_;
  std::atomic<bool> repaintQueued_{false};
};

// The pixel-buffer texture plugin of one window: textures by id, made under a key.
class PixelbufferTextureRenderer {
 public:
  // The new texture's id, or -1 when none could be made (an empty key).
  qint64 create(const QString& key);
  PixelbufferTexture* texture(qint64 id) const;
  uintptr_t nativePointer(qint64 id) const;
  // Closing twice, or an unknown id, does nothing.
  void close(qint64 id);
  int count() const { return static_cast<int>(textures_.size()); }

 private:
  qint64 nextId_ = 1;
  QHash<qint64, std::shared_ptr<PixelbufferTexture>> textures_;
};

}  // namespace kestrune
