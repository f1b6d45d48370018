// The main window's page: its tab controller (kind main) in the window shell, with the Home
// tab and, on demand, the Settings tab.
#pragma once
#include <QPointer>
#include <QWidget>
#include <memory>

#include "common/settings_pages.h"

namespace kestrune {

class AppInstance;
class ActionIcon;
class DesktopHomePage;
class DesktopTab;
class DesktopTabController;

class DesktopTabPage : public QWidget {
  Q_OBJECT
 public:
  explicit DesktopTabPage(AppInstance& app, QWidget* parent = nullptr);
  ~DesktopTabPage() override;

  // Opens the Settings tab at that page, or selects it when it is open (its page stays).
  void onAddSetting(SettingsTabKey initialPage = SettingsTabKey::general);
  // Through the controller registered in the window; none registered: logged, nothing else.
  static void onAddSetting(AppInstance& app, SettingsTabKey initialPage = SettingsTabKey::general);

  DesktopTab* shell() const { return shell_; }
  DesktopTabController& controller() const { return *controller_; }
  DesktopHomePage* home() const { return home_; }
  // The tail's Settings button; none in an incoming-only build or with settings disabled.
  ActionIcon* settingsButton() const { return settings_; }

 protected:
  void paintEvent(QPaintEvent* e) override;
  void showEvent(QShowEvent* e) override;

 private:
  AppInstance& app_;
  std::shared_ptr<DesktopTabController> controller_;
  DesktopTab* shell_ = nullptr;
  DesktopHomePage* home_ = nullptr;  // owned by its tab
  ActionIcon* settings_ = nullptr;
  bool themeBound_ = false;
};

}  // namespace kestrune
