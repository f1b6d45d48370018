// The tab window of the session kinds: one tab per session (peer ID, session id, display)
// in the window's DesktopTabController, drawn by the DesktopTab shell; it answers the calls
// other windows make of a session window. The session views come from the page hooks.
#pragma once
#include <QList>
#include <QMap>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "kestrune/host_services.h"
#include "runtime/future.h"
#include "runtime/task.h"
#include "windows/desktop_tab_controller.h"
#include "windows/menu_entries.h"
#include "windows/window_type.h"

namespace kestrune {

class AppInstance;
class DesktopTab;
class KestruneMultiWindowManager;

class TabWindow : public QWidget {
  Q_OBJECT
 public:
  struct Tab {
    QString key;  // the peer ID; terminals: peer ID + "_" + a number
    QString peerId;
    QString sessionId;
    int display = -1;
    nlohmann::json args;       // the window arguments the tab was opened with
    QPointer<QWidget> page;    // the tab's session page
    // What the page's kind keeps beside the tab (a session's toolbar flags): made with the tab,
    // before its page, and kept as long as the page that reads it.
    QPointer<QObject> pageState;
  };

  // Session pages of the tabs: made for each new tab, shown for the current one, closed
  // with their tab (closeSession false when the session moved on to another window).
  struct PageHooks {
    std::function<QObject*(const Tab& tab, QObject* parent)> makeState;
    std::function<QWidget*(const Tab& tab, QWidget* parent)> make;
    std::function<void(QWidget* page, bool closeSession)> close;
    std::function<QString(QWidget* page)> cachedData;  // "get_cached_session_data"
    // "remote_window_coords": the page's geometry as JSON text; empty while it has none.
    std::function<QString(QWidget* page)> remoteWindowCoords;
    // The entries of a tab's menu (opened on the tab with the secondary button); `cancel`
    // closes the menu. No entries: no menu.
    std::function<void(const Tab& tab, MenuEntries& entries, std::function<void()> cancel)> tabMenu;
    // The display a page's session shows.
    std::function<int(QWidget* page, bool isCamera)> currentDisplay;
    // Asked when a tab's close button is pressed: true keeps the tab (the user went on).
    std::function<Future<bool>(QWidget* page)> closeCancelled;
  };
  void setPageHooks(PageHooks hooks);
  // Set by the window's owner: called with a tab's key when its page has shown its first frame.
  std::function<void(const QString& key)> onSelected;

  // Installs the window's handler; the manager is that of the window's own instance.
  TabWindow(AppInstance& app, KestruneMultiWindowManager& manager, WindowType kind, QWidget* parent = nullptr);
  ~TabWindow() override;

  // A session from window arguments, as a tab.
  void addFromArgs(const nlohmann::json& args);
  // The session the window was created for: its tab, and a window meant for one screen
  // ("screen_rect") moves there in fullscreen.
  void startFromArgs(const nlohmann::json& args);

  // Closes the tab with that key, or the selected one without a key.
  void closeBy(const std::optional<QString>& key);

  // The tabs in their order.
  const QList<Tab>& tabs() const { return tabs_; }
  // The selected tab; -1 when the selection lies past the tabs.
  int currentIndex() const;
  WindowType kind() const { return kind_; }
  KestruneMultiWindowManager& manager() const { return manager_; }
  DesktopTabController& controller() const { return *controller_; }
  DesktopTab* shell() const { return shell_; }

  // The window's close button: one tab closes; more ask first unless
  // "enable-confirm-closing-tabs" is "N". False keeps the window.
  Task<std::optional<bool>> handleWindowCloseButton();

 signals:
  // A tab came or went.
  void tabsChanged();

 protected:
  // A rebuild of the window: the labels and the title are made again.
  void changeEvent(QEvent* event) override;

 private:
  void handle(const QString& method, const QVariant& arg, int from, HostReply reply);
  void addTab(Tab tab);
  void selectTab(int index);
  void sync();
  void refresh();
  void disposePage(QWidget* page);
  Task<void> loopCloseWindow();
  QString logPrefix() const;
  int windowId() const;
  int indexOfPeer(const QString& peerId) const;

  AppInstance& app_;
  KestruneMultiWindowManager& manager_;
  WindowType kind_;
  std::shared_ptr<DesktopTabController> controller_;
  DesktopTab* shell_ = nullptr;
  QMap<QString, Tab> extras_;  // by key
  QList<Tab> tabs_;
  QSet<QWidget*> keepSession_;  // pages whose session moved on
  int nextTerminal_ = 1;
  PageHooks hooks_;
};

// closeConnection: closes a session's tab (the selected one without an id) in the tab
// controller of the window that holds `inWindow`.
void closeConnection(QWidget* inWindow, const std::optional<QString>& id = std::nullopt);

}  // namespace kestrune
