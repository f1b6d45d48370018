// What a session's models reach outside themselves besides the bridge and the window's
// dialogs: time (so retries can be tested on a fake clock) and the per-peer shared states.
#pragma once
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>

#include "runtime/observable.h"

namespace kestrune {

// A pending single-shot callback; cancel() keeps it from running.
class SessionTimer {
 public:
  virtual ~SessionTimer() = default;
  virtual void cancel() = 0;
  virtual bool isActive() const = 0;
};

class SessionClock {
 public:
  virtual ~SessionClock() = default;
  virtual QDateTime now() const = 0;
  // Runs fn once after ms, on the UI thread; never while the caller is still on the stack.
  virtual std::shared_ptr<SessionTimer> singleShot(int ms, std::function<void()> fn) = 0;
};

// The real clock: QTimer and the system time.
class SystemClock : public SessionClock {
 public:
  QDateTime now() const override { return QDateTime::currentDateTimeUtc(); }
  std::shared_ptr<SessionTimer> singleShot(int ms, std::function<void()> fn) override {
    class T : public SessionTimer {
     public:
      explicit T(QTimer* t) : t_(t) {}
      ~T() override { cancel(); }
      void cancel() override {
        if (t_) {
          t_->stop();
          t_->deleteLater();
          t_ = nullptr;
        }
      }
      bool isActive() const override { return t_ && t_->isActive(); }
      QPointer<QTimer> t_;
    };
    auto* qt = new QTimer();
    qt->setSingleShot(true);
    QObject::connect(qt, &QTimer::timeout, qt, [qt, fn = std::move(fn)] {
      qt->deleteLater();
      fn();
    });
    qt->start(ms);
    return std::make_shared<T>(qt);
  }
};

// The per-peer observable states of the window. Each setter throws when the peer's state
// was never made (callers decide whether that stops them).
class PeerStates {
 public:
  virtual ~PeerStates() = default;
  virtual void setCurrentDisplay(const QString& peerId, int display) = 0;
  virtual void setKeyboardEnabled(const QString& peerId, bool enabled) = 0;
  virtual void setShowRemoteCursor(const QString& peerId, bool show) = 0;
  virtual void setBlockInput(const QString& peerId, bool blocked) = 0;
  virtual void setPrivacyMode(const QString& peerId, const QString& implKey) = 0;
  virtual void setFingerprint(const QString& peerId, const QString& fingerprint) = 0;
  virtual void setConnectionType(const QString& peerId, bool secure, bool direct, const QString& streamType) = 0;
  // The states themselves, to read and to follow; null when the peer's state was never made.
  virtual Obs<QString>* privacyModeState(const QString& peerId) {
    (void)peerId;
    return nullptr;
  }
  virtual Obs<bool>* blockInputState(const QString& peerId) {
    (void)peerId;
    return nullptr;
  }
};

}  // namespace kestrune
