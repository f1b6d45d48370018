// A plain tab window for the session kinds: it keeps one tab per session (peer ID,
// session id, display), answers the calls other windows make of a session window, saves
// its frame when it moves or closes, and hides rather than closes. The session views
// themselves come later; each tab shows its peer's label.
#pragma once
#include <QList>
#include <QString>
#include <QWidget>
#include <optional>

#include <nlohmann/json.hpp>

#include "kestrune/host_services.h"
#include "windows/window_type.h"

class QLabel;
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
  };

  // Installs the window's handler; the manager is that of the window's own instance.
  TabWindow(KestruneMultiWindowManager& manager, WindowType kind, QWidget* parent = nullptr);
  ~TabWindow() override;

  // The session the window was created for (its window arguments).
  void addFromArgs(const nlohmann::json& args);

  const QList<Tab>& tabs() const { return tabs_; }
  int currentIndex() const { return current_; }
  WindowType kind() const { return kind_; }

 private:
  void handle(const QString& method, const QVariant& arg, int from, HostReply reply);
  void addTab(Tab tab);
  void selectTab(int index);
  void closeTab(int index);
  void closeAll();
  void refresh();
  void onWindowEvent(WindowEvent e);
  void hideWindow();
  QString logPrefix() const;
  int windowId() const;

  KestruneMultiWindowManager& manager_;
  WindowType kind_;
  QList<Tab> tabs_;
  int current_ = -1;
  int nextTerminal_ = 0;
  QTabBar* bar_ = nullptr;
  QLabel* body_ = nullptr;
};

}  // namespace kestrune
