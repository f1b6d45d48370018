// The toolbar's view of a running session: reads the session's models, writes through the
// bridge. What the window owns (fullscreen, closing the tab, dialogs, chat) comes as hooks.
#pragma once
#include <QObject>
#include <functional>

#include "models/ffi.h"
#include "session/toolbar/toolbar_session.h"

namespace kestrune::toolbar {

struct FfiToolbarHooks {
  std::function<bool()> fullscreen;
  std::function<void(bool)> setFullscreen;
  std::function<void()> closeConnection;
  // Dialogs and flows of the window by command name (OS password, note, restart, elevation,
  // switch sides, new connections with the token); none: the command is dropped.
  std::function<void(const QString&)> dialog;
  // Sends the input model's last pointer position to the peer.
  std::function<void(QPoint)> refreshMousePos;
  std::function<int()> voiceCallStatus;
  // A new connection of that kind ("file_transfer", "view_camera", "terminal",
  // "tcp_tunneling") to the same peer, with the running session's token (may be none).
  std::function<void(const QString& kind, const std::optional<QString>& token)> connectWithToken;
};

class FfiToolbarSession : public QObject, public ToolbarSession {
  Q_OBJECT
 public:
  FfiToolbarSession(FFI& ffi, FfiToolbarHooks hooks = {}, QObject* parent = nullptr);

  QString peerId() const override { return ffi_.id; }
  ConnType connType() const override { return ffi_.connType; }
  const PeerInfo& peerInfo() const override;
  QMap<QString, bool> permissions() const override;
  bool viewOnly() const override;
  std::optional<QRect> globalDisplaysRect() const override;
  bool blockInput() const override { return blocked_; }
  void setBlockInput(bool b) override;
  bool canElevate() const override;
  bool portableRunning() const override;
  bool screenshotPending() const override;
  bool screenshotSupported() const override;
  int sessionsCount() const override;

  Future<std::optional<bool>> getToggleOption(const QString& key) override;
  void toggleOption(const QString& key) override;
  Future<std::optional<QString>> getOption(const QString& key) override;
  void setPeerOption(const QString& key, const QString& value) override;
  QString localUiOption(const QString& key) override;
  void setLocalUiOption(const QString& key, const QString& value) override;
  QString localOption(const QString& key) override;
  void setLocalOption(const QString& key, const QString& value) override;
  QString userDefaultOption(const QString& key) override;
  Future<std::optional<QString>> uiOption(const QString& key) override;
  void setUiOption(const QString& key, const QString& value) override;
  Future<std::optional<QString>> viewStyle() override;
  void setViewStyle(const QString& style) override;
  Future<void> updateViewStyle() override;
  QString displaysAsIndividualWindows() override;
  void setDisplaysAsIndividualWindows(const QString& value) override;

  // The OS password dialog opened by the edit button closed.
  void osPasswordDialogClosed() { editOsPassword_ = false; }
  bool editOsPassword() const { return editOsPassword_; }

  void setLastMousePos(QPoint pos) override { lastMousePos_ = pos; }
  QPoint lastMousePos() const { return lastMousePos_; }
  void refreshMousePos() override;
  void switchDisplay(const QList<int>& displays, bool updateCursorPos) override;
  void openMonitorInNewTabOrWindow(int display) override;
  void command(const QString& name) override;
  bool recording() const override;
  void toggleRecording() override;
  int voiceCallStatus() const override;
  Future<bool> connEndAuditCloseCanceled() override;
  void closeConnection() override;
  bool fullscreen() const override;
  void setFullscreen(bool on) override;

 signals:
  // The session's state the row shows changed (peer information, permissions, recording).
  void changed();

 private:
  FFI& ffi_;
  FfiToolbarHooks hooks_;
  QPoint lastMousePos_;
  bool blocked_ = false;
  bool editOsPassword_ = false;
};

}  // namespace kestrune::toolbar

namespace kestrune::toolbar {

class RemoteToolbar;
class ToolbarState;
struct ToolbarHooks;

// Places the session's toolbar over a page: full width at the top, rebuilt as the session's
// state changes; the toolbar owns its session view.
RemoteToolbar* attachRemoteToolbar(QWidget* page, FFI& ffi, ToolbarState* state, FfiToolbarHooks sessionHooks,
                                   ToolbarHooks toolbarHooks);

}  // namespace kestrune::toolbar
