// The page of the main window's Settings tab: one page per settings tab, chosen from the
// list at its left. Until the settings pages themselves are here, each names its tab.
#pragma once
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "common/settings_pages.h"

class QListWidget;
class QStackedWidget;
class QLabel;

namespace kestrune {

class AppInstance;

class DesktopSettingPage : public QWidget {
  Q_OBJECT
 public:
  DesktopSettingPage(AppInstance& app, SettingsTabKey initialPage, QWidget* parent = nullptr);

  // The tabs of this build, in order.
  static QList<SettingsTabKey> tabKeys(AppInstance& app);
  // Opens the Settings tab at that page (or moves an open one there).
  static void switch2page(AppInstance& app, SettingsTabKey key);

  SettingsTabKey currentTab() const;
  // Ignored for a key the build does not show.
  void selectTab(SettingsTabKey key);
  // Covered while remote changes may be blocked and video connections are open.
  bool isCovered() const;

 private:
  void checkBlocked();

  AppInstance& app_;
  QList<SettingsTabKey> keys_;
  QListWidget* list_;
  QStackedWidget* pages_;
  QLabel* cover_;
  QTimer blockTimer_;
};

// Registers the pages in the instance, for the main window's Settings tab.
void installSettingsPages(AppInstance& app);

}  // namespace kestrune
