// The main window's Home tab: on the left what a remote user needs to reach this device (the
// own ID, the one-time password, permission and installation hints, plugin entries), on the
// right the connect panel. Its state also runs the main window's once-a-second poll and
// installs the main window's handler of calls from other windows.
#pragma once
#include <QPointer>
#include <QWidget>
#include <memory>

#include "home/build_kind.h"
#include "runtime/observable.h"
#include "runtime/task.h"

class QLineEdit;
class QLabel;
class QScrollArea;
class QTimer;
class QToolButton;
class QVBoxLayout;

namespace kestrune {

class AppInstance;
class ConnectionPage;
class OnlineStatusWidget;
namespace models {
class ServerModel;
}

class DesktopHomePage : public QWidget {
  Q_OBJECT
 public:
  explicit DesktopHomePage(AppInstance& app, QWidget* parent = nullptr);
  ~DesktopHomePage() override;

  QString systemError() const { return systemError_; }
  Obs<bool>& stopService() { return *stopService_; }
  Obs<bool>& blockHome() { return blockHome_; }
  bool screenRecordingPending = false;
  bool accessibilityPending = false;
  bool inputMonitoringPending = false;

  // One poll (the page runs one each second, the first at once).
  Task<void> poll();
  // The card area as the rules choose it now.
  void buildHelpCards();

  QLineEdit* idField() const { return idField_; }
  QLineEdit* passwordField() const { return passwordField_; }
  QWidget* refreshButton() const { return refresh_; }
  QToolButton* editPasswordButton() const { return editPassword_; }
  QWidget* helpCards() const { return cards_; }
  QWidget* leftPane() const { return left_; }
  ConnectionPage* connectionPage() const { return connection_; }
  OnlineStatusWidget* statusLine() const { return status_; }
  QWidget* settingsGear() const { return gear_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  QWidget* buildLeftPane();
  QWidget* buildIdBoard();
  QWidget* buildPasswordBoard();
  void updatePasswordBoard();
  QWidget* buildInstallCard(const QString& title, const QString& content, const QString& buttonText,
                            std::function<void()> action, bool help);
  void rebuildPluginEntries();
  void copy(QLineEdit* field);
  void updateWindowSize();
  void scheduleWindowFit();
  void placeGear();

  AppInstance& app_;
  BuildKind kind_;
  models::ServerModel* server_ = nullptr;
  QString systemError_;
  std::shared_ptr<Obs<bool>> stopService_ = std::make_shared<Obs<bool>>(false);
  Obs<bool> blockHome_{false};
  QWidget* left_ = nullptr;
  QWidget* leftColumn_ = nullptr;
  QLineEdit* idField_ = nullptr;
  QLineEdit* passwordField_ = nullptr;
  QWidget* refresh_ = nullptr;
  QToolButton* editPassword_ = nullptr;
  QWidget* cards_ = nullptr;
  QWidget* plugins_ = nullptr;
  QWidget* gear_ = nullptr;
  ConnectionPage* connection_ = nullptr;
  OnlineStatusWidget* status_ = nullptr;
  QTimer* pollTimer_ = nullptr;
};

}  // namespace kestrune
