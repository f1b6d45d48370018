// A pending result that completes once, on the thread that owns it (the GUI thread).
// The state is shared between the producer (Promise) and any number of readers (Future);
// it is not thread-safe on purpose: results from other threads are queued to the owner
// first (see bridge/port_registry.h).
#pragma once
#include <QPointer>
#include <QObject>
#include <QThread>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "runtime/errors.h"

namespace kestrune {

template <class T>
class Promise;

namespace detail {

struct Unit {};

template <class T>
using Stored = std::conditional_t<std::is_void_v<T>, Unit, T>;

template <class T>
struct FutureState {
  std::variant<std::monostate, Stored<T>, std::exception_ptr> result;
  std::vector<std::function<void()>> continuations;
  QThread* owner = QThread::currentThread();

  bool ready() const { return result.index() != 0; }

  void settle() {
    Q_ASSERT_X(QThread::currentThread() == owner, "Future", "resolved off its own thread");
    auto conts = std::move(continuations);
    continuations.clear();
    for (auto& c : conts) c();
  }
};

}  // namespace detail

template <class T = void>
class Future {
 public:
  using value_type = T;

  // A future that is already complete.
  template <class U = T>
    requires(!std::is_void_v<U>)
  static Future ready(U value) {
    Future f;
    f.state_->result.template emplace<1>(std::move(value));
    return f;
  }
  template <class U = T>
    requires std::is_void_v<U>
  static Future ready() {
    Future f;
    f.state_->result.template emplace<1>(detail::Unit{});
    return f;
  }
  static Future failed(std::exception_ptr error) {
    Future f;
    f.state_->result.template emplace<2>(std::move(error));
    return f;
  }

  bool isReady() const { return state_->ready(); }
  bool hasValue() const { return state_->result.index() == 1; }
  bool hasError() const { return state_->result.index() == 2; }
  std::exception_ptr error() const {
    return hasError() ? std::get<2>(state_->result) : std::exception_ptr{};
  }
  std::string errorText() const { return kestrune::errorText(error()); }

  // The value; rethrows the failure; a logic error while still pending.
  decltype(auto) get() const {
    if (hasError()) std::rethrow_exception(std::get<2>(state_->result));
    if (!hasValue()) throw std::logic_error("Future is not complete");
    if constexpr (!std::is_void_v<T>) return static_cast<const T&>(std::get<1>(state_->result));
  }

  // Runs fn(future) once complete: at once when it already is, else when it completes.
  // With a context object, fn is skipped when the object is gone by then.
  void then(QObject* context, std::function<void(const Future&)> fn) const {
    Future self = *this;
    if (context) {
      QPointer<QObject> guard(context);
      addContinuation([self, guard, fn = std::move(fn)] {
        if (guard) fn(self);
      });
    } else {
      addContinuation([self, fn = std::move(fn)] { fn(self); });
    }
  }
  void then(std::function<void(const Future&)> fn) const { then(nullptr, std::move(fn)); }

  // Low level: a callback without the future (used by awaiting coroutines).
  void addContinuation(std::function<void()> fn) const {
    if (isReady())
      fn();
    else
      state_->continuations.push_back(std::move(fn));
  }

 private:
  friend class Promise<T>;
  Future() : state_(std::make_shared<detail::FutureState<T>>()) {}
  explicit Future(std::shared_ptr<detail::FutureState<T>> s) : state_(std::move(s)) {}
  std::shared_ptr<detail::FutureState<T>> state_;
};

// The producing side. Completing twice is ignored (the first result stays).
template <class T = void>
class Promise {
 public:
  Promise() : state_(std::make_shared<detail::FutureState<T>>()) {}

  Future<T> future() const { return Future<T>(state_); }
  bool isCompleted() const { return state_->ready(); }

  template <class U = T>
    requires(!std::is_void_v<U>)
  bool resolve(U value) const {
    if (state_->ready()) return false;
    state_->result.template emplace<1>(std::move(value));
    state_->settle();
    return true;
  }
  template <class U = T>
    requires std::is_void_v<U>
  bool resolve() const {
    if (state_->ready()) return false;
    state_->result.template emplace<1>(detail::Unit{});
    state_->settle();
    return true;
  }
  bool reject(std::exception_ptr error) const {
    if (state_->ready()) return false;
    state_->result.template emplace<2>(std::move(error));
    state_->settle();
    return true;
  }
  template <class E>
  bool rejectWith(E error) const {
    return reject(std::make_exception_ptr(std::move(error)));
  }

 private:
  std::shared_ptr<detail::FutureState<T>> state_;
};

}  // namespace kestrune
