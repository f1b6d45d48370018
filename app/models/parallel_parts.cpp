#include "models/parallel_parts.h"

#include <QSemaphore>
#include <QThreadPool>
#include <algorithm>

namespace kestrune {

int partsFor(qint64 units, qint64 perPart, int most) {
  const int threads = std::max(1, QThreadPool::globalInstance()->maxThreadCount());
  return int(std::clamp<qint64>(units / std::max<qint64>(1, perPart), 1, std::max(1, std::min(most, threads + 1))));
}

void runParts(int parts, const std::function<void(int part)>& fn) {
  QSemaphore done;
  int queued = 0;
  for (int part = 1; part < parts; ++part) {
    if (QThreadPool::globalInstance()->tryStart([&fn, &done, part] {
          fn(part);
          done.release();
        }))
      ++queued;
    else
      fn(part);
  }
  if (parts > 0) fn(0);
  done.acquire(queued);
}

}  // namespace kestrune
