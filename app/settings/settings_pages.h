// The tab pages of the settings window: General, Security, Network, Display, Plugin, Account
// and About, the Wayland card the General page places, and the proxy dialog.
#pragma once
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "runtime/future.h"
#include "runtime/observable.h"
#include "settings/desktop_setting_page.h"
#include "settings/option_controls.h"

class QLineEdit;

namespace kestrune {
class OverlayDialogManager;
}

namespace kestrune {

class KestruneImpl;

namespace settings {

// The window's own dialog manager, over its navigator layer (made on first use).
OverlayDialogManager& windowDialogs(AppInstance& app);

// A page of cards rebuilt from the core's values; it scrolls itself.
class ScrolledTabPage : public SettingsTabPage {
  Q_OBJECT
 public:
  explicit ScrolledTabPage(AppInstance& app, QWidget* parent = nullptr);
  void rebuild() override;
  // Cards are made by their objectName ("card:<title>").
  SettingCard* card(const QString& title) const;

 protected:
  virtual void build() = 0;
  KestruneImpl& bridge();
  AppInstance& app_;
};

class GeneralPage : public ScrolledTabPage {
  Q_OBJECT
 public:
  using ScrolledTabPage::ScrolledTabPage;
  Obs<bool>& serviceButtonEnabled() { return serviceButton_; }

 protected:
  void build() override;

 private:
  QWidget* serviceCard();
  QWidget* themeCard();
  QWidget* languageCard();
  QWidget* hwcodecCard();
  QWidget* audioCard();
  QWidget* recordCard();
  QWidget* otherCard();
  void addWallpaperRows(SettingCard* card);
  Obs<bool> serviceButton_{true};
  std::shared_ptr<Obs<bool>> ownStopService_;
};

class SafetyPage : public ScrolledTabPage {
  Q_OBJECT
 public:
  explicit SafetyPage(AppInstance& app, QWidget* parent = nullptr);
  bool locked() const { return locked_; }
  void unlock();

 protected:
  void build() override;

 private:
  QWidget* permissionsCard(bool locked);
  QWidget* passwordCard(bool locked);
  QWidget* tfaCard(bool locked);
  QWidget* idCard(bool locked);
  QWidget* securityCard(bool locked);
  QWidget* numberRow(const QString& label, const QString& key, const QString& switchKey, const QString& hint,
                     bool locked);
  QWidget* whitelistRow(bool locked);
  QWidget* unlockPinRow(bool locked);
  void chooseMethod(const QString& method);
  bool locked_;
  QWidget* passwordHolder_ = nullptr;
  QWidget* idHolder_ = nullptr;
};

// A port or minute field's text: a decimal 0 to 65535 without leading zeros.
bool numberFieldAccepts(const QString& text);

class NetworkPage : public ScrolledTabPage {
  Q_OBJECT
 public:
  explicit NetworkPage(AppInstance& app, QWidget* parent = nullptr);
  bool locked() const { return locked_; }
  void unlock();

 protected:
  void build() override;

 private:
  bool locked_;
};

// The proxy dialog over the window; the future completes once it is shown.
Future<void> changeSocks5Proxy(AppInstance& app);
// The text the proxy check is given: the part after the first "://", up to a second one.
QString proxyTestTarget(const QString& address);

class DisplayPage : public ScrolledTabPage {
  Q_OBJECT
 public:
  using ScrolledTabPage::ScrolledTabPage;

 protected:
  void build() override;
};

// The texts a Display page switch stores for off: "N" for file copy and paste; otherwise
// "N" in a custom client and the empty text elsewhere.
QString displayOffValue(const QString& key, bool customClient);

class PluginPage : public ScrolledTabPage {
  Q_OBJECT
 public:
  explicit PluginPage(AppInstance& app, QWidget* parent = nullptr);
  // Asks the core for the list again; the cards follow its answer.
  void rebuild() override;

 protected:
  void build() override;

 private:
  void showCards();
};

class AccountPage : public ScrolledTabPage {
  Q_OBJECT
 public:
  using ScrolledTabPage::ScrolledTabPage;

 protected:
  void build() override;
};

class AboutPage : public ScrolledTabPage {
  Q_OBJECT
 public:
  using ScrolledTabPage::ScrolledTabPage;

 protected:
  void build() override;
};

// The "Wayland" card: shown only while the core keeps a screen-selection token.
QWidget* waylandCard(AppInstance& app);

// The notice line of the About card in the user's language, with the year.
QString aboutNotice(int year, const std::function<QString(const QString&)>& tr = {});

}  // namespace settings
}  // namespace kestrune
