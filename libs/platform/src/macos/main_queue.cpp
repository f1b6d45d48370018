/*
 * Routes tasks to whichever executor is bound process-wide, creating a ManualMainQueue if none was
 * set. That queue has a virtual clock and runs nothing by itself: post and post_after store tasks,
 * and run_pending or advance runs them on the calling thread. Its mutex is free while a task runs,
 * so tasks may post more work.
 */
#include "platform/macos/main_queue.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <future>

namespace platform {
namespace {
struct Binding {
  std::mutex mutex;
  std::shared_ptr<MainQueueExecutor> executor;
};
// Allocated once and not destroyed, so calls during static destruction still find the mutex.
Binding& binding() {
  static auto* b = new Binding;
  return *b;
}
}  // namespace

void set_main_queue_executor(std::shared_ptr<MainQueueExecutor> executor) {
  std::lock_guard lock(binding().mutex);
  binding().executor = std::move(executor);
}

std::shared_ptr<MainQueueExecutor> main_queue_executor() {
  std::lock_guard lock(binding().mutex);
  if (!binding().executor) binding().executor = std::make_shared<ManualMainQueue>();
  return binding().executor;
}

bool is_main_thread() { return static_cast<pid_t>(::syscall(SYS_gettid)) == ::getpid(); }

void dispatch_async_main(Task task) { main_queue_executor()->post(std::move(task)); }

void dispatch_after_main(std::uint64_t delay_ns, Task task) {
  main_queue_executor()->post_after(std::chrono::nanoseconds(delay_ns), std::move(task));
}

void dispatch_sync_main(Task task) {
  // On the main thread the task runs at once, as waiting could block the very thread that drains
  // the queue.
  if (is_main_thread()) {
    task();
    return;
  }
  std::promise<void> done;
  auto finished = done.get_future();
  main_queue_executor()->post([&] {
    task();
    done.set_value();
  });
  // The posted lambda refers to locals of this frame, so the frame must stay until it has run.
  // With a ManualMainQueue another thread has to drain the queue meanwhile.
  finished.wait();
}

std::uint64_t monotonic_ms() {
  auto ns = main_queue_executor()->now();
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(ns).count());
}

// The virtual clock starts well away from zero so that differences never underflow.
ManualMainQueue::ManualMainQueue() : now_(std::chrono::hours(1)) {}

void ManualMainQueue::post(Task task) {
  {
    std::lock_guard lock(mutex_);
    ready_.push_back(std::move(task));
  }
  cv_.notify_all();
}

void ManualMainQueue::post_after(std::chrono::nanoseconds delay, Task task) {
  std::lock_guard lock(mutex_);
  timers_.emplace(now_ + delay, std::move(task));
}

std::chrono::nanoseconds ManualMainQueue::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

bool ManualMainQueue::pop_due(Task& out) {
  std::lock_guard lock(mutex_);
  // Timers that are due join the ready list in due order, behind what is there.
  while (!timers_.empty() && timers_.begin()->first <= now_) {
    ready_.push_back(std::move(timers_.begin()->second));
    timers_.erase(timers_.begin());
  }
  if (ready_.empty()) return false;
  out = std::move(ready_.front());
  ready_.pop_front();
  return true;
}

std::size_t ManualMainQueue::run_pending() {
  std::size_t n = 0;
  Task task;
  while (pop_due(task)) {
    task();
    ++n;
  }
  return n;
}

// Steps from timer to timer, so a timer set by a task is met at its own time. If a task due at +10
// ms schedules another 10 ms later, an advance by 25 ms runs them at +10 and +20, ends at +25 and
// returns 2.
std::size_t ManualMainQueue::advance(std::chrono::nanoseconds by) {
  std::size_t n = run_pending();
  std::chrono::nanoseconds end;
  {
    std::lock_guard lock(mutex_);
    end = now_ + by;
  }
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (timers_.empty() || timers_.begin()->first > end) {
        now_ = end;
        break;
      }
      now_ = std::max(now_, timers_.begin()->first);
    }
    n += run_pending();
  }
  return n + run_pending();
}

std::size_t ManualMainQueue::ready_count() const {
  std::lock_guard lock(mutex_);
  return ready_.size();
}

std::size_t ManualMainQueue::timer_count() const {
  std::lock_guard lock(mutex_);
  return timers_.size();
}

bool ManualMainQueue::wait_for_task(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, limit, [&] { return !ready_.empty(); });
}

ManualMainQueue& install_manual_main_queue() {
  auto q = std::make_shared<ManualMainQueue>();
  // The reference holds while the queue stays bound; binding another executor may destroy it.
  auto& ref = *q;
  set_main_queue_executor(std::move(q));
  return ref;
}

}  // namespace platform
