// A session clock whose timers fire only when a test moves the time on.
#pragma once
#include <QDateTime>
#include <memory>
#include <vector>

#include "models/session_env.h"

namespace kestrune::test {

// Keeps its own time, which moves only in advance(), and holds the timers handed out by
// singleShot() in a list shared with that loop. Cancelled and fired timers stay in the list,
// merely inactive.
class FakeClock : public SessionClock {
 public:
  QDateTime now() const override { return now_; }
  std::shared_ptr<SessionTimer> singleShot(int ms, std::function<void()> fn) override {
    auto t = std::make_shared<Timer>();
    t->due = now_.addMSecs(ms);
    t->fn = std::move(fn);
    timers_.push_back(t);
    return t;
  }
  void advance(int ms) {
    const QDateTime end = now_.addMSecs(ms);
    // The search restarts after each callback, so a timer set by a callback still fires in this
    // call if it is due by `end`. Equal due times fire in order of creation.
    for (;;) {
      std::shared_ptr<Timer> next;
      for (auto& t : timers_)
        if (t->active && t->due <= end && (!next || t->due < next->due)) next = t;
      if (!next) break;
      now_ = next->due;
      next->active = false;
      auto fn = std::move(next->fn);
      fn();
    }
    now_ = end;
  }
  int pending() const {
    int n = 0;
    for (auto& t : timers_) n += t->active;
    return n;
  }

 private:
  struct Timer : SessionTimer {
    QDateTime due;
    std::function<void()> fn;
    bool active = true;
    void cancel() override { active = false, fn = nullptr; }
    bool isActive() const override { return active; }
  };
  QDateTime now_ = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
  std::vector<std::shared_ptr<Timer>> timers_;
};

}  // namespace kestrune::test
