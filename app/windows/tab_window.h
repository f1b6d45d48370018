// A plain tab window for the session kinds: it keeps one tab per session (peer ID,
// session id, display), answers the calls other windows make of a session window, saves
// its frame when it moves or closes, and hides rather than closes. The session views
// themselves come later; each tab shows its peer's label.
#pragma once
#include <QList>
#include <QPointer>
#include <functional>
#include <QString>
#include <QWidget>
#include <optional>

#include <nlohmann/json.hpp>

#include "kestrune/host_services.h"
#include "windows/window_type.h"

class QLabel;
class QMenu;
class QTabBar;

namespace kestrune {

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
    QPointer<QWidget> page;    // the tab's session page, when the window makes pages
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
    // The entries of a tab's menu (opened on the tab with the secondary button); an empty
    // menu is not shown.
    std::function<void(const Tab& tab, QMenu* menu)> tabMenu;
  };
  void setPageHooks(PageHooks hooks) { hooks_ = std::move(hooks); }
  // Set by the window's owner: called with a tab's key when its page has shown its first frame.
  std::function<void(const QString& key)> onSelected;

  // Installs the window's handler; the manager is that of the window's own instance.
  TabWindow(KestruneMultiWindowManager& manager, WindowType kind, QWidget* parent = nullptr);
  ~TabWindow() override;

  // A session from window arguments, as a tab.
  void addFromArgs(const nlohmann::json& args);
  // The session the window was created for: its tab, and a window meant for one screen
  // ("screen_rect") moves there in fullscreen.
  void startFromArgs(const nlohmann::json& args);

  // Closes the tab with that key, or the selected one without a key; the window hides
  // once its last tab is gone.
  void closeBy(const std::optional<QString>& key);

  const QList<Tab>& tabs() const { return tabs_; }
  int currentIndex() const { return current_; }
  WindowType kind() const { return kind_; }
  KestruneMultiWindowManager& manager() const { return manager_; }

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
  void closeTab(int index, bool closeSession = true);
  void closeAll();
  void refresh();
  void showTabMenu(const QPoint& pos);
  void onWindowEvent(WindowEvent e);
  void hideWindow();
  QString logPrefix() const;
  int windowId() const;

  KestruneMultiWindowManager& manager_;
  WindowType kind_;
  QList<Tab> tabs_;
  int current_ = -1;
  int nextTerminal_ = 1;
  QTabBar* bar_ = nullptr;
  QLabel* body_ = nullptr;
  PageHooks hooks_;
};

// closeConnection: closes a session's tab in the tab window that holds `inWindow`.
void closeConnection(QWidget* inWindow, const std::optional<QString>& id = std::nullopt);

}  // namespace kestrune
