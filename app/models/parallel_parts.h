// Splitting one large piece of pixel work over the thread pool. One core moves a frame's
// bytes well under the memory's speed, so a large frame is shared out.
#pragma once
#include <QtGlobal>
#include <functional>

namespace kestrune {

// How many threads besides the caller `units` of work are worth, at `perThread` units each:
// at most `most` - 1 and no more than the pool has.
int helpersFor(qint64 units, qint64 perThread, int most);

// Runs fn(0) .. fn(count - 1), each once, on the caller and up to `helpers` threads of the
// pool, and returns once all have run. Chunks go to whoever is free first: a thread that
// wakes late takes fewer, and a busy pool leaves them all to the caller.
void runChunks(int count, int helpers, const std::function<void(int chunk)>& fn);

}  // namespace kestrune
