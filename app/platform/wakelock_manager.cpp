/*
 * Tracks holders by key and switches the lock only when the first arrives or the last leaves.
 */
#include "platform/wakelock_manager.h"

namespace kestrune {

WakelockManager::WakelockManager(std::function<bool()> optionOn, std::function<void(bool)> setWakeLock)
    : optionOn_(std::move(optionOn)), setWakeLock_(std::move(setWakeLock)) {}

void WakelockManager::enable(const QString& key) {
  if (!optionOn_ || !optionOn_()) return;
  enabledKeys_.insert(key);
  if (!on_) {
    if (setWakeLock_) setWakeLock_(true);
    on_ = true;
  }
}

// The option is not asked here, so a lock taken earlier is still released after the option is
// turned off.
void WakelockManager::disable(const QString& key) {
  enabledKeys_.remove(key);
  if (enabledKeys_.isEmpty() && on_) {
    if (setWakeLock_) setWakeLock_(false);
    on_ = false;
  }
}

}  // namespace kestrune
