// One address book as the user interface holds it: its peers, tags and tag colours, the
// tags selected for filtering and the state of its last pull. `Ab` is a book of a server
// with the per-book API (one request per change), `LegacyAb` the whole book of an older
// server (changed locally, then pushed whole), `DummyAb` the empty placeholder.
#pragma once
#include <QColor>
#include <QObject>
#include <QStringList>
#include <functional>
#include <optional>

#include "models/http_service.h"
#include "models/peer_model.h"
#include "runtime/future.h"
#include "runtime/observable.h"

namespace kestrune {

class AccountEnv;

namespace models {

inline constexpr const char* kPersonalAbName = "My address book";
inline constexpr const char* kLegacyAbName = "Legacy address book";
inline constexpr const char* kDummyAbName = "dummpy";

struct AbProfile {
  QString guid, name, owner;
  OJson info;  // null when absent
  int rule = 0;  // 1 read-only, 2 read/write, 3 full control
  // Throws on a wrongly typed member.
  static AbProfile fromJson(const OJson& j);
};

struct AbTag {
  QString name;
  quint32 color = 0;
};

class BaseAb : public QObject {
  Q_OBJECT
 public:
  enum class Kind { ab, legacy, dummy };
  BaseAb(AccountEnv& env, Kind kind, QObject* parent = nullptr);

  ObsList<Peer> peers;
  ObsList<QString> tags;
  ObsMap<QString, quint32> tagColors;
  ObsList<QString> selectedTags;
  Obs<QString> pullError;
  Obs<QString> pushError;
  Obs<bool> abLoading{false};
  bool pulling = false;
  bool initialized = false;
  const Kind kind;

  virtual QString name() const = 0;
  bool isPersonal() const;
  // The guarded pull: one at a time; a quiet one shows neither loading nor errors.
  Future<void> pullAb(bool quiet = false);
  bool tagContainBy(const QString& tag) const { return tags.items().contains(tag); }
  void removeNonExistentTags(OJson& peerMap) const;
  virtual bool isFull() const { return false; }
  // The current book of a shared per-book API book with this rule may be written.
  virtual bool canWrite() const { return true; }

  virtual Future<bool> pullAbImpl(bool quiet) = 0;
  // An error text, or none.
  virtual Future<std::optional<QString>> addPeers(QList<OJson> peerMaps) = 0;
  virtual Future<bool> changeTagForPeers(QStringList ids, QStringList tags) = 0;
  virtual Future<bool> changeAlias(QString alias, QString id) = 0;
  virtual Future<bool> changeNote(QString id, QString note) = 0;
  virtual Future<bool> changePersonalHashPassword(QString id, QString hash) = 0;
  virtual Future<bool> changeSharedPassword(QString id, QString password) = 0;
  virtual Future<bool> deletePeers(QStringList ids) = 0;
  virtual Future<bool> addTags(QStringList tags) = 0;
  virtual Future<bool> renameTag(QString oldName, QString newName) = 0;
  virtual Future<bool> setTagColor(QString tag, QColor color) = 0;
  virtual Future<bool> deleteTag(QString tag) = 0;
  virtual Future<void> syncFromRecent(QList<Peer> recent) = 0;

 protected:
  // The colour a new tag gets: avoids the colours in use.
  quint32 newTagColor(const QString& tag) const;
  // "pull_ab_failed_tip: <failure>" unless quiet; a 401 then ends the login.
  void pullFailed(const QString& failure, int status, bool quiet);
  AccountEnv& env_;
};

class Ab : public BaseAb {
  Q_OBJECT
 public:
  Ab(AccountEnv& env, AbProfile profile, bool personal, QObject* parent = nullptr);
  const AbProfile& profile() const { return profile_; }
  // A list pull's profile; `profileChanged` when its rule, owner or info differ.
  void setSharedProfile(AbProfile p);
  ObservableBase profileChanged;
  bool personal() const { return personal_; }
  QString name() const override;
  bool isFull() const override;
  bool canWrite() const override { return personal_ || profile_.rule == 2 || profile_.rule == 3; }

  Future<bool> pullAbImpl(bool quiet) override;
  Future<std::optional<QString>> addPeers(QList<OJson> peerMaps) override;
  Future<bool> changeTagForPeers(QStringList ids, QStringList tags) override;
  Future<bool> changeAlias(QString alias, QString id) override;
  Future<bool> changeNote(QString id, QString note) override;
  Future<bool> changePersonalHashPassword(QString id, QString hash) override;
  Future<bool> changeSharedPassword(QString id, QString password) override;
  Future<bool> deletePeers(QStringList ids) override;
  Future<bool> addTags(QStringList tags) override;
  Future<bool> renameTag(QString oldName, QString newName) override;
  Future<bool> setTagColor(QString tag, QColor color) override;
  Future<bool> deleteTag(QString tag) override;
  Future<void> syncFromRecent(QList<Peer> recent) override;

 private:
  // One action request: the failure text ("" for success); throws when nothing came back.
  Future<QString> action(HttpMethod method, QString path, OJson body);
  // Each request (path, body) in order until one fails (red toast, false); an exception is
  // logged after the prefix and gives false.
  Future<bool> actions(const char* logPrefix, HttpMethod method, QList<std::pair<QString, OJson>> requests);
  AbProfile profile_;
  bool personal_;
};

class LegacyAb : public BaseAb {
  Q_OBJECT
 public:
  explicit LegacyAb(AccountEnv& env, QObject* parent = nullptr);
  QString name() const override { return QString::fromLatin1(kLegacyAbName); }
  // The server's book was read (a book, or "null" for an empty one): pushes may follow.
  bool serverRead() const { return serverRead_; }

  Future<bool> pullAbImpl(bool quiet) override;
  Future<bool> pushAb(bool toastIfFail = true, bool toastIfSucc = true);
  Future<std::optional<QString>> addPeers(QList<OJson> peerMaps) override;
  Future<bool> changeTagForPeers(QStringList ids, QStringList tags) override;
  Future<bool> changeAlias(QString alias, QString id) override;
  Future<bool> changeNote(QString id, QString note) override;
  Future<bool> changePersonalHashPassword(QString id, QString hash) override;
  Future<bool> changeSharedPassword(QString id, QString password) override;
  Future<bool> deletePeers(QStringList ids) override;
  Future<bool> addTags(QStringList tags) override;
  Future<bool> renameTag(QString oldName, QString newName) override;
  Future<bool> setTagColor(QString tag, QColor color) override;
  Future<bool> deleteTag(QString tag) override;
  Future<void> syncFromRecent(QList<Peer> recent) override;

  // The whole-book object.
  OJson serialize();
  void deserialize(const OJson& book);

 private:
  // Before the first change: the server's book must have been read, or a change would
  // replace it with the local one. False (with `pushError`) when it cannot be read.
  Future<bool> ensureRead();
  // Reads the server's book first when it was never read; `change` gives a result to stop
  // with, or none to push.
  Future<bool> changeThenPush(std::function<std::optional<bool>(LegacyAb&)> change, bool toasts = true);
  void fillTagColors();
  bool serverRead_ = false;
};

class DummyAb : public BaseAb {
  Q_OBJECT
 public:
  explicit DummyAb(AccountEnv& env, QObject* parent = nullptr) : BaseAb(env, Kind::dummy, parent) {}
  QString name() const override { return QString::fromLatin1(kDummyAbName); }
  bool canWrite() const override { return false; }
  Future<bool> pullAbImpl(bool) override { return Future<bool>::ready(false); }
  Future<std::optional<QString>> addPeers(QList<OJson>) override {
    return Future<std::optional<QString>>::ready(QString::fromLatin1(kDummyAbName));
  }
  Future<bool> changeTagForPeers(QStringList, QStringList) override { return Future<bool>::ready(false); }
  Future<bool> changeAlias(QString, QString) override { return Future<bool>::ready(false); }
  Future<bool> changeNote(QString, QString) override { return Future<bool>::ready(false); }
  Future<bool> changePersonalHashPassword(QString, QString) override { return Future<bool>::ready(false); }
  Future<bool> changeSharedPassword(QString, QString) override { return Future<bool>::ready(false); }
  Future<bool> deletePeers(QStringList) override { return Future<bool>::ready(false); }
  Future<bool> addTags(QStringList) override { return Future<bool>::ready(false); }
  Future<bool> renameTag(QString, QString) override { return Future<bool>::ready(false); }
  Future<bool> setTagColor(QString, QColor) override { return Future<bool>::ready(false); }
  Future<bool> deleteTag(QString) override { return Future<bool>::ready(false); }
  Future<void> syncFromRecent(QList<Peer>) override { return Future<void>::ready(); }
};

}  // namespace models
}  // namespace kestrune
