// The tab window of the session kinds: one tab per session (peer ID, session id, display)
// in the window's DesktopTabController, drawn by the DesktopTab shell. The session views come
// from the page hooks; each kind's tab page (above this folder) builds on it and answers the
// calls other windows make of its window.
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
#include "windows/desktop_tab.h"
#include "windows/desktop_tab_controller.h"
#include "windows/menu_entries.h"
#include "windows/window_type.h"

namespace kestrune {

class AppInstance;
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
  };
  void setPageHooks(PageHooks hooks);
  const PageHooks& pageHooks() const { return hooks_; }
  // Called by a tab's page with its key once it has shown its first frame: the controller's
  // selection callback, when the window has one.
  void onPageSelected(const QString& key);

  // A plain tab window: tabs from window arguments, pages from the hooks, the title following
  // the selected tab. It answers no calls; the kinds' tab pages do.
  TabWindow(AppInstance& app, KestruneMultiWindowManager& manager, WindowType kind, QWidget* parent = nullptr);
  ~TabWindow() override;

  // A session from window arguments, keyed by its peer ID; false when none was added (a tab
  // of that key is selected instead, or the arguments name no valid peer).
  bool addFromArgs(const nlohmann::json& args);
  // The session the window was created for: its tab, and a window meant for one screen
  // ("screen_rect") moves there in fullscreen.
  void startFromArgs(const nlohmann::json& args);

  // Closes the tab with that key, or the selected one without a key.
  void closeBy(const std::optional<QString>& key);

  // The tabs in their order.
  const QList<Tab>& tabs() const { return tabs_; }
  // The tab with that key, or null.
  const Tab* tab(const QString& key) const;
  // The selected tab; -1 when the selection lies past the tabs.
  int currentIndex() const;
  WindowType kind() const { return kind_; }
  AppInstance& app() const { return app_; }
  KestruneMultiWindowManager& manager() const { return manager_; }
  DesktopTabController& controller() const { return *controller_; }
  DesktopTab* shell() const { return shell_; }
  int windowId() const;

  // The window's close button: with one tab its end-of-connection note (a cancel keeps the
  // window); with more the question "Disconnect all devices?" unless
  // "enable-confirm-closing-tabs" is "N". False keeps the window; true after closeAllTabs.
  virtual Task<std::optional<bool>> handleWindowCloseButton();

 signals:
  // A tab came or went.
  void tabsChanged();

 protected:
  // For the kinds' tab pages: the shell waits for buildShell.
  struct DeferShell {};
  TabWindow(AppInstance& app, KestruneMultiWindowManager& manager, WindowType kind, QWidget* parent, DeferShell);

  // Builds the shell once with the kind's options; the label getter, the close button and the
  // tab menu are the window's unless given.
  void buildShell(DesktopTabOptions options);
  // The window's handler of calls from other windows.
  using CallHandler = std::function<void(const QString& method, const QVariant& arg, int from, HostReply reply)>;
  void setCallHandler(CallHandler handler);
  // The calls go to `handle` of the kind's page for as long as the page lives.
  template <class Page>
  void setCallHandler(Page* page, void (Page::*handle)(const QString&, const QVariant&, int, HostReply)) {
    QPointer<Page> self(page);
    setCallHandler([self, handle](const QString& method, const QVariant& arg, int from, HostReply reply) {
      if (self) (self.data()->*handle)(method, arg, from, std::move(reply));
    });
  }

  // Makes the tab's state and page and adds it; a key that has a tab only selects that tab
  // (without the selection callback) and the tab is not made. False then.
  bool addTab(Tab tab, TabInfo info);
  // After each single removal (not after clear). The plain window closes itself once empty.
  virtual void onRemoveId(int index, const QString& key);
  // The entries of a tab's menu; the page hooks' by default.
  virtual void tabMenu(const Tab& tab, MenuEntries& entries, std::function<void()> cancel);
  virtual double menuDividerHeight() const { return 12; }
  // Every tab goes at once (clear).
  virtual Task<void> closeAllTabs();

  // The session of that page lives on in another window: closing its tab leaves it open.
  void keepSessionOf(QWidget* page) { keepSession_.insert(page); }
  // At most 20 close requests, 100 ms apart, until tabs are back or the window is hidden.
  Task<void> loopCloseWindow();
  // One close request, which reaches the window's close sequence.
  void requestClose();
  // A border around the window in the theme's border colour, as wide as the window's border
  // width (none in fullscreen); `background`, when given, fills the page behind the shell.
  void frameWithBorder(std::function<QColor(const QWidget*)> background = {});
  // The window's title for the tab with that key (getWindowNameWithId of the key).
  void setTitleFor(const QString& key);
  // The selection callback: the title follows the selected tab, nothing more.
  void titleFollowsSelection();

  AppInstance& app_;
  KestruneMultiWindowManager& manager_;
  WindowType kind_;
  std::shared_ptr<DesktopTabController> controller_;

 protected:
  // A rebuild of the window: the labels are made again.
  void changeEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void sync();
  void disposePage(QWidget* page);

  DesktopTab* shell_ = nullptr;
  QMap<QString, Tab> extras_;  // by key
  QList<Tab> tabs_;
  QSet<QWidget*> keepSession_;  // pages whose session moved on
  PageHooks hooks_;
  bool bordered_ = false;
  std::function<QColor(const QWidget*)> background_;
};

// The arguments of a call: its text, with passwords redacted.
QString redactedCallArg(const QVariant& arg);

// closeConnection: closes a session's tab (the selected one without an id) in the tab
// controller of the window that holds `inWindow`.
void closeConnection(QWidget* inWindow, const std::optional<QString>& id = std::nullopt);

}  // namespace kestrune
