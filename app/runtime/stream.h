// A single-listener stream of items on the GUI thread. Nothing runs until the stream gets
// its listener: the start function is called then, exactly once, with the sink that feeds
// the listener. The listener's subscription cancels; cancelling runs the sink's cancel hook
// (for bridge streams: closing the port) and drops the handlers, so nothing more arrives.
#pragma once
#include <QObject>
#include <QPointer>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>

#include "runtime/errors.h"

namespace kestrune {

namespace detail {

template <class T>
struct StreamState {
  std::function<void(const T&)> onItem;
  std::function<void(std::exception_ptr)> onError;
  std::function<void()> onDone;
  std::function<void()> onCancel;  // set by the producer
  QPointer<QObject> context;
  bool hasContext = false;
  bool listened = false;
  bool finished = false;  // done, failed or cancelled

  bool contextGone() const { return hasContext && !context; }

  void finish() {
    finished = true;
    onItem = nullptr;
    onError = nullptr;
    onDone = nullptr;
    onCancel = nullptr;
  }
};

}  // namespace detail

// The producer's side of a listened stream.
template <class T>
class StreamSink {
 public:
  explicit StreamSink(std::shared_ptr<detail::StreamState<T>> s) : state_(std::move(s)) {}

  bool isActive() const { return !state_->finished; }

  void add(const T& item) const {
    if (state_->finished) return;
    if (state_->contextGone()) return cancelNow();
    if (auto fn = state_->onItem) fn(item);
  }
  // Delivers the error and ends the stream.
  void fail(std::exception_ptr error) const {
    if (state_->finished) return;
    auto fn = state_->onError;
    bool deliver = !state_->contextGone();
    state_->finish();
    if (fn && deliver) fn(std::move(error));
  }
  void done() const {
    if (state_->finished) return;
    auto fn = state_->onDone;
    bool deliver = !state_->contextGone();
    state_->finish();
    if (fn && deliver) fn();
  }
  // Runs when the listener cancels (not after done or fail).
  void setOnCancel(std::function<void()> fn) const { state_->onCancel = std::move(fn); }

 private:
  void cancelNow() const {
    auto c = state_->onCancel;
    state_->finish();
    if (c) c();
  }
  std::shared_ptr<detail::StreamState<T>> state_;
};

class Subscription {
 public:
  Subscription() = default;
  explicit Subscription(std::function<void()> cancel, std::function<bool()> active)
      : cancel_(std::move(cancel)), active_(std::move(active)) {}
  void cancel() {
    if (cancel_) cancel_();
  }
  bool isActive() const { return active_ && active_(); }

 private:
  std::function<void()> cancel_;
  std::function<bool()> active_;
};

template <class T>
class Stream {
 public:
  using Start = std::function<void(const StreamSink<T>&)>;

  Stream() : Stream(Start{}) {}
  explicit Stream(Start start)
      : state_(std::make_shared<detail::StreamState<T>>()),
        start_(std::make_shared<Start>(std::move(start))) {}

  bool isListened() const { return state_->listened; }

  // Handlers run on the GUI thread; with a context they stop when it is destroyed (which
  // cancels the stream). A second listen is a logic error.
  Subscription listen(QObject* context, std::function<void(const T&)> onItem,
                      std::function<void(std::exception_ptr)> onError = nullptr,
                      std::function<void()> onDone = nullptr) const {
    auto s = state_;
    if (s->listened) throw std::logic_error("Stream has already been listened to");
    s->listened = true;
    s->onItem = std::move(onItem);
    s->onError = std::move(onError);
    s->onDone = std::move(onDone);
    if (context) {
      s->context = context;
      s->hasContext = true;
    }
    std::weak_ptr<detail::StreamState<T>> weak = s;
    auto cancel = [weak] {
      auto st = weak.lock();
      if (!st || st->finished) return;
      auto c = st->onCancel;
      st->finish();
      if (c) c();
    };
    if (context) QObject::connect(context, &QObject::destroyed, cancel);
    Subscription sub(cancel, [weak] {
      auto st = weak.lock();
      return st && !st->finished;
    });
    auto start = std::move(*start_);
    *start_ = nullptr;
    if (start)
      start(StreamSink<T>(s));
    else
      StreamSink<T>(s).done();
    return sub;
  }

 private:
  std::shared_ptr<detail::StreamState<T>> state_;
  std::shared_ptr<Start> start_;
};

}  // namespace kestrune
