#include "close/close_sequence.h"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "close/key_release.h"
#include "close/process_args.h"
#include "platform/macos/app_runtime.h"
#include "privacy_mode/privacy_mode.h"
#include "qzx_common/config/config.h"
#include "qzx_common/log.h"

namespace service {
namespace {
namespace asio = boost::asio;
namespace cfg = qzx::config;
// The close request's lines belong to the IPC module.
constexpr const char* kTarget = "libkestrune::ipc";
}  // namespace

asio::awaitable<void> sleep_secs(float seconds) {
  if (!std::isfinite(seconds) || seconds < 0) std::abort();  // a programming error
  asio::steady_timer timer(co_await asio::this_coro::executor,
                           std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                               std::chrono::duration<double>(seconds)));
  boost::system::error_code ec;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

asio::awaitable<void> close_sequence() {
  LOG_INFO(kTarget, "Receive close message");
  fix_key_down_timeout_at_exit();
  // The key-ups were queued on the main queue, which is this loop: let them run before the
  // process can end.
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  if (started_as_server()) turn_off_privacy_mode_on_close();
  if (started_without_option()) {
    ::unlink(cfg::ipc_path("").c_str());
    const float first_wait = 1.5f, second_wait = 0.3f;
    co_await sleep_secs(first_wait);
    platform::app_runtime().launch("open", {"-n", "/Applications/" + cfg::app_name() + ".app"});
    co_await sleep_secs(second_wait);
    platform::app_runtime().terminate_application();
  }
  std::exit(kCloseExitStatus);
}

}  // namespace service
