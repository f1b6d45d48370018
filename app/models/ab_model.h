// The signed-in user's address books: which books the server offers, the current one, pulls,
// the cache of the personal and current books, the sync with recent sessions, and every
// change the screens make, delegated to the book and followed by a refresh.
#pragma once
#include <QColor>
#include <QList>
#include <QObject>
#include <functional>
#include <memory>
#include <optional>

#include "models/address_books.h"
#include "models/peer_model.h"
#include "runtime/future.h"
#include "runtime/observable.h"

namespace kestrune {

class AccountEnv;
class SessionTimer;

namespace models {

enum class ForcePullAb { listAndCurrent, current };
QString forcePullAbText(ForcePullAb v);

class AbModel : public QObject {
  Q_OBJECT
 public:
  explicit AbModel(AccountEnv& env, QObject* parent = nullptr);
  ~AbModel() override;

  // The books in insertion order; `addressbooksChanged` on every change of the map.
  QStringList addressBookNames() const;
  BaseAb* book(const QString& name) const;
  ObservableBase addressbooksChanged;
  // A book's rule, owner or info changed (a list pull brought its profile).
  ObservableBase profilesChanged;
  Obs<QString> currentName;
  DummyAb* const dummyAb;
  std::optional<QString> personalAbGuid;
  Obs<bool> legacyMode{false};
  Obs<bool> sortTags{false};
  Obs<bool> filterByIntersection{false};
  bool syncAllFromRecent = true;
  bool syncFromRecentLock = false;
  int timerCounter = 0;
  bool cacheLoaded = false;
  bool initialized = false;
  int maxPeerOneAb = 0;
  bool pulling = false;
  Peers* peersModel = nullptr;  // made once, by the constructor

  BaseAb* current() const;
  const QList<Peer>& currentAbPeers() const { return current()->peers.items(); }
  const QStringList& currentAbTags() const { return current()->tags.items(); }
  bool currentAbEmpty() const { return current()->peers.isEmpty() && current()->tags.isEmpty(); }

  Future<void> reset();
  Future<void> loadCache();
  Future<void> pullAb(std::optional<ForcePullAb> force = std::nullopt);
  Future<void> setCurrentName(QString name);
  void trySetCurrentToLast();
  QStringList addressBooksCanWrite() const;
  QString translatedName(const QString& name) const;
  bool isCurrentAbFull() const;
  bool idContainByCurrent(const QString& id) const;
  std::optional<Peer> find(const QString& id) const;
  QString getPeerNote(const QString& id) const;
  QStringList getPeerTags(const QString& id) const;
  QStringList idExistIn(const QString& id) const;
  QList<Peer> allPeers() const;
  QColor getCurrentAbTagColor(const QString& tag) const;
  std::optional<QString> getdefaultSharedPassword() const;
  void unsetSelectedTags() { current()->selectedTags.clear(); }
  Future<void> setShouldAsync(bool v);
  void addPeerUpdateListener(std::function<void()> callback);
  void removePeerUpdateListener();

  Future<bool> addTags(QStringList tags);
  Future<bool> renameTag(QString oldName, QString newName);
  Future<bool> setTagColor(QString tag, QColor color);
  Future<bool> deleteTag(QString tag);
  Future<bool> changeTagForPeers(QStringList ids, QStringList tags);
  Future<bool> changeAlias(QString alias, QString id);
  Future<bool> changeNote(QString id, QString note);
  Future<bool> changeSharedPassword(QString abName, QString id, QString password);
  Future<bool> changePersonalHashPassword(QString id, QString hash);
  Future<std::optional<QString>> addPeersTo(QList<OJson> peerMaps, QString abName);
  Future<std::optional<QString>> addIdToCurrent(QString id, QString alias, QString password, QStringList tags,
                                                QString note);
  Future<bool> deletePeers(QStringList ids);

  // Fires "load_address_book_peers" so the peer list reloads from the current book.
  void refreshTab();
  void saveCache();
  // One 500 ms tick of the sync with recent sessions (the main window's timer calls it).
  void onTimerTick();
  Future<void> syncFromRecent();

 private:
  Future<void> pullAbInner(std::optional<ForcePullAb> force);
  Future<void> pullList();
  Future<void> getPersonalAbGuid();
  Future<void> getAbSettings();
  Future<void> getSharedAbProfiles(QList<AbProfile>* profiles);
  Future<void> syncFromRecentWithoutLock();
  Future<QList<Peer>> getRecentPeers();
  Future<void> pullNonLegacyAfterChange(std::optional<QString> name = std::nullopt);
  void callbackPeerUpdate();
  void deserializeCache(const OJson& cache);
  void addBook(BaseAb* book);
  void removeBook(const QString& name);
  void scheduleTick();
  bool shouldSyncAb() const;

  AccountEnv& env_;
  QList<BaseAb*> books_;
  QList<std::pair<QString, std::function<void()>>> listeners_;
  std::shared_ptr<SessionTimer> timer_;
};

}  // namespace models
}  // namespace kestrune
