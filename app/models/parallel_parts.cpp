#include "models/parallel_parts.h"

#include <QThreadPool>
#include <algorithm>
#include <atomic>
#include <memory>

namespace kestrune {

int helpersFor(qint64 units, qint64 perThread, int most) {
  const int threads = QThreadPool::globalInstance()->maxThreadCount();
  const qint64 wanted = units / std::max<qint64>(1, perThread) - 1;
  return int(std::clamp<qint64>(wanted, 0, std::max(0, std::min(most - 1, threads))));
}

void runChunks(int count, int helpers, const std::function<void(int chunk)>& fn) {
  if (count <= 0) return;
  // Shared with the helpers: one that starts after the work is done finds nothing left and
  // must still find this alive, while fn (the caller's) is only ever called before the
  // caller returns.
  struct State {
    std::atomic<int> next{0}, done{0};
    int count = 0;
    const std::function<void(int)>* fn = nullptr;
    void work() {
      for (int i; (i = next.fetch_add(1)) < count;) {
        (*fn)(i);
        if (done.fetch_add(1) + 1 == count) done.notify_all();
      }
    }
  };
  auto state = std::make_shared<State>();
  state->count = count;
  state->fn = &fn;
  for (int h = 0; h < std::min(helpers, count - 1); ++h)
    if (!QThreadPool::globalInstance()->tryStart([state] { state->work(); })) break;
  state->work();
  for (int d; (d = state->done.load()) < count;) state->done.wait(d);
}

}  // namespace kestrune
