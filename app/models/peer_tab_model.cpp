/*
 * Holds the state of the peer tab bar: which tabs can appear, in what order, which is current, and
 * the peers shown and selected under it. Construction reads the switches and stored choices
 * through the bridge, then moves the current tab to a shown one if there is any. Later changes of
 * visibility and order are written back as JSON lists. Switching tabs drops the peers and the
 * selection and raises a generation number, by which peer lists still queued for the old tab are
 * recognised and ignored. Selection compares peers by ID with the list last handed in.
 */
#include "models/peer_tab_model.h"

#include <QDebug>
#include <QTimer>
#include <algorithm>
#include <nlohmann/json.hpp>

#include "bridge/kestrune_impl.h"
#include "kestrune/json_depth.h"

namespace kestrune::models {

namespace {

const char* const kTabNames[kPeerTabCount] = {"Recent sessions", "Favorites", "Discovered", "Address book",
                                              "Accessible devices"};

// A bridge read that fails counts as "not set".
template <class F>
auto readOr(F&& read, decltype(read()) fallback) {
  try {
    return read();
  } catch (const std::exception&) {
    return fallback;
  }
}

}  // namespace

QString peerTabNameKey(int index) {
  return index >= 0 && index < kPeerTabCount ? QString::fromLatin1(kTabNames[index]) : QString();
}

PeerTabModel::PeerTabModel(KestruneImpl* bridge, QObject* parent) : QObject(parent), bridge_(bridge) {
  if (!bridge_) return;
  KestruneImpl& b = *bridge_;
  // A build without accounts loses both the address book and the group tab. A failed read counts
  // as having accounts, so it hides nothing.
  const bool noAccount = readOr([&] { return b.isDisableAccount(); }, false);
  tabEnabled_[2] = readOr([&] { return b.mainGetLocalOption(QStringLiteral("disable-discovery-panel")); }, QString()) !=
                   QStringLiteral("Y");
  tabEnabled_[3] = !readOr([&] { return b.isDisableAb(); }, false) && !noAccount;
  tabEnabled_[4] = !readOr([&] { return b.isDisableGroupPanel(); }, false) && !noAccount;

  const auto uiOption = [&](const char* key) {
    return readOr([&] { return b.getLocalUiOption(QString::fromLatin1(key)); }, QString()).toStdString();
  };
  if (const std::string text = uiOption("peer-tab-visible"); !text.empty()) {
    try {
      const auto list = parseJson(text);
      // A list of another length is ignored as a whole, while an entry that is not a boolean only
      // leaves its own tab at the default.
      if (list.is_array() && list.size() == kPeerTabCount)
        for (int i = 0; i < kPeerTabCount; ++i)
          if (list[i].is_boolean()) tabVisible_[i] = list[i].get<bool>();
    } catch (const std::exception& e) {
      qDebug().noquote() << QStringLiteral("failed to get peer tab visible list:") + QString::fromUtf8(e.what());
    }
  }
  if (const std::string text = uiOption("peer-tab-order"); !text.empty()) {
    try {
      const auto list = parseJson(text);
      if (list.is_array() && list.size() == kPeerTabCount &&
          std::all_of(list.begin(), list.end(), [](const auto& v) { return v.is_number_integer(); })) {
        std::array<int, kPeerTabCount> order{};
        for (int i = 0; i < kPeerTabCount; ++i) order[i] = int(list[i].template get<int64_t>());
        auto sorted = order;
        std::sort(sorted.begin(), sorted.end());
        // Only a permutation of 0 to 4 is accepted: 4,0,1,2,3 sorts to 0,1,2,3,4 and passes,
        // 0,0,1,2,3 does not. A repeated index would lose a tab, and one out of range would read
        // past the other arrays.
        if (sorted == std::array<int, kPeerTabCount>{0, 1, 2, 3, 4}) tabOrder_ = order;
      }
    } catch (const std::exception& e) {
      qDebug().noquote() << QStringLiteral("failed to get peer tab order list: ") + QString::fromUtf8(e.what());
    }
  }
  bool ok = false;
  const int stored = QString::fromStdString(uiOption("peer-tab-index")).toInt(&ok);
  currentTab_ = ok && stored >= 0 && stored < kPeerTabCount ? stored : 0;
  // Must come last, because it depends on the switches, visibility and order loaded above.
  moveToFirstVisibleEnabled();
}

std::array<bool, kPeerTabCount> PeerTabModel::isVisibleEnabled() const {
  std::array<bool, kPeerTabCount> out{};
  for (int i = 0; i < kPeerTabCount; ++i) out[i] = tabVisible_[i] && tabEnabled_[i];
  return out;
}

QList<int> PeerTabModel::visibleEnabledOrderedIndexs() const {
  QList<int> out;
  const auto on = isVisibleEnabled();
  // tabOrder_ maps a place in the bar to a tab index, whereas the visible and enabled arrays are
  // indexed by the tab itself.
  for (int i : tabOrder_)
    if (on[i]) out << i;
  return out;
}

QString PeerTabModel::tabTooltip(int index) const {
  if (index < 0 || index >= kPeerTabCount) return QString::number(index);
  const QString key = peerTabNameKey(index);
  return tr_ ? tr_(key) : key;
}

void PeerTabModel::moveToFirstVisibleEnabled() {
  const QList<int> shown = visibleEnabledOrderedIndexs();
  // With no tab shown at all, the current index stays as it was.
  if (!shown.isEmpty() && !shown.contains(currentTab_)) currentTab_ = shown.first();
}

void PeerTabModel::store(const char* key, const QString& value) {
  if (!bridge_) return;
  // A failed write is only logged; the change stays in effect in memory.
  try {
    (void)bridge_->setLocalUiOption(QString::fromLatin1(key), value);
  } catch (const std::exception& e) {
    qDebug().noquote() << QStringLiteral("failed to store ") + QString::fromLatin1(key) + QStringLiteral(": ") +
                              QString::fromUtf8(e.what());
  }
}

void PeerTabModel::setTabVisible(int index, bool visible) {
  if (index < 0 || index >= kPeerTabCount || tabVisible_[index] == visible) return;
  tabVisible_[index] = visible;
  const int before = currentTab_;
  // Hiding the last shown tab leaves currentTab_ unchanged, which is why the later test also looks
  // for a hidden current tab and not just for a changed index.
  if (index == currentTab_ && !visible)
    moveToFirstVisibleEnabled();
  else if (visible && visibleEnabledOrderedIndexs().size() == 1)
    currentTab_ = index;
  // What the user selected is no longer what the area shows.
  if (currentTab_ != before || (index == currentTab_ && !visible)) dropShown();
  nlohmann::json list = nlohmann::json::array();
  for (bool v : tabVisible_) list.push_back(v);
  store("peer-tab-visible", QString::fromStdString(list.dump()));
  emit changed();
}

void PeerTabModel::reorder(int oldIndex, int newIndex) {
  // The drop position still counts the dragged tab, so a move to the right is one too far:
  // dragging position 0 to 3 means final position 2.
  if (oldIndex < newIndex) --newIndex;
  const QList<int> shown = visibleEnabledOrderedIndexs();
  if (oldIndex < 0 || oldIndex >= shown.size() || newIndex < 0 || newIndex >= shown.size()) return;
  const int moved = shown[oldIndex], target = shown[newIndex];
  QList<int> order(tabOrder_.begin(), tabOrder_.end());
  // Taken before the removal on purpose. With order 0,1,2,3,4, moving tab 0 onto tab 2 notes place
  // 2, removal gives 1,2,3,4, and the insertion gives 1,2,0,3,4. Working in the full order lets
  // hidden tabs keep a place.
  const int targetPlace = int(order.indexOf(target));
  order.removeOne(moved);
  order.insert(targetPlace, moved);
  std::copy(order.begin(), order.end(), tabOrder_.begin());
  nlohmann::json list = nlohmann::json::array();
  for (int i : tabOrder_) list.push_back(i);
  store("peer-tab-order", QString::fromStdString(list.dump()));
  emit changed();
}

void PeerTabModel::setCurrentTab(int index) {
  // Choosing the current tab again keeps its peers and selection.
  if (index == currentTab_) return;
  currentTab_ = index;
  dropShown();
  emit changed();
}

bool PeerTabModel::dropShown() {
  // Raised even when there is nothing to forget, since a list may still be waiting in the event
  // loop.
  ++shownGeneration_;
  const bool had = !cachedPeers_.isEmpty() || !selectedPeers_.isEmpty() || multiSelectionMode_;
  cachedPeers_.clear();
  selectedPeers_.clear();
  lastId_.clear();
  multiSelectionMode_ = false;
  return had;
}

void PeerTabModel::clearShown() {
  if (dropShown()) emit changed();
}

QList<Peer> PeerTabModel::shownSelection() const {
  QList<Peer> out;
  // The result has the order and the records of the selection; the cached list only decides by ID
  // who stays.
  for (const Peer& p : selectedPeers_)
    if (std::any_of(cachedPeers_.begin(), cachedPeers_.end(), [&](const Peer& c) { return c.id == p.id; })) out << p;
  return out;
}

void PeerTabModel::setMultiSelectionMode(bool on) {
  multiSelectionMode_ = on;
  if (!on) {
    selectedPeers_.clear();
    lastId_.clear();
  }
  emit changed();
}

bool PeerTabModel::isPeerSelected(const QString& id) const {
  return std::any_of(selectedPeers_.begin(), selectedPeers_.end(), [&](const Peer& p) { return p.id == id; });
}

void PeerTabModel::select(const Peer& peer) {
  if (!multiSelectionMode_) return;
  QStringList ids;
  for (const Peer& p : cachedPeers_) ids << p.id;
  const int clicked = int(ids.indexOf(peer.id));
  const int last = int(ids.indexOf(lastId_));
  const auto removeId = [this](const QString& id) {
    selectedPeers_.removeIf([&](const Peer& p) { return p.id == id; });
  };
  // Selects or clears a whole range from the last clicked peer. With a, b, c, d shown and b
  // clicked last, a shift-click on an unselected d adds whichever of b, c and d are missing; on a
  // selected d it removes all three. If either end is not in the list, the click toggles a single
  // peer.
  if (shiftDown_ && clicked >= 0 && last >= 0) {
    const bool wasSelected = isPeerSelected(peer.id);
    for (int i = std::min(clicked, last); i <= std::max(clicked, last); ++i) {
      if (wasSelected)
        removeId(ids[i]);
      else if (!isPeerSelected(ids[i]))
        selectedPeers_.append(cachedPeers_[i]);
    }
  } else if (isPeerSelected(peer.id)) {
    removeId(peer.id);
  } else {
    selectedPeers_.append(peer);
  }
  // The next range starts here, even when this click deselected the peer.
  lastId_ = peer.id;
  emit changed();
}

void PeerTabModel::selectAll() {
  selectedPeers_ = cachedPeers_;
  emit changed();
}

void PeerTabModel::setCurrentTabCachedPeers(QList<Peer> peers) {
  // The generation is captured now and compared when the timer fires: a list queued at 4 is
  // dropped if a tab change has raised it to 5. Passing this as context cancels the call when the
  // model is destroyed.
  QTimer::singleShot(0, this, [this, generation = shownGeneration_, peers = std::move(peers)]() mutable {
    if (generation != shownGeneration_) return;
    const bool wasEmpty = cachedPeers_.isEmpty();
    cachedPeers_ = std::move(peers);
    const qsizetype selected = selectedPeers_.size();
    // Reads cachedPeers_, so it must follow the replacement above.
    selectedPeers_ = shownSelection();
    if (!lastId_.isEmpty() && !isPeerSelected(lastId_) &&
        std::none_of(cachedPeers_.begin(), cachedPeers_.end(), [&](const Peer& p) { return p.id == lastId_; }))
      lastId_.clear();
    // Filtering can only shrink the selection, so comparing sizes is enough to see that peers were
    // lost.
    if (wasEmpty != cachedPeers_.isEmpty() || selected != selectedPeers_.size()) emit changed();
  });
}

void PeerTabModel::setShiftDown(bool down) {
  if (down == shiftDown_) return;
  // Recorded outside multi-selection mode too, so a key already held counts once the mode is
  // switched on.
  shiftDown_ = down;
  if (multiSelectionMode_) emit changed();
}

}  // namespace kestrune::models
