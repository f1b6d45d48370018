// The known peers the remote-ID field suggests from: the address books, the accessible
// devices, the discovered (LAN) and the recent peers of the main window's session object,
// merged without duplicates and merged again whenever one of them changes.
#pragma once
#include <QColor>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>

#include "models/peer_model.h"
#include "runtime/future.h"

namespace kestrune {

class AppInstance;
class FFI;

// One peer as the suggestions show and search it.
struct PeerEntry {
  QString id, username, hostname, alias, platform;
  QStringList tags;
  bool online = false;
  // Lower-cased once, for the search.
  QString idLower, usernameLower, hostnameLower, aliasLower;
  static PeerEntry make(QString id, QString username = {}, QString hostname = {}, QString alias = {},
                        QString platform = {});
  static PeerEntry fromPeer(const Peer& peer);
  bool matches(const QString& lowerQuery) const;
};

// The address-book merge: book records first (the first book that holds an id wins), then
// the accessible devices, the discovered and the recent peers, then bare ids of the recent
// list. Book and group peers are taken through their JSON form (and so are offline).
QList<Peer> mergeAllPeers(const QList<Peer>& bookPeers, const QList<Peer>& groupPeers, const QList<Peer>& lan,
                          const QList<Peer>& recent, const QStringList& recentIds);

class AllPeersLoader : public QObject {
  Q_OBJECT
 public:
  // Follows the lists of `ffi` (none: there is nothing to suggest).
  explicit AllPeersLoader(FFI* ffi, QObject* parent = nullptr);
  QList<PeerEntry> peers;
  bool isPeersLoading = false;
  bool isPeersLoaded = false;

  // Stores the re-render function and follows the four sources.
  void init(std::function<void()> rebuild);
  // Once (unless loading or loaded): asks the core for an empty recent or discovered list,
  // merges at once; a quick merge completes only after as long again.
  Future<void> getAllPeers();
  void clear();
  // The colour of an address-book tag in the current book.
  QColor tagColor(const QString& tag) const;

 private:
  void mergeAllPeers();

  QPointer<FFI> ffi_;
  std::function<void()> rebuild_;
  QList<QMetaObject::Connection> listening_;
  bool listeningModels_ = false;
};

}  // namespace kestrune
