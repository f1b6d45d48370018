// The screen wake lock of one window, held while any holder key is registered.
#pragma once
#include <QSet>
#include <QString>
#include <functional>

namespace kestrune {

class WakelockManager {
 public:
  // optionOn: the local option "keep-awake-during-outgoing-sessions";
  // setWakeLock: the platform's screen wake lock.
  WakelockManager(std::function<bool()> optionOn, std::function<void(bool)> setWakeLock);

  void enable(const QString& key);
  void disable(const QString& key);
  bool isOn() const { return on_; }
  const QSet<QString>& holders() const { return enabledKeys_; }

 private:
  std::function<bool()> optionOn_;
  std::function<void(bool)> setWakeLock_;
  QSet<QString> enabledKeys_;
  bool on_ = false;
};

}  // namespace kestrune
