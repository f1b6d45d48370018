// A C++20 coroutine that starts at once and completes a Future:
//   Task<QString> load() { auto v = co_await bridge.mainGetOption("k"); co_await delay(120); co_return v; }
// Awaiting a failed future rethrows its failure inside the coroutine; an exception that
// leaves the coroutine fails the task's future. Resumption always happens on the thread
// that completes the awaited future, which is the GUI thread.
#pragma once
#include <QObject>
#include <chrono>
#include <coroutine>

#include "runtime/future.h"

namespace kestrune {

template <class T>
class Task;

namespace detail {

template <class T>
struct TaskPromiseBase {
  Promise<T> promise;
  std::suspend_never initial_suspend() noexcept { return {}; }
  std::suspend_never final_suspend() noexcept { return {}; }
  void unhandled_exception() { promise.reject(std::current_exception()); }
};

template <class T>
struct TaskPromise : TaskPromiseBase<T> {
  Task<T> get_return_object();
  template <class U>
  void return_value(U&& v) {
    this->promise.resolve(T(std::forward<U>(v)));
  }
};

template <>
struct TaskPromise<void> : TaskPromiseBase<void> {
  Task<void> get_return_object();
  void return_void() { this->promise.resolve(); }
};

template <class T>
struct FutureAwaiter {
  Future<T> future;
  bool await_ready() const { return future.isReady(); }
  void await_suspend(std::coroutine_handle<> h) const {
    future.addContinuation([h] { h.resume(); });
  }
  decltype(auto) await_resume() const {
    if constexpr (std::is_void_v<T>)
      future.get();
    else
      return T(future.get());
  }
};

}  // namespace detail

template <class T = void>
class Task {
 public:
  using promise_type = detail::TaskPromise<T>;

  const Future<T>& future() const { return future_; }
  operator Future<T>() const { return future_; }  // NOLINT: a task is its future
  bool isReady() const { return future_.isReady(); }

  detail::FutureAwaiter<T> operator co_await() const { return {future_}; }

 private:
  friend struct detail::TaskPromise<T>;
  explicit Task(Future<T> f) : future_(std::move(f)) {}
  Future<T> future_;
};

namespace detail {
template <class T>
Task<T> TaskPromise<T>::get_return_object() {
  return Task<T>(this->promise.future());
}
inline Task<void> TaskPromise<void>::get_return_object() { return Task<void>(this->promise.future()); }
}  // namespace detail

template <class T>
detail::FutureAwaiter<T> operator co_await(Future<T> f) {
  return {std::move(f)};
}

// A future that completes after the given time on the calling thread's event loop. With a
// context object it never completes once the object is gone (the waiting coroutine stays
// suspended rather than touching a destroyed owner).
Future<void> delay(std::chrono::milliseconds ms, QObject* context = nullptr);
inline Future<void> delay(int ms, QObject* context = nullptr) {
  return delay(std::chrono::milliseconds(ms), context);
}

}  // namespace kestrune
