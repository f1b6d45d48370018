/*
 * Defers creation with a zero-delay timer; context_ as its receiver drops the callback once this
 * object is gone.
 */
#include "platform/texture_targets.h"

#include <QPointer>
#include <QTimer>

namespace kestrune {

Future<qint64> PlatformTextureTargets::createPixelbuffer(const QString& key) {
  Promise<qint64> p;
  QTimer::singleShot(0, &context_, [this, p, key] { p.resolve(pixelbuffers_.create(key)); });
  return p.future();
}

}  // namespace kestrune
