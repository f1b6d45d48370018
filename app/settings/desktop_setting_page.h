// The content of the main window's "Settings" tab: the title and the list of tabs the build
// allows on the left, the selected tab's page on the right, the guard that keeps the page
// from taking input while a remote controller may be moving the mouse, and the jump to a
// tab from elsewhere.
#pragma once
#include <QList>
#include <QPointer>
#include <QStackedWidget>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>

#include "common/settings_pages.h"
#include "runtime/observable.h"
#include "settings/option_controls.h"

class QLabel;

namespace kestrune {

class AppInstance;

// "SettingsTabKey." and the value's name.
QString toString(SettingsTabKey key);
QString tabName(SettingsTabKey key);
// "general" and so on back to the key; none for another text.
std::optional<SettingsTabKey> settingsTabKeyFromName(const QString& name);

// What decides the list of tabs.
struct SettingsTabFlags {
  bool outgoingOnly = false, incomingOnly = false, disableSettings = false, hideSecurity = false,
       hideNetwork = false, disableAccount = false, pluginFeature = false;
};
QList<SettingsTabKey> computeTabKeys(const SettingsTabFlags& flags);
SettingsTabFlags settingsTabFlags(AppInstance& app);

// Shows one tab page at a time; the settings page and switch2page move it.
class SettingsPageController : public QObject {
  Q_OBJECT
 public:
  explicit SettingsPageController(QStackedWidget* stack) : stack_(stack) {}
  int page() const { return stack_ ? stack_->currentIndex() : -1; }
  void jumpToPage(int index);
 signals:
  void pageChanged(int index);

 private:
  QPointer<QStackedWidget> stack_;
};

// The registry entries of an open settings page.
inline constexpr const char* kSettingPageTabKeyTag = "settingPageTabKey";
inline constexpr const char* kSettingPageControllerTag = "settingPageController";

// A tab page that reads its values again whenever it is shown.
// A tab's page: a scrolling column of cards, rebuilt from the core's values.
class SettingsTabPage : public settings::SettingsScrollPage {
  Q_OBJECT
 public:
  using SettingsScrollPage::SettingsScrollPage;
  virtual void rebuild() = 0;
};

class DesktopSettingPage : public QWidget {
  Q_OBJECT
 public:
  DesktopSettingPage(AppInstance& app, SettingsTabKey initialPage = SettingsTabKey::general, QWidget* parent = nullptr);
  ~DesktopSettingPage() override;

  // The tabs shown, computed once for the instance at the first use.
  static const QList<SettingsTabKey>& tabKeys(AppInstance& app);
  // Shows the settings at that tab: the open page moves there, else a Settings tab opens
  // at it; a tab this build hides does nothing.
  static void switch2page(AppInstance& app, SettingsTabKey key);

  Obs<SettingsTabKey>& selectedTab() { return *selectedTab_; }
  SettingsPageController& controller() { return *controller_; }
  // The page of a tab, made when first shown; null for a hidden tab or before it is shown.
  SettingsTabPage* pageOf(SettingsTabKey key) const;
  // Clicking a row of the list.
  void selectTab(SettingsTabKey key);
  Obs<bool>& blockFlag() { return block_; }
  Obs<bool>& canBeBlockedFlag() { return canBeBlocked_; }
  // True while the whole page is covered (blockable and a video connection is in).
  bool wholePageBlocked() const { return wholeBlock_.get(); }
  QWidget* blockMask() const { return mask_; }
  // The mouse-origin check that runs on entering and on the application's return.
  void checkMouseOrigin();

 protected:
  // An opaque page: what the Home tab drew must not show through.
  void paintEvent(QPaintEvent* e) override;

 private:
  void showPage(int index);
  void refreshCanBeBlocked();
  void updateWholeBlock();
  QWidget* buildTabList();

  AppInstance& app_;
  QList<SettingsTabKey> keys_;
  std::shared_ptr<Obs<SettingsTabKey>> selectedTab_;
  std::shared_ptr<SettingsPageController> controller_;
  QStackedWidget* stack_ = nullptr;
  QList<QPointer<SettingsTabPage>> pages_;
  Obs<bool> block_{false};
  Obs<bool> canBeBlocked_{false};
  Obs<bool> wholeBlock_{false};
  QWidget* mask_ = nullptr;
  QTimer refresh_;
};

// Registers the pages in the instance, for the main window's Settings tab.
void installSettingsPages(AppInstance& app);

// Makes the page's compiled-in icons available.
void ensureSettingsAssets();

// The page of one tab (the pages of the tab Parts).
SettingsTabPage* makeSettingsTabPage(AppInstance& app, SettingsTabKey key, QWidget* parent);

}  // namespace kestrune
