// The one way the tests run a coroutine to its end on a loop.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <exception>
#include <optional>
#include <utility>

namespace testing_support {

// What becomes of the loop's other work once the coroutine is done: left suspended for
// the next run (a listening peer never ends), or run until the loop is idle.
enum class After { Stop, Drain };

template <class T>
T run(boost::asio::io_context& io, boost::asio::awaitable<T> task, After after = After::Stop) {
  std::optional<T> out;
  std::exception_ptr failure;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        try {
          out.emplace(co_await std::move(task));
        } catch (...) {
          failure = std::current_exception();
        }
        if (after == After::Stop) io.stop();
      },
      boost::asio::detached);
  io.restart();
  io.run();
  if (failure) std::rethrow_exception(failure);
  return std::move(*out);
}

inline void run(boost::asio::io_context& io, boost::asio::awaitable<void> task, After after = After::Stop) {
  std::exception_ptr failure;
  boost::asio::co_spawn(io, std::move(task), [&](std::exception_ptr e) {
    failure = e;
    if (after == After::Stop) io.stop();
  });
  io.restart();
  io.run();
  if (failure) std::rethrow_exception(failure);
}

// On a fresh single-threaded loop, run until it is idle.
template <class T>
T run(boost::asio::awaitable<T> task) {
  boost::asio::io_context io(1);
  return run(io, std::move(task), After::Drain);
}

inline void run(boost::asio::awaitable<void> task) {
  boost::asio::io_context io(1);
  run(io, std::move(task), After::Drain);
}

}  // namespace testing_support
