// The peer list's tab bar: five tabs (which are switched on by the build, which the user
// shows, their order), the current tab, the peers the current tab shows and the
// multi-selection among them. Visibility and order are kept in UI-side local options.
#pragma once
#include <QList>
#include <QObject>
#include <QString>
#include <array>
#include <functional>

#include "models/peer_model.h"

namespace kestrune {

class KestruneImpl;

namespace models {

enum class PeerTabIndex { recent = 0, fav = 1, lan = 2, ab = 3, group = 4 };
inline constexpr int kPeerTabCount = 5;

// The translation key of a tab's name ("Recent sessions", ...); empty outside 0..4.
QString peerTabNameKey(int index);

class PeerTabModel : public QObject {
  Q_OBJECT
 public:
  // Reads the build's switches and the stored choices through the bridge; without one (or
  // when a read fails) every tab is on, shown and in index order.
  explicit PeerTabModel(KestruneImpl* bridge = nullptr, QObject* parent = nullptr);

  int currentTab() const { return currentTab_; }
  const std::array<bool, kPeerTabCount>& tabEnabled() const { return tabEnabled_; }
  const std::array<bool, kPeerTabCount>& tabVisible() const { return tabVisible_; }
  const std::array<int, kPeerTabCount>& tabOrder() const { return tabOrder_; }
  const QList<Peer>& selectedPeers() const { return selectedPeers_; }
  bool multiSelectionMode() const { return multiSelectionMode_; }
  const QList<Peer>& currentTabCachedPeers() const { return cachedPeers_; }
  bool isShiftDown() const { return shiftDown_; }
  const QString& lastId() const { return lastId_; }

  std::array<bool, kPeerTabCount> isVisibleEnabled() const;
  // The tabs the bar shows, in its order.
  QList<int> visibleEnabledOrderedIndexs() const;
  // The tab's translated name (the key when there is no translator); a number outside 0..4.
  QString tabTooltip(int index) const;
  void setTranslator(std::function<QString(const QString&)> tr) { tr_ = std::move(tr); }

  void setTabVisible(int index, bool visible);
  // Positions in the shown tabs, the drop position counting the dragged tab itself.
  void reorder(int oldIndex, int newIndex);
  void setCurrentTab(int index);
  void setMultiSelectionMode(bool on);
  void select(const Peer& peer);
  bool isPeerSelected(const QString& id) const;
  void selectAll();
  // Taken on the next turn of the event loop; tells listeners only when the list became
  // empty or stopped being empty, or when the selection lost peers: it keeps only peers of
  // the new list. A list handed before the tab changed or the area was emptied is dropped.
  void setCurrentTabCachedPeers(QList<Peer> peers);
  // The area shows no peers (every tab hidden): no shown peers, no selection, no bulk action.
  void clearShown();
  // The selected peers that the current tab shows.
  QList<Peer> shownSelection() const;
  // The left Shift key; tells listeners only in multi-selection mode, and only on a change.
  void setShiftDown(bool down);

 signals:
  void changed();

 private:
  void moveToFirstVisibleEnabled();
  // Forgets the shown peers and the selection (and lists on their way); false when there was
  // nothing to forget.
  bool dropShown();
  void store(const char* key, const QString& value);

  KestruneImpl* bridge_;
  std::function<QString(const QString&)> tr_;
  int currentTab_ = 0;
  std::array<bool, kPeerTabCount> tabEnabled_{true, true, true, true, true};
  std::array<bool, kPeerTabCount> tabVisible_{true, true, true, true, true};
  std::array<int, kPeerTabCount> tabOrder_{0, 1, 2, 3, 4};
  QList<Peer> selectedPeers_;
  bool multiSelectionMode_ = false;
  QList<Peer> cachedPeers_;
  quint64 shownGeneration_ = 0;
  bool shiftDown_ = false;
  QString lastId_;
};

}  // namespace models
}  // namespace kestrune
