// What a peers view does with its list before it lays out cards: the tab's filter, the
// sort by the shared key, the search, and the 1000-card cut; and the rhythm at which it
// asks the core for the online states of the cards on screen.
#pragma once
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "models/peer_model.h"

namespace kestrune {

class SessionClock;
class SessionTimer;
namespace models {
class GroupModel;
}

using PeerFilter = std::function<bool(const Peer&)>;

inline constexpr int kMaxShownPeers = 1000;

struct MatchOptions {
  PeerFilter filter;  // none: every peer
  // The recent list keeps the core's order.
  bool keepOrder = false;
  // The address-book and accessible-devices tabs also search the note.
  bool searchNote = false;
  // Called when the sort key is none of the four (the view stores "Remote ID").
  std::function<void()> onUnknownSort;
};

// Filter, sort, then search; at most the first kMaxShownPeers.
QList<Peer> matchPeers(const QString& searchText, const QString& sortKey, const QList<Peer>& peers,
                       const MatchOptions& options);
// Sorts in place by one of the four keys (an unknown key sorts by "Remote ID").
void sortPeers(QList<Peer>& peers, const QString& sortKey);

// The address book's tag filter: selected tags ("Untagged" for peers without tags), by
// union or by intersection.
bool hitTag(const QStringList& selectedTags, const QStringList& peerTags, bool intersection);

// The accessible devices' filter: the search over owners and device groups, then the
// selected user or device group.
struct GroupFilterState {
  QList<UserPayload> users;
  QList<DeviceGroupPayload> deviceGroups;
  QString search;
  QString selectedName;
  bool selectedIsDeviceGroup = false;
  static GroupFilterState of(const models::GroupModel& group);
};
bool groupFilter(const GroupFilterState& state, const Peer& peer);

// The online-state queries of one peers view: the ids of the cards on screen, queried once
// they have stayed the same for more than a second, and then again every period (20 s, 6 s
// off the public server), on the public server at most three times in a row until the set
// changes or the window is focused again. The loop turns every 300 ms on the clock.
class OnlinePoller : public QObject {
  Q_OBJECT
 public:
  using Query = std::function<void(const QStringList& ids)>;
  using IsPublic = std::function<void(std::function<void(std::optional<bool>)> answer)>;
  // `isPublicServer` answers once (none: the call failed, and the loop never starts).
  OnlinePoller(SessionClock& clock, Query query, IsPublic isPublicServer, QObject* parent = nullptr);
  ~OnlinePoller() override;

  // A card's share of its area on screen.
  void onVisibilityChanged(const QString& id, double visibleFraction);
  // A load: every shown id counts as visible, and is queried at once.
  void onLoad(const QStringList& ids);
  void onBlur();
  void onFocus();
  // The view leaves the screen; the loop stops at its next turn.
  void stop() { exit_ = true; }

  const QSet<QString>& visible() const { return visible_; }
  int queryCount() const { return counter_; }
  int periodMs() const { return periodMs_; }
  bool running() const { return running_; }

 private:
  void queryOnlines(bool isLoad);
  void turn();
  void sendVisible();

  SessionClock& clock_;
  Query query_;
  QSet<QString> visible_, lastQueried_;
  QDateTime lastChange_, lastQuery_;
  int counter_ = 0;
  bool windowActive_ = true;
  bool exit_ = false;
  bool running_ = false;
  bool public_ = true;
  int periodMs_ = 20000;
  std::shared_ptr<SessionTimer> timer_;
};

}  // namespace kestrune
