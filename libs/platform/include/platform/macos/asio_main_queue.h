// Binds the main dispatch queue to an Asio event loop that runs on the main thread.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <memory>

#include "platform/macos/main_queue.h"

namespace platform {

class AsioMainQueue : public MainQueueExecutor {
 public:
  // Keeps a reference, so the event loop must outlive this executor.
  explicit AsioMainQueue(boost::asio::io_context& io) : io_(io) {}
  void post(Task task) override { boost::asio::post(io_, std::move(task)); }
  void post_after(std::chrono::nanoseconds delay, Task task) override {
    // The timer is shared with its own handler; a local one would be destroyed on return, which
    // cancels the wait before the task could run.
    auto timer = std::make_shared<boost::asio::steady_timer>(io_, delay);
    timer->async_wait([timer, task = std::move(task)](const boost::system::error_code& ec) {
      // A cancelled wait arrives with an error, and its task is dropped.
      if (!ec) task();
    });
  }
  std::chrono::nanoseconds now() const override {
    return std::chrono::steady_clock::now().time_since_epoch();
  }

 private:
  boost::asio::io_context& io_;
};

// Tasks posted before the loop runs wait in it until it does.
inline void bind_main_queue(boost::asio::io_context& io) {
  set_main_queue_executor(std::make_shared<AsioMainQueue>(io));
}

}  // namespace platform
