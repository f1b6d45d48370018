// The settings window's tabs as other pages reach them: the home page opens the Settings
// tab at a page; the settings page moves an open one. The settings layer registers what it
// shows, the main window's tab page how to open its Settings tab.
#pragma once
#include <QList>
#include <QString>
#include <functional>

class QWidget;

namespace kestrune {

class Registry;

// In order; safety is the Security page.
enum class SettingsTabKey { general, safety, network, display, plugin, account, printer, about };

// "General", "Security", "Network", "Display", "Plugin", "Account", "Printer", "About".
QString settingsTabLabel(SettingsTabKey key);

// Registered by the settings layer.
struct SettingsPages {
  // The pages this build shows, in order.
  std::function<QList<SettingsTabKey>()> tabKeys;
  // The page of the main window's Settings tab, starting at that tab.
  std::function<QWidget*(SettingsTabKey initialPage, QWidget* parent)> makePage;
  // Moves the open settings page to that tab; false when none is open.
  std::function<bool(SettingsTabKey)> switchOpenPage;
};

// Registered by the main window's tab page: opens (or selects) the Settings tab.
struct MainSettingsTab {
  std::function<void(SettingsTabKey initialPage)> onAddSetting;
};

// The main window's Settings tab at that page: the open settings page moves there, else the
// tab opens at it; a key the build does not show is ignored.
void switch2page(Registry& registry, SettingsTabKey key);
// The pages the build shows.
QList<SettingsTabKey> settingsTabKeys(Registry& registry);

}  // namespace kestrune
