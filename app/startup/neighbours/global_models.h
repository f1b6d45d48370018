// The instance-wide models start-up drives beside the instance's session object: service
// state, address-book and group caches, the signed-in user, the peer tabs' Shift state and
// the plugins' user-interface handler. Only what start-up needs is here; the home,
// account and plugin code fill in the rest.
#pragma once
#include <QObject>
#include <QString>

#include "runtime/future.h"
#include "runtime/observable.h"
#include "runtime/task.h"
#include "startup/platform_ffi.h"

namespace kestrune {

class AppInstance;
class FFI;

class PeerTabModel : public QObject {
  Q_OBJECT
 public:
  bool isShiftDown() const { return shiftDown_; }
  bool multiSelectionMode = false;
  // Tells listeners only in multi-selection mode, and only on a change.
  void setShiftDown(bool down);
 signals:
  void changed();

 private:
  bool shiftDown_ = false;
};

// The connection-manager and service state of the instance.
class ServerModel {
 public:
  explicit ServerModel(AppInstance& app) : app_(app) {}
  Obs<bool> isStart{false};
  // Whether the connection-manager window is to stay hidden ("hide_cm").
  bool hideCm = false;
  // Marks the service running, takes the unrouted global events and starts the service.
  Future<void> startService();

 private:
  Task<void> runStartService();
  AppInstance& app_;
};

class AbModel {
 public:
  Future<void> loadCache() { return Future<void>::ready(); }
};

class GroupModel {
 public:
  Future<void> loadCache() { return Future<void>::ready(); }
};

class UserModel {
 public:
  Obs<QString> userName;
  Obs<QString> networkError;
  bool isLogin() const { return !userName.get().isEmpty(); }
  Future<void> refreshCurrentUser() { return Future<void>::ready(); }
};

// The plugins' user-interface handler of "native_ui" events.
class NativeUiHandler {
 public:
  Future<void> onEvent(const GlobalEvent& event);
};

struct GlobalModels {
  explicit GlobalModels(AppInstance& app) : serverModel(app) {}
  ServerModel serverModel;
  AbModel abModel;
  GroupModel groupModel;
  UserModel userModel;
  PeerTabModel peerTabModel;
  NativeUiHandler nativeUiHandler;
};

// Makes the session object's event dispatcher the fall-back receiver of the instance's
// global events (the last one installed wins).
void updateEventListener(AppInstance& app, FFI& ffi);

}  // namespace kestrune
