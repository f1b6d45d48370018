#include "home/all_peers_loader.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QPointer>
#include <QSet>

#include "bridge/kestrune_impl.h"
#include "home/peer_env.h"
#include "models/ab_model.h"
#include "models/ffi.h"
#include "models/group_model.h"
#include "models/session_env.h"
#include "runtime/task.h"

namespace kestrune {

QList<Peer> mergeAllPeers(const QList<Peer>& bookPeers, const QList<Peer>& groupPeers, const QList<Peer>& lan,
                          const QList<Peer>& recent, const QStringList& recentIds) {
  QList<OJson> records;
  QSet<QString> taken;
  for (const QList<Peer>* list : {&bookPeers, &groupPeers})
    for (const Peer& p : *list)
      if (!taken.contains(p.id)) {
        taken.insert(p.id);
        records << p.toJson();
      }
  QList<Peer> out;
  out.reserve(records.size() + lan.size() + recent.size());
  for (const OJson& r : records) {
    try {
      out << Peer::fromJson(r);
    } catch (const std::exception& e) {
      qDebug().noquote() << QStringLiteral("merge peers: ") + QString::fromUtf8(e.what());
    }
  }
  for (const QList<Peer>* list : {&lan, &recent})
    for (const Peer& p : *list)
      if (!taken.contains(p.id)) {
        taken.insert(p.id);
        out << p;
      }
  for (const QString& id : recentIds)
    if (!taken.contains(id)) {
      taken.insert(id);
      Peer bare;
      bare.id = id;
      out << bare;
    }
  return out;
}

AllPeersLoader::AllPeersLoader(AppInstance& app, QObject* parent) : AllPeersLoader(peerEnvFor(app), parent) {}

AllPeersLoader::AllPeersLoader(std::shared_ptr<PeerEnv> env, QObject* parent) : QObject(parent), env_(std::move(env)) {}

AllPeersLoader::~AllPeersLoader() { clear(); }

void AllPeersLoader::init(std::function<void()> rebuild) {
  rebuild_ = std::move(rebuild);
  FFI* ffi = env_->ffi;
  if (!ffi) return;
  listening_ << connect(ffi->recentPeersModel, &Peers::changed, this, &AllPeersLoader::merge);
  listening_ << connect(ffi->lanPeersModel, &Peers::changed, this, &AllPeersLoader::merge);
  QPointer<AllPeersLoader> self(this);
  const auto onUpdate = [self] {
    if (self) self->merge();
  };
  ffi->abModel->addPeerUpdateListener(onUpdate);
  ffi->groupModel->addPeerUpdateListener(onUpdate);
  listening_ab_ = true;
}

void AllPeersLoader::clear() {
  for (const auto& c : listening_) disconnect(c);
  listening_.clear();
  if (listening_ab_ && env_->ffi) {
    env_->ffi->abModel->removePeerUpdateListener();
    env_->ffi->groupModel->removePeerUpdateListener();
  }
  listening_ab_ = false;
}

void AllPeersLoader::merge() {
  FFI* ffi = env_->ffi;
  if (!ffi) return;
  peers = mergeAllPeers(ffi->abModel->allPeers(), ffi->groupModel->peers.items(), ffi->lanPeersModel->peers(),
                        ffi->recentPeersModel->peers(), ffi->recentPeersModel->ids());
  isPeersLoading = false;
  isPeersLoaded = true;
  if (rebuild_) rebuild_();
}

Future<void> AllPeersLoader::getAllPeers() {
  if (isPeersLoaded || isPeersLoading || !env_->ffi) return Future<void>::ready();
  isPeersLoading = true;
  FFI* ffi = env_->ffi;
  if (env_->bridge) {
    if (ffi->recentPeersModel->peers().isEmpty()) (void)env_->bridge->mainLoadRecentPeers();
    if (ffi->lanPeersModel->peers().isEmpty()) (void)env_->bridge->mainLoadLanPeers();
  }
  QElapsedTimer t;
  t.start();
  merge();
  const qint64 took = t.elapsed();
  if (took >= 100 || !env_->clock) return Future<void>::ready();
  // A merge that took under 100 ms waits as long again.
  Promise<void> p;
  wait_ = env_->clock->singleShot(int(took), [p] { p.resolve(); });
  return p.future();
}

}  // namespace kestrune
