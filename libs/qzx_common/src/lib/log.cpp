// Placeholder until the file logger lands: records go to the observer only.
#include "qzx_common/log.h"

#include <mutex>

namespace qzx::log {
namespace {
std::mutex& observer_mutex() { static auto* m = new std::mutex; return *m; }
Observer& observer() { static auto* o = new Observer; return *o; }
}  // namespace

bool enabled(Level, std::string_view) {
  std::lock_guard lock(observer_mutex());
  return static_cast<bool>(observer());
}

void write(Level level, std::string_view target, const char*, int, std::string message) {
  std::lock_guard lock(observer_mutex());
  if (observer()) observer()(level, target, message);
}

void set_observer(Observer o) {
  std::lock_guard lock(observer_mutex());
  observer() = std::move(o);
}
}  // namespace qzx::log
