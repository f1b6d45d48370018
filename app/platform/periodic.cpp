/*
 * Pairs a repeating timer with a zero-delay shot, because the timer alone first fires after a full
 * interval.
 */
#include "platform/periodic.h"

namespace kestrune {

QTimer* periodicImmediate(std::chrono::milliseconds interval, std::function<Future<void>()> callback,
                          QObject* parent) {
  auto* timer = new QTimer(parent);
  timer->setInterval(interval);
  QObject::connect(timer, &QTimer::timeout, timer, [callback] { callback(); });
  // With a parent as context, the first call is dropped if the parent is destroyed before it.
  if (parent)
    QTimer::singleShot(0, parent, [callback] { callback(); });
  else
    QTimer::singleShot(0, [callback] { callback(); });
  timer->start();
  return timer;
}

}  // namespace kestrune
