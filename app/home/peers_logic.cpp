/*
 * Turns a tab's peers into the list it shows, and decides when the online states of the visible
 * ones are asked for. matchPeers filters, sorts, searches and then cuts; hitTag and groupFilter
 * are tests that such a filter can use. The poller compares the set of visible ids with the set it
 * last queried: while they differ it waits for the visible set to settle, and while they are equal
 * it repeats the query by period. Each turn arms the timer for the next one until the poller is
 * stopped.
 */
#include "home/peers_logic.h"

#include <QPointer>
#include <algorithm>
#include <utility>

#include "common/helpers.h"
#include "home/peer_ui_state.h"
#include "models/group_model.h"
#include "models/session_env.h"

namespace kestrune {

namespace {

const QString kUntagged = QStringLiteral("Untagged");

constexpr int kTurnMs = 300;
constexpr int kSettleMs = 1000;

}  // namespace

// Each branch sorts stably, so peers with equal keys keep the order they came in. By Status the
// online peers move to the front, and both groups keep their order.
void sortPeers(QList<Peer>& peers, const QString& sortKey) {
  if (sortKey == QLatin1String("Remote Host")) {
    std::stable_sort(peers.begin(), peers.end(), [](const Peer& a, const Peer& b) {
      return a.hostname.toLower() < b.hostname.toLower();
    });
  } else if (sortKey == QLatin1String("Username")) {
    std::stable_sort(peers.begin(), peers.end(), [](const Peer& a, const Peer& b) {
      return a.username.toLower() < b.username.toLower();
    });
  } else if (sortKey == QLatin1String("Status")) {
    std::stable_sort(peers.begin(), peers.end(), [](const Peer& a, const Peer& b) { return a.online && !b.online; });
  } else {
    std::stable_sort(peers.begin(), peers.end(), [](const Peer& a, const Peer& b) { return a.getId() < b.getId(); });
  }
}

QList<Peer> matchPeers(const QString& searchText, const QString& sortKey, const QList<Peer>& peers,
                       const MatchOptions& options) {
  QList<Peer> list;
  if (options.filter) {
    list.reserve(peers.size());
    for (const Peer& p : peers)
      if (options.filter(p)) list.append(p);
  } else {
    list = peers;
  }
  if (!peerSortTypes().contains(sortKey) && options.onUnknownSort) options.onUnknownSort();
  if (!options.keepOrder) sortPeers(list, sortKey);
  const QString search = searchText.trimmed().toLower();
  if (!search.isEmpty()) {
    QList<Peer> found;
    // Read through a const view: the list may still share the caller's peers.
    for (const Peer& p : std::as_const(list))
      if (matchPeer(search, {p.id, p.hostname, p.username, p.alias, p.note}, options.searchNote)) found.append(p);
    list = std::move(found);
  }
  // Cut after the search, so that a match far down still shows: of 1500 peers with one hit at
  // place 1400, the result is that one peer.
  if (list.size() > kMaxShownPeers) list.resize(kMaxShownPeers);
  return list;
}

bool hitTag(const QStringList& selectedTags, const QStringList& peerTags, bool intersection) {
  if (selectedTags.isEmpty()) return true;
  QStringList real;
  for (const QString& t : selectedTags)
    if (t != kUntagged) real << t;
  // A peer without tags passes here even by intersection with other selected tags. With "Untagged"
  // selected alone, a tagged peer must be turned down here, because all_of over the empty real
  // list would let it through.
  if (selectedTags.contains(kUntagged)) {
    if (peerTags.isEmpty()) return true;
    if (real.isEmpty()) return false;
  }
  if (intersection)
    return std::all_of(real.begin(), real.end(), [&](const QString& t) { return peerTags.contains(t); });
  return std::any_of(real.begin(), real.end(), [&](const QString& t) { return peerTags.contains(t); });
}

GroupFilterState GroupFilterState::of(const models::GroupModel& group) {
  GroupFilterState s;
  s.users = group.users.items();
  s.deviceGroups = group.deviceGroups.items();
  s.search = group.searchAccessibleItemNameText.get();
  s.selectedName = group.selectedAccessibleItemName.get();
  s.selectedIsDeviceGroup = group.isSelectedDeviceGroup.get();
  return s;
}

bool groupFilter(const GroupFilterState& s, const Peer& peer) {
  if (!s.search.isEmpty()) {
    const QString search = s.search.toLower();
    // An owner counts only if the users list has the peer's login name; a hit in its name or its
    // display name is then enough.
    const bool byUser = std::any_of(s.users.begin(), s.users.end(), [&](const UserPayload& u) {
      return u.name == peer.loginName &&
             (u.name.toLower().contains(search) || u.displayNameOrName().toLower().contains(search));
    });
    const bool byGroup = peer.device_group_name.toLower().contains(search) &&
                         std::any_of(s.deviceGroups.begin(), s.deviceGroups.end(),
                                     [&](const DeviceGroupPayload& g) { return g.name == peer.device_group_name; });
    if (!byUser && !byGroup) return false;
  }
  if (s.selectedName.isEmpty()) return true;
  return s.selectedName == (s.selectedIsDeviceGroup ? peer.device_group_name : peer.loginName);
}

OnlinePoller::OnlinePoller(SessionClock& clock, Query query, IsPublic isPublicServer, QObject* parent)
    : QObject(parent), clock_(clock), query_(std::move(query)) {
  lastChange_ = lastQuery_ = clock_.now();
  // The answer can come after the poller is gone; the weak pointer then makes it do nothing.
  QPointer<OnlinePoller> self(this);
  isPublicServer([self](std::optional<bool> isPublic) {
    // A failed answer leaves only the queries of loads.
    if (!self || !isPublic || self->exit_) return;
    self->public_ = *isPublic;
    if (!*isPublic) self->periodMs_ = 6000;
    self->running_ = true;
    self->turn();
  });
}

OnlinePoller::~OnlinePoller() {
  if (timer_) timer_->cancel();
}

void OnlinePoller::onVisibilityChanged(const QString& id, double fraction) {
  if (fraction > 1e-5)
    visible_.insert(id);
  else
    visible_.remove(id);
  // Each report restarts the wait, even one that leaves the set unchanged, such as 0.4 to 0.6, so
  // a long scroll holds back the query of a changed set.
  lastChange_ = clock_.now();
}

void OnlinePoller::onLoad(const QStringList& ids) {
  visible_ = QSet<QString>(ids.begin(), ids.end());
  queryOnlines(true);
}

void OnlinePoller::onBlur() {
  counter_ = 3;
  windowActive_ = false;
}

void OnlinePoller::onFocus() {
  counter_ = 0;
  windowActive_ = true;
}

void OnlinePoller::sendVisible() {
  QStringList ids(visible_.begin(), visible_.end());
  ids.sort();
  query_(ids);
}

void OnlinePoller::queryOnlines(bool isLoad) {
  if (!visible_.isEmpty()) {
    sendVisible();
    counter_ = 0;
  }
  lastQueried_ = visible_;
  // After a settled change the query time is put one period back, so the age test in turn already
  // passes at the next turn.
  if (isLoad)
    lastChange_ = clock_.now();
  else
    lastQuery_ = clock_.now().addMSecs(-periodMs_);
}

void OnlinePoller::turn() {
  if (exit_) {
    running_ = false;
    return;
  }
  const QDateTime now = clock_.now();
  if (visible_ == lastQueried_) {
    // Off the public server the count sets no limit, but the repeats still need an active window.
    if (windowActive_ && (counter_ < 3 || !public_) && lastQuery_.msecsTo(now) >= periodMs_ && !visible_.isEmpty()) {
      sendVisible();
      lastQuery_ = now;
      ++counter_;
    }
  } else if (lastChange_.msecsTo(now) > kSettleMs) {
    // With a change at 0 and turns at 300, 600, 900 and 1200 ms, the query goes out at 1200, the
    // first turn past 1000.
    queryOnlines(false);
  }
  QPointer<OnlinePoller> self(this);
  timer_ = clock_.singleShot(kTurnMs, [self] {
    if (self) self->turn();
  });
}

}  // namespace kestrune
