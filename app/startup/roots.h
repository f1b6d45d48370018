// The window roots start-up builds, and placeholder first screens of every window kind.
// The pages' inner working belongs to the home, window-shell and session code; what is
// here shows that start-up ran and what it was given.
#pragma once
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>

#include "common/theme_colors.h"
#include "windows/refresh_wrapper.h"

namespace kestrune {

class AppInstance;

// The main window's root: the home screen, with the Shift key listener and the system
// appearance follower.
class App : public QWidget {
  Q_OBJECT
 public:
  App(AppInstance& app, QWidget* parent = nullptr);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  AppInstance& app_;
};

// Puts `home` (made by the builder) under a RefreshWrapper into the instance's window,
// painted in the given mode; gives the wrapper. keepContent: see RefreshWrapper.
RefreshWrapper* runApp(AppInstance& app, const QString& title, RefreshWrapper::Builder home, ThemeMode mode,
                       bool keepContent = false);

class DesktopTab;
class DesktopTabController;

// The main window's page: its tab controller (kind main) in the window shell, with the
// Home tab.
class DesktopTabPage : public QWidget {
  Q_OBJECT
 public:
  DesktopTabPage(AppInstance& app, QWidget* parent = nullptr);
  DesktopTab* shell() const { return shell_; }

 private:
  std::shared_ptr<DesktopTabController> controller_;
  DesktopTab* shell_;
};

// The main window's home screen: the own ID, the one-time password and the service state.
class DesktopHomePage : public QWidget {
  Q_OBJECT
 public:
  DesktopHomePage(AppInstance& app, QWidget* parent = nullptr);
  QLabel* idLabel() const { return id_; }
  QLabel* passwordLabel() const { return password_; }
  QLabel* statusLabel() const { return status_; }

 private:
  void refresh();
  AppInstance& app_;
  QLabel* id_;
  QLabel* password_;
  QLabel* status_;
  QTimer timer_;
};

// The first screen of the connection manager.
class PlaceholderScreen : public QWidget {
  Q_OBJECT
 public:
  PlaceholderScreen(AppInstance& app, const QString& kindName, const nlohmann::ordered_json& args,
                    QWidget* parent = nullptr);
};

QWidget* DesktopServerPage(AppInstance& app, QWidget* parent);

}  // namespace kestrune
