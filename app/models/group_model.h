// What the account server lets the logged-in user reach: accessible users, device groups and
// devices, pulled page by page, cached per access token, with the devices' online states.
#pragma once
#include <QMap>
#include <QObject>
#include <functional>

#include "models/peer_model.h"
#include "runtime/future.h"
#include "runtime/observable.h"

namespace kestrune {

class AccountEnv;

namespace models {

class GroupModel : public QObject {
  Q_OBJECT
 public:
  explicit GroupModel(AccountEnv& env, QObject* parent = nullptr);

  Obs<bool> groupLoading{false};
  Obs<QString> groupLoadError;
  ObsList<DeviceGroupPayload> deviceGroups;
  ObsList<UserPayload> users;
  ObsList<Peer> peers;
  Obs<bool> isSelectedDeviceGroup{false};
  Obs<QString> selectedAccessibleItemName;
  Obs<QString> searchAccessibleItemNameText;
  bool initialized = false;
  bool cacheLoaded = false;
  int lastStatusCode = 200;
  Peers* const peersModel;

  Future<void> pull(bool force = true);
  Future<void> loadCache();
  Future<void> reset();
  void addPeerUpdateListener(std::function<void()> callback) { listeners_[QStringLiteral("AllPeersLoader")] = std::move(callback); }
  void removePeerUpdateListener() { listeners_.remove(QStringLiteral("AllPeersLoader")); }

 private:
  Future<void> pullProper();
  void writeCache();
  void callListeners();
  AccountEnv& env_;
  QMap<QString, std::function<void()>> listeners_;
};

}  // namespace models
}  // namespace kestrune
