// Splitting one large piece of pixel work over the thread pool. One core moves a frame's
// bytes well under the memory's speed, so a large frame is shared out.
#pragma once
#include <QtGlobal>
#include <functional>

namespace kestrune {

// How many parts `units` of work make at `perPart` units each: at least 1, at most `most`
// and one more than the pool has threads.
int partsFor(qint64 units, qint64 perPart, int most);

// Runs fn(0) .. fn(parts - 1) and returns once all have run: part 0 on the caller, the
// others on free threads of the pool (on the caller too when none is free, so a busy pool
// never holds the work up).
void runParts(int parts, const std::function<void(int part)>& fn);

}  // namespace kestrune
