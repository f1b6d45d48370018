/*
 * Builds one duplicate-free list of peers from the address books, groups, LAN and recent lists,
 * and keeps it current. init hooks the models that exist to the member mergeAllPeers, which reads
 * all sources afresh, replaces peers, settles the flags and calls the stored rebuild_. getAllPeers
 * asks the core for lists still empty and runs a merge itself. Call init before it if that merge
 * is to re-render; clear undoes the hooks but leaves peers and the flags as they are.
 */
#include "home/all_peers_loader.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QSet>

#include "bridge/kestrune_impl.h"
#include "models/ab_model.h"
#include "models/ffi.h"
#include "models/group_model.h"
#include "runtime/task.h"

namespace kestrune {

// An id is marked as taken when first seen, so the order of the lists decides which copy wins.
// Example: the books hold A, the LAN list A and B, recentIds B and C: A comes from the book, B
// from the LAN, and C carries nothing but its id.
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
    // A record that does not convert is logged and left out, without stopping the others.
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

PeerEntry PeerEntry::make(QString id, QString username, QString hostname, QString alias, QString platform) {
  PeerEntry p;
  p.id = std::move(id);
  p.username = std::move(username);
  p.hostname = std::move(hostname);
  p.alias = std::move(alias);
  p.platform = std::move(platform);
  // Lowered from the stored fields, since the parameters have been moved from by now.
  p.idLower = p.id.toLower();
  p.usernameLower = p.username.toLower();
  p.hostnameLower = p.hostname.toLower();
  p.aliasLower = p.alias.toLower();
  return p;
}

PeerEntry PeerEntry::fromPeer(const Peer& peer) {
  PeerEntry p = make(peer.id, peer.username, peer.hostname, peer.alias, peer.platform);
  p.tags = peer.tags;
  p.online = peer.online;
  return p;
}

// q must be lower-cased already; an empty q would match every peer.
bool PeerEntry::matches(const QString& q) const {
  return idLower.contains(q) || usernameLower.contains(q) || hostnameLower.contains(q) || aliasLower.contains(q);
}

AllPeersLoader::AllPeersLoader(FFI* ffi, QObject* parent) : QObject(parent), ffi_(ffi) {}

void AllPeersLoader::init(std::function<void()> rebuild) {
  rebuild_ = std::move(rebuild);
  if (!ffi_) return;
  // The model listeners are plain functions that do not end with this object, so they check the
  // pointer first. The Qt connections below need no such guard, having this object as their
  // context.
  QPointer<AllPeersLoader> self(this);
  for (Peers* list : {ffi_->recentPeersModel, ffi_->lanPeersModel})
    if (list) listening_ << connect(list, &Peers::changed, this, [this] { mergeAllPeers(); });
  auto listener = [self] {
    if (self) self->mergeAllPeers();
  };
  if (ffi_->abModel) ffi_->abModel->addPeerUpdateListener(listener);
  if (ffi_->groupModel) ffi_->groupModel->addPeerUpdateListener(listener);
  listeningModels_ = true;
}

Future<void> AllPeersLoader::getAllPeers() {
  if (isPeersLoading || isPeersLoaded) return Future<void>::ready();
  isPeersLoading = true;
  if (ffi_) {
    // The lists already held are used; only an empty one is asked for (its answer comes as
    // a load event and merges again through the listeners).
    KestruneImpl& b = ffi_->bridge();
    const auto ask = [](const char* what, Future<void> f) {
      // Nobody waits for the answer: a failed request is only logged, and the merge below goes
      // ahead without it.
      f.then([what](const Future<void>& done) {
        if (done.hasError())
          qDebug().noquote() << QString::fromLatin1(what) + QStringLiteral(" failed: ") +
                                    QString::fromStdString(done.errorText());
      });
    };
    try {
      if (ffi_->recentPeersModel && ffi_->recentPeersModel->peers().isEmpty())
        ask("mainLoadRecentPeers", b.mainLoadRecentPeers());
      if (ffi_->lanPeersModel && ffi_->lanPeersModel->peers().isEmpty()) ask("mainLoadLanPeers", b.mainLoadLanPeers());
    } catch (const std::exception& e) {
      qDebug().noquote() << QStringLiteral("load peers failed: ") + QString::fromUtf8(e.what());
    }
  }
  QElapsedTimer clock;
  clock.start();
  mergeAllPeers();
  // A very quick merge completes only after as long again.
  const int took = int(clock.elapsed());
  // A merge of 30 ms completes after another 30 ms, one of 100 ms or more at once. Either way
  // peers is already filled when the call returns.
  if (took >= 100) return Future<void>::ready();
  return delay(took, this);
}

void AllPeersLoader::mergeAllPeers() {
  QList<PeerEntry> all;
  if (ffi_) {
    static const QList<Peer> none;
    const QList<Peer> books = ffi_->abModel ? ffi_->abModel->allPeers() : QList<Peer>();
    const QList<Peer> group = ffi_->groupModel ? ffi_->groupModel->peers.items() : QList<Peer>();
    Peers* recent = ffi_->recentPeersModel;
    Peers* lan = ffi_->lanPeersModel;
    // Qualified, because the member of the same name hides the free function here.
    const QList<Peer> merged = kestrune::mergeAllPeers(books, group, lan ? lan->peers() : none,
                                                       recent ? recent->peers() : none,
                                                       recent ? recent->ids() : QStringList());
    all.reserve(merged.size());
    for (const Peer& p : merged) all << PeerEntry::fromPeer(p);
  }
  // The list is replaced whole, so pointers and row numbers taken from the old one no longer hold.
  // rebuild_ runs last in order to see the new list and flags. Without a session object the result
  // is empty but still counts as loaded.
  peers = std::move(all);
  isPeersLoading = false;
  isPeersLoaded = true;
  if (rebuild_) rebuild_();
}

QColor AllPeersLoader::tagColor(const QString& tag) const {
  return ffi_ && ffi_->abModel ? ffi_->abModel->getCurrentAbTagColor(tag) : QColor();
}

void AllPeersLoader::clear() {
  for (const auto& c : listening_) disconnect(c);
  listening_.clear();
  if (listeningModels_ && ffi_) {
    if (ffi_->abModel) ffi_->abModel->removePeerUpdateListener();
    if (ffi_->groupModel) ffi_->groupModel->removePeerUpdateListener();
  }
  listeningModels_ = false;
  rebuild_ = nullptr;
}

}  // namespace kestrune
