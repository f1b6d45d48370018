// The peer tabs under the connect panel: a row of tab icons (shown, hidden and dragged into
// another order by the user), the header actions (search, refresh of the account tabs,
// multi-selection, view type, sort, the tag panel) or, in multi-selection, the bar of bulk
// actions; below them the current tab's peers.
#pragma once
#include <QPointer>
#include <QWidget>
#include <memory>

#include "runtime/future.h"
#include "runtime/observable.h"

class QHBoxLayout;
class QLineEdit;
class QVBoxLayout;
class QLabel;

namespace kestrune {

class AppInstance;
struct PeerEnv;
class PeerTabBar;
class HeaderButton;
class PeerSearchBar;
class RefreshWidget;

class PeerTabPage : public QWidget {
  Q_OBJECT
 public:
  explicit PeerTabPage(AppInstance& app, QWidget* parent = nullptr);
  // Over an environment of one's own (tests).
  explicit PeerTabPage(std::shared_ptr<PeerEnv> env, QWidget* parent = nullptr);
  ~PeerTabPage() override;

  // Selects a tab and starts its load (address book and accessible devices) without force.
  Future<void> handleTabSelection(int index);
  // A click on a tab icon: selects it, then stores "peer-tab-index" (unless it is fixed).
  void clickTab(int index);
  void openVisibilityMenu(QPoint globalPos);
  // The bulk actions of the multi-selection bar.
  Future<void> deleteSelection();
  Future<void> addSelectionToFav();
  void addSelectionToAb();
  void editSelectionTags();

  PeerTabBar* tabBar() const { return tabBar_; }
  QWidget* content() const { return content_; }
  QWidget* header() const { return header_; }
  QWidget* multiSelectionBar() const { return multiBar_; }
  PeerSearchBar* searchBar() const { return search_; }
  // The header button of that name ("select", "view", "sort", "toggleTags", "refreshAb",
  // "refreshGroup"; in the bar "delete", "addFav", "addAb", "editTag", "selectAll", "close").
  QWidget* button(const QString& name) const;
  bool visibilityLocked() const { return visibilityLocked_; }
  std::shared_ptr<PeerEnv> env() const { return env_; }

 protected:
  void mousePressEvent(QMouseEvent* e) override;

 private:
  void build();
  void update_();
  void showContent();
  void updateHeader();
  void updateMultiBar();
  void openViewMenu(QPoint at);
  void openSortMenu(QPoint at);
  void toggleTags();
  Future<void> loadTab(int index, bool hint);

  std::shared_ptr<PeerEnv> env_;
  bool visibilityLocked_ = false;
  PeerTabBar* tabBar_ = nullptr;
  QWidget* header_ = nullptr;
  QWidget* multiBar_ = nullptr;
  PeerSearchBar* search_ = nullptr;
  RefreshWidget* refreshAb_ = nullptr;
  RefreshWidget* refreshGroup_ = nullptr;
  HeaderButton *select_ = nullptr, *view_ = nullptr, *sort_ = nullptr, *toggleTags_ = nullptr;
  HeaderButton *delete_ = nullptr, *addFav_ = nullptr, *addAb_ = nullptr, *editTag_ = nullptr, *selectAll_ = nullptr,
               *close_ = nullptr;
  QLabel* count_ = nullptr;
  QWidget* leftGroup_ = nullptr;
  QWidget* contentHolder_ = nullptr;
  QVBoxLayout* contentLayout_ = nullptr;
  QPointer<QWidget> content_;
  int contentTab_ = -1;
  bool contentIsEmpty_ = false;
};

}  // namespace kestrune
