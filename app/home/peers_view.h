// The peers of one tab as cards: the tab's list narrowed by its filter and the shared search,
// sorted by the shared key, laid out as big tiles, small tiles or a list in the wrapping
// grid, with the online states of the cards on screen kept up to date.
#pragma once
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>

#include "home/peers_logic.h"
#include "models/peer_model.h"

class QLabel;
class QStackedLayout;

namespace kestrune {

struct PeerEnv;
class DynamicGridView;
class ObservableBase;
class OnlinePoller;

class PeersView : public QWidget {
  Q_OBJECT
 public:
  using CardBuilder = std::function<QWidget*(const Peer& peer)>;
  // `filter` is read at every rendering; `cards` none: the tab's peer card with its menu.
  PeersView(std::shared_ptr<PeerEnv> env, int tab, Peers* peers, PeerFilter filter = {}, CardBuilder cards = {},
            QWidget* parent = nullptr);
  ~PeersView() override;

  // Renders again whenever the observable changes (the filter's inputs).
  void watch(ObservableBase& obs);
  // Filter, sort, search and lay out again.
  void render();
  // Being replaced: from now on it no longer tells the tab model what the tab shows.
  void retire() { retired_ = true; }

  int tab() const { return tab_; }
  const QList<Peer>& shown() const { return shown_; }
  bool showsEmptyTip() const;
  QString emptyTipText() const;
  DynamicGridView* grid() const { return grid_; }
  OnlinePoller* poller() const { return poller_; }
  // The key of a card ("<list name><id>") and the id back from it.
  QString cardId(const QString& peerId) const;
  QString peerIdOf(const QString& cardKey) const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* e) override;

 private:
  void applyUiType();
  QWidget* buildCard(int index);
  void scheduleRender();

  std::shared_ptr<PeerEnv> env_;
  int tab_;
  QPointer<Peers> peers_;
  PeerFilter filter_;
  CardBuilder cards_;
  QList<Peer> shown_;
  QStackedLayout* stack_;
  QWidget* empty_;
  QLabel* emptyTip_;
  DynamicGridView* grid_;
  OnlinePoller* poller_ = nullptr;
  QPointer<QWidget> watchedWindow_;
  bool renderScheduled_ = false;
  bool retired_ = false;
};

// Retires the views in `content` (itself included) before it goes.
void retirePeersViews(QWidget* content);

// The views of the recent, favourites and discovered tabs; each asks the core to load its
// list when it is made.
PeersView* recentPeersView(std::shared_ptr<PeerEnv> env, QWidget* parent = nullptr);
PeersView* favoritePeersView(std::shared_ptr<PeerEnv> env, QWidget* parent = nullptr);
PeersView* discoveredPeersView(std::shared_ptr<PeerEnv> env, QWidget* parent = nullptr);

}  // namespace kestrune
