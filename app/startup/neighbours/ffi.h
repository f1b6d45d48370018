// The instance-wide session object and the models start-up reads from it. Only what
// start-up needs is here; the session, home, account and plugin code fill in the rest.
#pragma once
#include <QObject>
#include <QString>
#include <QUuid>
#include <memory>

#include "runtime/future.h"
#include "runtime/observable.h"
#include "startup/platform_ffi.h"

namespace kestrune {

class AppInstance;
class FFI;

// The session-event dispatcher and what it knows of the peer.
class FfiModel {
 public:
  explicit FfiModel(FFI& parent) : parent_(parent) {}
  // One session event, selected by its "name".
  Future<void> handleEvent(const GlobalEvent& event);
  // Makes this dispatcher the fall-back receiver of the instance's global events.
  void updateEventListener(const QUuid& sessionId, const QString& peerId);

 private:
  FFI& parent_;
};

class ImageModel {};
class CursorModel {};
class CanvasModel {};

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
  explicit ServerModel(FFI& parent) : parent_(parent) {}
  Obs<bool> isStart{false};
  // Whether the connection-manager window is to stay hidden ("hide_cm").
  bool hideCm = false;
  Future<void> startService();

 private:
  Task<void> runStartService();
  FFI& parent_;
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

class FFI {
 public:
  // Without a session id a new version-4 UUID is made.
  explicit FFI(AppInstance& app, std::optional<QUuid> sessionId = std::nullopt);
  FFI(const FFI&) = delete;
  FFI& operator=(const FFI&) = delete;

  AppInstance& app() { return app_; }
  QUuid sessionId;
  QString id;  // the peer ID; empty for the instance-wide object

  FfiModel ffiModel{*this};
  ImageModel imageModel;
  CursorModel cursorModel;
  CanvasModel canvasModel;
  PeerTabModel peerTabModel;
  ServerModel serverModel{*this};
  AbModel abModel;
  GroupModel groupModel;
  UserModel userModel;

 private:
  AppInstance& app_;
};

// The plugins' user-interface handler of "native_ui" events.
class NativeUiHandler {
 public:
  Future<void> onEvent(const GlobalEvent& event);
};

}  // namespace kestrune
