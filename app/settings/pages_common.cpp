// What the tab pages share: the scrolling column they rebuild, the dialogs of other parts
// they open, the window's dialog manager, and the page of each tab.
#include <QDebug>
#include <QVBoxLayout>

#include "bridge/kestrune_impl.h"
#include "instance/app_instance.h"
#include "instance/platform_ffi.h"
#include "settings/settings_pages.h"
#include "windows/instance_env.h"

namespace kestrune {

namespace settings {

// Gives the settings tabs their shared plumbing: dialogs looked up in the instance's registry, a
// dialog manager kept there too, and the clear, build, finish cycle of a card column. A tab starts
// in makeSettingsTabPage, which picks the page class, names the object and runs its first rebuild;
// later rebuilds refill the same page.
void openDialog(AppInstance& app, const char* name, const std::function<bool(const SettingsDialogs&)>& open) {
  auto dialogs = app.registry().wired<SettingsDialogs>(QStringLiteral("SettingsDialogs"));
  if (dialogs && !open(*dialogs)) missingWiring(QString::fromLatin1(name));
}

// Made on first use and registered as "window", so a later call finds the same manager.
OverlayDialogManager& windowDialogs(AppInstance& app) {
  if (auto found = app.registry().tryFind<OverlayDialogManager>(QStringLiteral("window"))) return *found;
  auto made = std::make_shared<OverlayDialogManager>(dialogEnvFor(app));
  app.registry().put<OverlayDialogManager>(QStringLiteral("window"), made, true);
  return *made;
}

ScrolledTabPage::ScrolledTabPage(AppInstance& app, QWidget* parent) : SettingsTabPage(parent), app_(app) {}

void ScrolledTabPage::rebuild() {
  // The column is emptied first, or the old cards would stay above the new ones; the stretch has
  // to come last.
  clear();
  build();
  finish();
}

KestruneImpl& ScrolledTabPage::bridge() { return app_.platformFFI().bind(); }

// Null when no card carries the object name "card:" plus the title.
SettingCard* ScrolledTabPage::card(const QString& title) const {
  for (auto* c : widget()->findChildren<SettingCard*>(QStringLiteral("card:") + title))
    if (!c->isHidden() || c->parentWidget()) return c;
  return nullptr;
}

}  // namespace settings

SettingsTabPage* makeSettingsTabPage(AppInstance& app, SettingsTabKey key, QWidget* parent) {
  using namespace settings;
  SettingsTabPage* page = nullptr;
  switch (key) {
    case SettingsTabKey::general: page = new GeneralPage(app, parent); break;
    case SettingsTabKey::safety: page = new SafetyPage(app, parent); break;
    case SettingsTabKey::network: page = new NetworkPage(app, parent); break;
    case SettingsTabKey::display: page = new DisplayPage(app, parent); break;
    case SettingsTabKey::plugin: page = new PluginPage(app, parent); break;
    case SettingsTabKey::account: page = new AccountPage(app, parent); break;
    case SettingsTabKey::printer:
    case SettingsTabKey::about: page = new AboutPage(app, parent); break;
  }
  page->setObjectName(QStringLiteral("settingsPage:") + tabName(key));
  // The first draw waits until construction is over, because a virtual call from a base
  // constructor would not reach the page's own override.
  page->rebuild();
  return page;
}

}  // namespace kestrune
