// What the remote toolbar needs of its session, in one small interface: the session object
// satisfies it (FfiToolbarSession), tests give a recording fake.
#pragma once
#include <QList>
#include <QMap>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <optional>

#include "models/peer_info.h"
#include "models/small_models.h"
#include "runtime/future.h"

namespace kestrune::toolbar {

class ToolbarSession {
 public:
  virtual ~ToolbarSession() = default;

  virtual QString peerId() const = 0;
  // The user-visible text of a key (the core's translation; the key itself without one).
  virtual QString translate(const QString& key) const { return key; }
  virtual ConnType connType() const = 0;
  virtual const PeerInfo& peerInfo() const = 0;
  virtual QMap<QString, bool> permissions() const = 0;
  virtual bool viewOnly() const { return false; }
  virtual std::optional<QRect> globalDisplaysRect() const { return boundingRect(peerInfo().displays, true); }
  virtual int currentDisplay() const { return peerInfo().currentDisplay; }
  virtual bool privacyModeOn() const { return false; }
  virtual bool blockInput() const { return false; }
  virtual void setBlockInput(bool) {}
  virtual bool canElevate() const { return false; }
  virtual bool portableRunning() const { return false; }
  virtual bool screenshotPending() const { return false; }
  virtual bool screenshotSupported() const { return true; }
  virtual bool disableAccount() const { return false; }
  // Sessions of this kind to this peer that are open (the core's count).
  virtual int sessionsCount() const { return 1; }
  // <0, 0, >0 like a comparison of the two versions, as the core compares them.
  virtual int versionCmp(const QString& a, const QString& b) const = 0;

  // Option stores.
  virtual Future<std::optional<bool>> getToggleOption(const QString& key) = 0;
  virtual void toggleOption(const QString& key) = 0;
  virtual Future<std::optional<QString>> getOption(const QString& key) = 0;
  virtual void setPeerOption(const QString& key, const QString& value) = 0;
  virtual QString localUiOption(const QString& key) = 0;
  virtual void setLocalUiOption(const QString& key, const QString& value) = 0;
  virtual QString localOption(const QString& key) = 0;
  virtual void setLocalOption(const QString& key, const QString& value) = 0;
  virtual QString userDefaultOption(const QString& key) = 0;
  virtual Future<std::optional<QString>> uiOption(const QString& key) = 0;
  virtual void setUiOption(const QString& key, const QString& value) = 0;
  virtual Future<std::optional<QString>> viewStyle() = 0;
  virtual void setViewStyle(const QString& style) = 0;
  virtual Future<void> updateViewStyle() { return Future<void>::ready(); }
  virtual QString displaysAsIndividualWindows() = 0;
  virtual void setDisplaysAsIndividualWindows(const QString& value) = 0;

  // Pointer: the last local position over a menu, and the move that sends it to the peer.
  virtual void setLastMousePos(QPoint pos) = 0;
  virtual void refreshMousePos() = 0;

  // Displays: this tab shows `displays` (one index, or all), or the main window opens one.
  virtual void switchDisplay(const QList<int>& displays, bool updateCursorPos) = 0;
  virtual void openMonitorInNewTabOrWindow(int display) = 0;

  // Commands sent to the session by name ("ctrl_alt_del", "lock_screen", "refresh",
  // "screenshot", "request_voice_call", "close_voice_call", "input_string:<text>", ...).
  virtual void command(const QString& name) = 0;

  virtual bool recording() const { return false; }
  virtual void toggleRecording() = 0;
  virtual int voiceCallStatus() const { return 0; }  // VoiceCallStatus
  // The voice call's input devices and the one in use; choosing one makes it the call's.
  virtual QStringList audioInputs() const { return {}; }
  virtual QString audioInput() const { return {}; }
  virtual void setAudioInput(const QString& device) { (void)device; }
  // True when the user cancelled the closing in the end-of-connection note.
  virtual Future<bool> connEndAuditCloseCanceled() { return Future<bool>::ready(false); }
  virtual void closeConnection() = 0;

  virtual bool fullscreen() const = 0;
  virtual void setFullscreen(bool on) = 0;
};

enum class VoiceCallStatus { notStarted = 0, waitingForResponse = 1, connected = 2, incoming = 3 };

}  // namespace kestrune::toolbar
