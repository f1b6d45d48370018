// A value that runs its action a fixed time after it last changed, only for a value that
// differs from the last one it passed on.
#pragma once
#include <QTimer>
#include <functional>

namespace kestrune {

template <class T>
class Debouncer {
 public:
  Debouncer(int delayMs, T initial, std::function<void(const T&)> onChanged)
      : value_(initial), last_(std::move(initial)), onChanged_(std::move(onChanged)) {
    timer_.setSingleShot(true);
    timer_.setInterval(delayMs);
    QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] {
      if (value_ == last_) return;
      last_ = value_;
      if (onChanged_) onChanged_(value_);
    });
  }
  Debouncer(const Debouncer&) = delete;
  Debouncer& operator=(const Debouncer&) = delete;

  const T& value() const { return value_; }
  void setValue(T v) {
    value_ = std::move(v);
    timer_.start();
  }
  bool isPending() const { return timer_.isActive(); }

 private:
  T value_, last_;
  std::function<void(const T&)> onChanged_;
  QTimer timer_;
};

}  // namespace kestrune
