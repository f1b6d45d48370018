// The tab page of a terminal window: one tab per remote shell, keyed "<peer>_<terminal id>",
// several shells of a peer over its one session. "New tab", the tab menu and the window's
// shortcuts open and switch shells; shells the peer kept are reopened; closing a tab, or all,
// decides which shells end on the peer and which stay ("terminal-persistent").
#pragma once
#include <QSet>
#include <nlohmann/json.hpp>
#include <optional>

#include "windows/tab_window.h"

class QKeyEvent;

namespace kestrune {

class TerminalTabPage : public TabWindow {
  Q_OBJECT
 public:
  // params: the window's launch parameters (with "windowId").
  TerminalTabPage(AppInstance& app, KestruneMultiWindowManager& manager, nlohmann::json params,
                  QWidget* parent = nullptr);
  ~TerminalTabPage() override;

  int nextTerminalId() const { return nextTerminalId_; }
  bool closingAll() const { return closingAll_; }

  // One more shell of a peer that has a tab here; without an id, the next one.
  void addNewTerminal(const QString& peerId, std::optional<int> terminalId = std::nullopt);
  void addNewTerminalForCurrentPeer(std::optional<int> terminalId = std::nullopt);
  // The tab's close: the end-of-connection note, its shell's fate, then the tab goes.
  Future<void> closeTab(const QString& key);
  // Ends the tab's shell on the peer unless it is to stay.
  Task<void> closeTerminalSessionIfNeeded(QString key, std::optional<int> peerTabs = std::nullopt,
                                          bool persistAll = false);
  // Reopens the shells the peer kept: {"persistent_sessions": [ids]}, 300 ms apart.
  Future<void> restoreSessions(const QString& json);
  // The window's shortcuts; true when handled.
  bool handleKeyEvent(QKeyEvent* e);

  static constexpr int kRestoreGapMs = 300;
  static constexpr int kBatchCloseLimitMs = 4000;

 protected:
  Task<void> closeAllTabs() override;
  void onRemoveId(int index, const QString& key) override;
  void tabMenu(const Tab& tab, MenuEntries& entries, std::function<void()> cancel) override;
  double menuDividerHeight() const override { return 3; }
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void handleCall(const QString& method, const QVariant& arg, int from, HostReply reply);
  // A tab for the peer's shell `terminalId`; the session's arguments from `args`.
  void addTerminalTab(const QString& peerId, int terminalId, const nlohmann::json& args);
  int peerTabCount(const QString& peerId) const;

  nlohmann::json params_;
  int nextTerminalId_ = 1;
  QSet<QString> closing_;
  bool closingAll_ = false;
};

// The peer and terminal id of a tab key; an invalid key is logged with its reason.
std::optional<std::pair<QString, int>> parseTerminalTabKeyLogged(const QString& key);

}  // namespace kestrune
