// The right pane of the Home tab: the connect panel (title, remote-ID field with
// suggestions, Connect and the menu of other kinds), the peer tabs and the status line.
#pragma once
#include <QPointer>
#include <QWidget>
#include <memory>

#include "home/all_peers_loader.h"
#include "runtime/observable.h"

class QHBoxLayout;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace kestrune {

class AppInstance;
class IDTextEditingController;
class OnlineStatusWidget;
class PeerTabPage;
class SuggestionList;
class MenuEntryBase;

class ConnectionPage : public QWidget {
  Q_OBJECT
 public:
  explicit ConnectionPage(AppInstance& app, QWidget* parent = nullptr);
  ~ConnectionPage() override;

  // The ID without blanks to the common connect routine; an empty field connects nowhere.
  void onConnect(bool isFileTransfer = false, bool isViewCamera = false, bool isTerminal = false);

  QLineEdit* idField() const { return field_; }
  IDTextEditingController* idController() const { return idController_.get(); }
  QPushButton* connectButton() const { return connect_; }
  QToolButton* menuButton() const { return more_; }
  SuggestionList* suggestions() const { return suggestions_; }
  AllPeersLoader& allPeersLoader() { return *loader_; }
  Obs<bool>& idInputFocused() { return idInputFocused_; }
  Obs<bool>& menuOpen() { return menuOpen_; }
  OnlineStatusWidget* statusLine() const { return status_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void onFocusChanged(bool focused);
  void updateSuggestions();
  void showKindMenu(QPoint at);

  AppInstance& app_;
  QLineEdit* field_;
  std::shared_ptr<IDTextEditingController> idController_;
  std::shared_ptr<QLineEdit> registeredField_;
  QPushButton* connect_;
  QToolButton* more_;
  SuggestionList* suggestions_;
  AllPeersLoader* loader_;
  OnlineStatusWidget* status_ = nullptr;
  PeerTabPage* peerTabs_ = nullptr;
  Obs<bool> idInputFocused_{false};
  Obs<bool> menuOpen_{false};
  QList<std::shared_ptr<MenuEntryBase>> kindEntries_;
};

}  // namespace kestrune
