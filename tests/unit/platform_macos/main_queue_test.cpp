/*
 * Checks the hand-driven main queue that replaces the real one in tests. Posted tasks wait until
 * the test calls run_pending(), and timers wait until advance_ms() moves the simulated clock to
 * their time. The thread running the test acts as the main thread, so it must service the queue
 * itself whenever another thread waits on it.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/macos/main_queue.h"

namespace {

TEST(ManualMainQueue, RunsTasksInPostOrderAndTimersAtTheirTime) {
  auto& q = platform::install_manual_main_queue();
  std::vector<std::string> seen;
  auto start = platform::monotonic_ms();
  // Delays are in nanoseconds, so this is 300 ms; it is posted before the 100 ms timer to show
  // that due time decides, not posting order.
  platform::dispatch_after_main(300'000'000, [&] { seen.push_back("t300"); });
  platform::dispatch_after_main(100'000'000, [&] {
    seen.push_back("t100@" + std::to_string(platform::monotonic_ms() - start));
    // Work queued by a timer runs in the same drain.
    platform::dispatch_async_main([&] { seen.push_back("after-t100"); });
  });
  platform::dispatch_async_main([&] { seen.push_back("a"); });
  platform::dispatch_async_main([&] { seen.push_back("b"); });
  EXPECT_TRUE(seen.empty());  // nothing runs until the queue is serviced

  // Only the two plain tasks run; the timers are not due, as the clock has not moved.
  EXPECT_EQ(q.run_pending(), 2u);
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
  q.advance_ms(99);
  EXPECT_EQ(seen.size(), 2u);
  // 99 + 1 reaches exactly 100 ms, and a timer runs at its due time, not after it.
  q.advance_ms(1);
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "t100@100", "after-t100"}));
  q.advance_ms(500);
  EXPECT_EQ(seen.back(), "t300");
  EXPECT_EQ(platform::monotonic_ms() - start, 600u);
  EXPECT_EQ(q.timer_count(), 0u);
}

TEST(ManualMainQueue, SyncFromTheMainThreadRunsAtOnce) {
  platform::install_manual_main_queue();
  ASSERT_TRUE(platform::is_main_thread());
  bool ran = false;
  // Runs inline, since this thread would otherwise wait for a queue that only it can service.
  platform::dispatch_sync_main([&] { ran = true; });
  EXPECT_TRUE(ran);
}

TEST(ManualMainQueue, SyncFromAnotherThreadWaitsForTheMainThread) {
  auto& q = platform::install_manual_main_queue();
  std::atomic<bool> ran_on_main{false};
  std::atomic<bool> returned{false};
  std::thread worker([&] {
    EXPECT_FALSE(platform::is_main_thread());
    platform::dispatch_sync_main([&] { ran_on_main = platform::is_main_thread(); });
    returned = true;
  });
  // Without this wait run_pending() could find the queue still empty, and join() would then hang
  // on a worker that nobody serves.
  ASSERT_TRUE(q.wait_for_task(std::chrono::seconds(10)));
  EXPECT_FALSE(returned.load());
  q.run_pending();
  worker.join();
  EXPECT_TRUE(ran_on_main.load());
  EXPECT_TRUE(returned.load());
}

}  // namespace
