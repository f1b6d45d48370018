// Mouse cursors made from remote cursor images, registered once per key and window.
#pragma once
#include <QByteArray>
#include <QCursor>
#include <QHash>
#include <QSet>
#include <QString>

namespace kestrune {

// A remote cursor image as the cursor model keeps it: RGBA bytes, width x height.
struct CursorImageData {
  QString peerId;
  qint64 id = 0;
  int width = 0;
  int height = 0;
  double hotx = 0;
  double hoty = 0;
  QByteArray rgba;

  // Peer id, cursor id and the scaled width and height joined by "_".
  QString updateGetKey(double scale) const;
  int scaledWidth(double scale) const { return static_cast<int>(width * scale); }
  int scaledHeight(double scale) const { return static_cast<int>(height * scale); }
};

// The window's custom-cursor facility: cursors by name.
class CustomCursorRegistry {
 public:
  void registerCursor(const QString& key, const QByteArray& rgba, int width, int height, int scaledWidth,
                      int scaledHeight, double hotx, double hoty);
  bool contains(const QString& key) const { return cursors_.contains(key); }
  QCursor cursor(const QString& key) const { return cursors_.value(key); }
  void remove(const QString& key) { cursors_.remove(key); }
  int count() const { return static_cast<int>(cursors_.size()); }
  int registrations() const { return registrations_; }

 private:
  QHash<QString, QCursor> cursors_;
  int registrations_ = 0;
};

// The deferring cursor (the view below decides) is an empty optional.
// `registeredKeys` is the cursor model's set of keys it registered already.
std::optional<QCursor> buildCursorOfCache(QSet<QString>& registeredKeys, CustomCursorRegistry& registry,
                                          const CursorImageData* data, double scale);

}  // namespace kestrune
