/*
 * Answers from a zero-delay timer, so the caller holds its future before it completes.
 */
#include "platform/method_channel.h"

#include <QTimer>

namespace kestrune {

Future<QVariant> NullMethodChannel::invokeMethod(const QString&, const QVariant&) {
  Promise<QVariant> p;
  QTimer::singleShot(0, [p] { p.resolve(QVariant()); });
  return p.future();
}

}  // namespace kestrune
