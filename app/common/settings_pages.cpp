/*
 * Lets any page open or move the settings tab without depending on the settings layer or main
 * window. Both sides are looked up in the registry: SettingsPages lists the shown tabs and moves
 * an open page, and MainSettingsTab opens the tab when no open page took the request.
 */
#include "common/settings_pages.h"

#include "runtime/registry.h"

namespace kestrune {

QString settingsTabLabel(SettingsTabKey key) {
  switch (key) {
    case SettingsTabKey::general: return QStringLiteral("General");
    case SettingsTabKey::safety: return QStringLiteral("Security");
    case SettingsTabKey::network: return QStringLiteral("Network");
    case SettingsTabKey::display: return QStringLiteral("Display");
    case SettingsTabKey::plugin: return QStringLiteral("Plugin");
    case SettingsTabKey::account: return QStringLiteral("Account");
    case SettingsTabKey::printer: return QStringLiteral("Printer");
    case SettingsTabKey::about: break;
  }
  return QStringLiteral("About");
}

QList<SettingsTabKey> settingsTabKeys(Registry& registry) {
  auto pages = registry.wired<SettingsPages>(QStringLiteral("SettingsPages"));
  return pages ? pages->tabKeys() : QList<SettingsTabKey>{};
}

void switch2page(Registry& registry, SettingsTabKey key) {
  // With SettingsPages unregistered the list is empty, so the call ends here and the dereference
  // below is not reached.
  if (!settingsTabKeys(registry).contains(key)) return;
  auto pages = registry.tryFind<SettingsPages>();
  if (pages->switchOpenPage(key)) return;
  if (auto tab = registry.wired<MainSettingsTab>(QStringLiteral("MainSettingsTab"))) tab->onAddSetting(key);
}

}  // namespace kestrune
