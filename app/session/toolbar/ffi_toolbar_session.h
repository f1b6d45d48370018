// The toolbar's view of a running session: reads the session's models, writes through the
// bridge. What the window owns (fullscreen, closing the tab, dialogs, chat) comes as hooks.
#pragma once
#include <QObject>
#include <functional>

#include "common/env.h"
#include "common/dialog_manager.h"
#include "models/ffi.h"
#include "session/toolbar/toolbar_session.h"

namespace kestrune {
class InSessionDialogs;
}

namespace kestrune::toolbar {

struct FfiToolbarHooks {
  // The instance's translation; none: the core's translation for the system's language.
  TranslateFn translate;
  std::function<bool()> fullscreen;
  std::function<void(bool)> setFullscreen;
  std::function<void()> closeConnection;
  // The session's dialog manager, where the control actions' dialogs show (elevation, OS
  // password and account, restart, switch sides, note).
  std::function<OverlayDialogManager*()> dialogManager;
  // The dialogs above the session code that those actions open (none: the named dialog hook).
  std::function<InSessionDialogs*()> inSessionDialogs;
  // The account login the note needs first; true after a successful login.
  std::function<Future<std::optional<bool>>()> loginDialog;
  // Named dialogs without a dialog manager, and commands the session does not know.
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
  QString translate(const QString& key) const override;
  ConnType connType() const override { return ffi_.connType; }
  const PeerInfo& peerInfo() const override;
  QMap<QString, bool> permissions() const override;
  bool viewOnly() const override;
  std::optional<QRect> globalDisplaysRect() const override;
  // Privacy mode and blocked input as the window's per-peer states hold them.
  bool privacyModeOn() const override;
  bool blockInput() const override;
  void setBlockInput(bool b) override;
  bool canElevate() const override;
  bool portableRunning() const override;
  bool screenshotPending() const override;
  bool screenshotSupported() const override;
  int sessionsCount() const override;
  int versionCmp(const QString& a, const QString& b) const override;
  bool disableAccount() const override;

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
  QStringList audioInputs() const override { return audioInputs_; }
  QString audioInput() const override { return audioInput_; }
  void setAudioInput(const QString& device) override;
  // Reads the input devices and the call's device from the core (done when a call connects).
  Future<void> loadAudioInputs();
  Future<bool> connEndAuditCloseCanceled() override;
  void closeConnection() override;
  bool fullscreen() const override;
  void setFullscreen(bool on) override;

 signals:
  // The session's state the row shows changed (peer information, permissions, recording).
  void changed();

 private:
  void note();
  void showDialog(const QString& name);
  // Follows the per-peer states once they exist (a page makes them as it opens).
  void watchPeerStates() const;
  FFI& ffi_;
  FfiToolbarHooks hooks_;
  QStringList audioInputs_;
  QString audioInput_;
  mutable QPointer<Obs<QString>> privacyState_;
  mutable QPointer<Obs<bool>> blockState_;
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
// The same, with toolbar hooks made for the toolbar's own session view (the menus that
// read the session, such as the display and keyboard menus, take it).
RemoteToolbar* attachRemoteToolbarFor(QWidget* page, FFI& ffi, ToolbarState* state, FfiToolbarHooks sessionHooks,
                                      std::function<ToolbarHooks(FfiToolbarSession& session)> makeToolbarHooks);

}  // namespace kestrune::toolbar
