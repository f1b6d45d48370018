// A process-wide record behind a reader/writer lock, loaded at its first use; a thread
// that needs it meanwhile waits for the load. After `forget` the next use loads it again.
#pragma once

#include <atomic>
#include <mutex>
#include <shared_mutex>

namespace qzx::config {

template <class Record>
class LazyRecord {
 public:
  using Loader = Record (*)();
  explicit LazyRecord(Loader load) : load_(load) {}

  // The record, loaded first when it is not. Callers lock `mu` to use `value`.
  LazyRecord& ready() {
    if (!loaded_.load(std::memory_order_acquire)) {
      std::lock_guard once(load_mu_);
      if (!loaded_.load(std::memory_order_relaxed)) {
        Record fresh = load_();
        std::unique_lock lock(mu);
        value = std::move(fresh);
        loaded_.store(true, std::memory_order_release);
      }
    }
    return *this;
  }

  void forget() {
    std::lock_guard once(load_mu_);
    std::unique_lock lock(mu);
    value = Record{};
    loaded_.store(false, std::memory_order_release);
  }

  std::shared_mutex mu;
  Record value;

 private:
  Loader load_;
  std::mutex load_mu_;
  std::atomic<bool> loaded_{false};
};

}  // namespace qzx::config
