// The known peers the remote-ID field suggests from: the address books, the accessible
// devices, the discovered and the recent peers, once each, kept current while the connect
// panel lives.
#pragma once
#include <QList>
#include <QObject>
#include <functional>
#include <memory>

#include "models/peer_model.h"
#include "runtime/future.h"

namespace kestrune {

class AppInstance;
struct PeerEnv;
class SessionTimer;

// The merge: address-book records first (the first book that holds an id wins), then the
// accessible devices, the discovered and the recent peers, then bare ids of the recent list.
// Book and group peers are taken through their JSON form (and so are offline).
QList<Peer> mergeAllPeers(const QList<Peer>& bookPeers, const QList<Peer>& groupPeers, const QList<Peer>& lan,
                          const QList<Peer>& recent, const QStringList& recentIds);

class AllPeersLoader : public QObject {
  Q_OBJECT
 public:
  explicit AllPeersLoader(AppInstance& app, QObject* parent = nullptr);
  explicit AllPeersLoader(std::shared_ptr<PeerEnv> env, QObject* parent = nullptr);
  ~AllPeersLoader() override;

  QList<Peer> peers;
  bool isPeersLoading = false;
  bool isPeersLoaded = false;

  // Keeps the owner's re-render and follows the four sources.
  void init(std::function<void()> rebuild);
  // Once (unless loading or loaded): asks for the empty lists, merges, and at the least
  // takes 100 ms.
  Future<void> getAllPeers();
  void clear();

 private:
  void merge();

  std::shared_ptr<PeerEnv> env_;
  std::function<void()> rebuild_;
  QList<QMetaObject::Connection> listening_;
  bool listening_ab_ = false;
  std::shared_ptr<SessionTimer> wait_;
};

}  // namespace kestrune
