// The pictures of a session's displays, copied from the core's frames.
#pragma once
#include <QHash>
#include <QImage>
#include <QRegion>
#include <QObject>
#include <QUuid>
#include <functional>

namespace kestrune {

class ImageModel : public QObject {
  Q_OBJECT
 public:
  explicit ImageModel(QObject* parent = nullptr) : QObject(parent) {}

  // Copies a frame of the display (BGRA, width x height, rows packed) into the display's
  // picture. False, with the log line, when the bytes cannot hold that picture: the
  // display then has no picture until its next good frame (imageCleared when it had one).
  bool onRgba(int display, const uint8_t* bytes, uint64_t size, int width, int height);

  const QImage& image(int display) const;
  // The part of the display's picture that its last frame changed (the whole of a new or
  // resized one): what needs painting again.
  const QRegion& changedRegion(int display) const;
  bool hasImage() const { return !images_.isEmpty(); }
  QList<int> displays() const { return images_.keys(); }
  void clear();
  uint64_t framesShown() const { return framesShown_; }

  bool useTextureRender = false;
  // Run once with the peer id when the first picture of a wait arrives.
  QList<std::function<void(const QString&)>> callbacksOnFirstImage;

 signals:
  void imageChanged(int display);
  // A frame that could not be shown took the display's picture away.
  void imageCleared(int display);

 private:
  bool refuse(int display);
  QHash<int, QImage> images_;
  QHash<int, QRegion> changed_;
  uint64_t framesShown_ = 0;
};

}  // namespace kestrune
