// The known peers the remote-ID field suggests from: the recent and discovered (LAN) peers
// as the core's load events give them, merged once the field first takes the focus.
#pragma once
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>

#include "models/peer_model.h"
#include "runtime/future.h"

namespace kestrune {

class AppInstance;

// One peer of a list: what the suggestions show and search.
struct PeerEntry {
  QString id, username, hostname, alias, platform;
  // Lower-cased once, for the search.
  QString idLower, usernameLower, hostnameLower, aliasLower;
  static PeerEntry make(QString id, QString username = {}, QString hostname = {}, QString alias = {},
                        QString platform = {});
  // A peer object of a load event; none when it has no text "id".
  static std::optional<PeerEntry> fromJson(const nlohmann::json& j);
  bool matches(const QString& lowerQuery) const;
};

// The instance's recent and LAN peer lists, filled by "load_recent_peers" and
// "load_lan_peers" ({"peers": JSON text of the list, "ids": optional comma-separated recent ids}).
class PeerLists : public QObject {
  Q_OBJECT
 public:
  static std::shared_ptr<PeerLists> of(AppInstance& app);
  QList<PeerEntry> recent, lan;
  QStringList recentIds;
  bool recentLoaded = false, lanLoaded = false;
  void handleLoad(const QString& event, const nlohmann::json& e);

 signals:
  void changed();
  void loaded(const QString& event);
};

// The address-book merge: book records first (the first book that holds an id wins), then
// the accessible devices, the discovered and the recent peers, then bare ids of the recent
// list. Book and group peers are taken through their JSON form (and so are offline).
QList<Peer> mergeAllPeers(const QList<Peer>& bookPeers, const QList<Peer>& groupPeers, const QList<Peer>& lan,
                          const QList<Peer>& recent, const QStringList& recentIds);

class AllPeersLoader : public QObject {
  Q_OBJECT
 public:
  explicit AllPeersLoader(AppInstance& app, QObject* parent = nullptr);
  QList<PeerEntry> peers;
  bool isPeersLoading = false;
  bool isPeersLoaded = false;

  // Stores the rebuild function and follows the lists.
  void init(std::function<void()> rebuild);
  // Once (unless loading or loaded): loads the empty lists, merges and rebuilds.
  Future<void> getAllPeers();
  void clear();

 private:
  void merge();
  Future<void> loadList(const QString& event);

  AppInstance& app_;
  std::shared_ptr<PeerLists> lists_;
  std::function<void()> rebuild_;
  QMetaObject::Connection listening_;
};

}  // namespace kestrune
