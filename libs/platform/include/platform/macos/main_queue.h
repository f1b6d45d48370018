// The main dispatch queue: work that must run on the main thread, in order, now or after
// a delay. In the service it is bound to the main thread's event loop; unbound (tests) it
// is a manual queue with a virtual clock that the test drains and advances.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace platform {

using Task = std::function<void()>;

class MainQueueExecutor {
 public:
  virtual ~MainQueueExecutor() = default;
  virtual void post(Task task) = 0;
  virtual void post_after(std::chrono::nanoseconds delay, Task task) = 0;
  // The queue's clock: steady time for a real loop, virtual time for the manual queue.
  virtual std::chrono::nanoseconds now() const = 0;
};

// Binds the main queue (and with it the monotonic clock below) to an executor.
void set_main_queue_executor(std::shared_ptr<MainQueueExecutor> executor);
std::shared_ptr<MainQueueExecutor> main_queue_executor();

// True on the process's main thread (the thread whose id is the process id).
bool is_main_thread();

void dispatch_async_main(Task task);
void dispatch_after_main(std::uint64_t delay_ns, Task task);
// Runs the task on the main queue and waits for it. On the main thread the task runs at
// once (queuing it there would wait for itself).
void dispatch_sync_main(Task task);

// Milliseconds of the main queue's clock; only differences are meaningful.
std::uint64_t monotonic_ms();

// The manual queue used by tests. Thread-safe: other threads may post while the test's
// main thread drains.
class ManualMainQueue : public MainQueueExecutor {
 public:
  ManualMainQueue();
  void post(Task task) override;
  void post_after(std::chrono::nanoseconds delay, Task task) override;
  std::chrono::nanoseconds now() const override;

  // Runs every task that is due now, including tasks queued by those tasks. Returns the
  // number run.
  std::size_t run_pending();
  // Moves the virtual clock forward, running each timer at its own due time.
  std::size_t advance(std::chrono::nanoseconds by);
  std::size_t advance_ms(std::uint64_t ms) { return advance(std::chrono::milliseconds(ms)); }
  std::size_t ready_count() const;
  std::size_t timer_count() const;
  // Blocks until at least one task is ready or the real-time limit passes.
  bool wait_for_task(std::chrono::milliseconds limit);

 private:
  bool pop_due(Task& out);
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::chrono::nanoseconds now_;
  std::deque<Task> ready_;
  std::multimap<std::chrono::nanoseconds, Task> timers_;  // equal times keep post order
};

// Installs a fresh manual queue as the main queue and returns it.
ManualMainQueue& install_manual_main_queue();

}  // namespace platform
