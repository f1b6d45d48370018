/*
 * Turns a remote cursor image into a QCursor at the wanted scale and reuses it as long as its key
 * stays the same. buildCursorOfCache() checks the data, registers a missing cursor and then
 * fetches it from the registry by key.
 */
#include "platform/custom_cursor.h"

#include <QDebug>
#include <QImage>
#include <QPixmap>

namespace kestrune {

// Peer "p", id 7 and a 32x32 image at scale 1.5 give "p_7_48_48"; scales that truncate to the same
// size share one cursor.
QString CursorImageData::updateGetKey(double scale) const {
  return QStringLiteral("%1_%2_%3_%4").arg(peerId).arg(id).arg(scaledWidth(scale)).arg(scaledHeight(scale));
}

void CustomCursorRegistry::registerCursor(const QString& key, const QByteArray& rgba, int width, int height,
                                          int scaledWidth, int scaledHeight, double hotx, double hoty) {
  // This QImage only borrows the bytes; the copy() below makes the pixmap's source independent of
  // them.
  QImage image(reinterpret_cast<const uchar*>(rgba.constData()), width, height, width * 4,
               QImage::Format_RGBA8888);
  QPixmap pixmap = QPixmap::fromImage(image.copy());
  if (scaledWidth != width || scaledHeight != height)
    pixmap = pixmap.scaled(scaledWidth, scaledHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  cursors_.insert(key, QCursor(pixmap, static_cast<int>(hotx), static_cast<int>(hoty)));
  ++registrations_;
}

std::optional<QCursor> buildCursorOfCache(QSet<QString>& registeredKeys, CustomCursorRegistry& registry,
                                          const CursorImageData* data, double scale) {
  if (!data) return std::nullopt;
  const QString key = data->updateGetKey(scale);
  if (!registeredKeys.contains(key)) {
    const int sw = data->scaledWidth(scale), sh = data->scaledHeight(scale);
    // The bytes must hold the whole image before anything reads them.
    const qint64 expected = static_cast<qint64>(data->width) * data->height * 4;
    // A small scale can truncate to 0: 32 x 0.02 is 0.64. The key is not recorded then, so a later
    // call tests again.
    if (data->width <= 0 || data->height <= 0 || sw <= 0 || sh <= 0 || data->rgba.size() < expected) {
      qDebug().noquote() << "Skip custom cursor with key " + key + ": " + QString::number(data->rgba.size()) +
                                " bytes for " + QString::number(data->width) + "x" +
                                QString::number(data->height);
      return std::nullopt;
    }
    const double hx = data->hotx * scale, hy = data->hoty * scale;
    qDebug().noquote() << "Register custom cursor with key " + key + " (" + QString::number(hx) + "," +
                              QString::number(hy) + ")";
    registry.registerCursor(key, data->rgba, data->width, data->height, sw, sh, hx, hy);
    registeredKeys.insert(key);
  }
  // The key set and the registry are separate, and cursor() would give a default cursor for a key
  // already removed.
  if (!registry.contains(key)) return std::nullopt;
  return registry.cursor(key);
}

}  // namespace kestrune
