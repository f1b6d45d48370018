// The service's one-line status in the main window: a dot, the state and, while the service
// is stopped, "Start service". It also polls the core's connect status once a second and
// publishes the service state and the count of video connections to the window.
#pragma once
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

#include "instance/state_global.h"
#include "runtime/observable.h"
#include "runtime/task.h"

class QLabel;
class QTimer;

namespace kestrune {

class AppInstance;

// What one connect-status text says; none when it is not an object with an integer
// "status_num" (the tick then changes nothing).
struct ConnectStatus {
  SvcStatus status = SvcStatus::notReady;
  std::optional<int> videoConnCount;
};
std::optional<ConnectStatus> parseConnectStatus(const QString& text);

class OnlineStatusWidget : public QWidget {
  Q_OBJECT
 public:
  explicit OnlineStatusWidget(AppInstance& app, std::function<void()> onSvcStatusChanged = {},
                              QWidget* parent = nullptr);
  // One poll.
  Task<void> updateStatus();

  QLabel* textLabel() const { return text_; }
  QLabel* startServiceLink() const { return link_; }
  QColor dotColor() const { return dot_; }

 private:
  void rebuild();

  AppInstance& app_;
  std::function<void()> onSvcStatusChanged_;
  // The home page's; a line made without one keeps its own.
  std::shared_ptr<Obs<bool>> stopService_;
  QWidget* dotBox_;
  QLabel* text_;
  QLabel* link_;
  QColor dot_;
  QTimer* timer_ = nullptr;
};

}  // namespace kestrune
