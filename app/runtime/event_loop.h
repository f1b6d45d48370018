// A queue of events drained one at a time on a 100 ms timer. The timer stops while a
// drain runs, so events are handled strictly in order even when a callback waits.
#pragma once
#include <QDebug>
#include <QTimer>
#include <deque>
#include <functional>
#include <memory>

#include "runtime/task.h"

namespace kestrune {

template <class EvtType, class Data>
class BaseEvent {
 public:
  using Callback = std::function<Future<void>(const Data&)>;
  BaseEvent(EvtType type, Data data) : type(std::move(type)), data(std::move(data)) {}
  virtual ~BaseEvent() = default;

  // The callback of a type, or an empty function for none.
  virtual Callback findCallback(const EvtType& type) = 0;

  Future<void> consume() {
    if (auto cb = findCallback(type)) return cb(data);
    return Future<void>::ready();
  }

  EvtType type;
  Data data;
};

template <class EvtType, class Data>
class BaseEventLoop {
 public:
  using Event = BaseEvent<EvtType, Data>;
  static constexpr int kPeriodMs = 100;

  virtual ~BaseEventLoop() { *alive_ = false; }

  void pushEvent(std::shared_ptr<Event> e) { queue_.push_back(std::move(e)); }
  size_t pending() const { return queue_.size(); }
  bool timerRunning() const { return timer_ != nullptr; }

  Future<void> onReady() {
    closed_ = false;
    startTimer();
    return Future<void>::ready();
  }
  Future<void> close() {
    closed_ = true;
    timer_.reset();
    return Future<void>::ready();
  }

 protected:
  virtual Future<void> beforeDrain() { return Future<void>::ready(); }
  virtual Future<void> onPreConsume(const Event&) { return Future<void>::ready(); }
  virtual Future<void> afterConsume(const Event&) { return Future<void>::ready(); }
  virtual Future<void> onEventsClear() { return Future<void>::ready(); }

 private:
  void startTimer() {
    timer_ = std::make_unique<QTimer>();
    timer_->setInterval(kPeriodMs);
    QObject::connect(timer_.get(), &QTimer::timeout, [this] { tick(); });
    timer_->start();
  }

  void tick() {
    if (queue_.empty()) return;
    // Deleting the timer from inside its own signal is not allowed: let it go later.
    timer_.release()->deleteLater();
    drain().future().then([this, alive = alive_](const Future<void>& f) {
      if (!f.hasError()) return;
      qDebug().noquote() << "event loop drain failed: " + QString::fromStdString(f.errorText());
      // The queue is drained again on the next turn rather than left stopped.
      if (*alive && !closed_ && !timer_) startTimer();
    });
  }

  Task<void> drain() {
    auto alive = alive_;
    co_await beforeDrain();
    if (!*alive) co_return;
    while (!queue_.empty()) {
      auto e = queue_.front();
      queue_.pop_front();
      // One event that fails is logged; the events behind it are still handled.
      try {
        co_await onPreConsume(*e);
        if (!*alive) co_return;
        co_await e->consume();
        if (!*alive) co_return;
        co_await afterConsume(*e);
      } catch (const std::exception& ex) {
        qDebug().noquote() << QStringLiteral("event loop: an event failed: ") + QString::fromUtf8(ex.what());
      }
      if (!*alive) co_return;
    }
    co_await onEventsClear();
    if (!*alive || closed_) co_return;
    startTimer();
  }

  std::deque<std::shared_ptr<Event>> queue_;
  std::unique_ptr<QTimer> timer_;
  bool closed_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kestrune
