/*
 * Turns a single-shot Qt timer into a future, resolved through the promise copied into its
 * callback.
 */
#include "runtime/task.h"

#include <QTimer>

namespace kestrune {

Future<void> delay(std::chrono::milliseconds ms, QObject* context) {
  Promise<void> p;
  if (context)
    QTimer::singleShot(ms, context, [p] { p.resolve(); });
  else
    QTimer::singleShot(ms, [p] { p.resolve(); });
  return p.future();
}

}  // namespace kestrune
