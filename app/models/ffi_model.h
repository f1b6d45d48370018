// The session's state of the connection: what the peer reported, its displays, the granted
// permissions, the link, the message boxes with their retries and the wait for the first
// picture; and the dispatcher of the session's events by name.
#pragma once
#include <QDateTime>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QUuid>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "models/peer_info.h"
#include "models/session_ui.h"
#include "runtime/future.h"

namespace kestrune {

class FFI;
class SessionTimer;
class VirtualMouseMode;

using SessionEventHandler = std::function<Future<void>(const nlohmann::json& event)>;

class FfiModel : public QObject {
  Q_OBJECT
 public:
  static constexpr int kOsPasswordDelayMs = 1500;
  static constexpr int kPrivacyBoxDelayMs = 3000;
  static constexpr int kOfflineRetrySeconds = 30;
  static constexpr int kMaxReconnectDelaySeconds = 64;

  explicit FfiModel(FFI* parent);
  ~FfiModel() override;

  CachedPeerData cachedPeerData;
  PeerInfo pi;
  std::optional<QRect> rect;
  // The cached data's own map: the two always agree.
  QMap<QString, bool>& permissions = cachedPeerData.permissions;
  std::optional<bool> secure;
  std::optional<bool> direct;
  bool touchMode = false;
  VirtualMouseMode* virtualMouseMode = nullptr;
  std::shared_ptr<SessionTimer> reconnectTimer;
  int reconnectDelaySeconds = 1;
  std::optional<QDateTime> offlineRetryStart;
  bool viewOnly = false;
  bool showMyCursor = false;
  QUuid sessionId;
  bool waitingForImageDialogShown = true;
  std::shared_ptr<SessionTimer> waitingForImageTimer;
  bool waitingForFirstImage = true;
  bool waitingAfterTextureSwitch = false;
  std::shared_ptr<SessionTimer> screenshotTimer;

  FFI* parent() const { return parent_; }
  // The state another window needs to take over this session, as JSON text.
  QString cachedPeerDataText() const { return cachedPeerData.toString(); }

  // The dispatcher for a session and peer: one decoded event by its "name".
  SessionEventHandler startEventListener(const QUuid& sessionId, const QString& peerId);
  // Makes such a dispatcher the window's receiver of otherwise unhandled global events.
  void updateEventListener(const QUuid& sessionId, const QString& peerId);
  // Dispatches one event through the dispatcher start made (for the session's own peer).
  Future<void> handleEvent(const nlohmann::json& event);
  void setDispatcher(SessionEventHandler d) { dispatcher_ = std::move(d); }

  void clear();
  bool keyboard() const { return permissions.value("keyboard", true); }
  bool isPeerAndroid() const { return pi.platform == "Android"; }
  bool isPeerLinux() const { return pi.platform == "Linux"; }

  void updatePermission(const nlohmann::json& e, const QString& peerId);
  void setPermissions(const QMap<QString, bool>& map);
  void clearPermissions();
  void setConnectionType(const QString& peerId, bool secure, bool direct, const QString& streamType);
  void updateBlockInputState(const nlohmann::json& e, const QString& peerId);
  Future<void> updatePrivacyMode(const QUuid& sessionId, const QString& peerId);
  void updateLastCursorId(const nlohmann::json& e);
  Future<void> handleCursorData(const nlohmann::json& e);
  void handleCursorId(const nlohmann::json& e);
  void handleMultipleWindowsSession(const nlohmann::json& e, const QUuid& sessionId);

  // Peer information and displays.
  Future<void> handlePeerInfo(const nlohmann::json& e, const QString& peerId, bool isCache);
  Future<void> handleSyncPeerInfo(const nlohmann::json& e, const QUuid& sessionId, const QString& peerId);
  void handlePlatformAdditions(const nlohmann::json& e);
  void handleSwitchDisplay(const nlohmann::json& e, const QUuid& sessionId, const QString& peerId);
  void handleFollowCurrentDisplay(const nlohmann::json& e, const QUuid& sessionId, const QString& peerId);
  void handleResolutions(const std::string& text);
  Future<void> handleCachedPeerData(const CachedPeerData& data, const QString& peerId);
  Future<void> updateCurDisplay(const QUuid& sessionId, bool updateCursorPos = false);
  void switchToNewDisplay(int display, const QUuid& sessionId, const QString& peerId, bool updateCursorPos = false);
  void setViewOnly(const QString& peerId, std::optional<bool> viewOnly);
  void setShowMyCursor(bool show);
  Future<void> checkDesktopKeyboardMode();
  Future<void> tryUseAllMyDisplaysForTheRemoteSession(const QString& peerId);
  std::optional<QRect> displaysRectOpt() const;
  std::optional<QRect> globalDisplaysRect() const;
  // The shown displays' rectangle; empty when unknown.
  QRect displaysRect() const { return displaysRectOpt().value_or(QRect()); }
  bool isOriginalResolution() const;
  bool isOriginalResolutionSet() const;
  bool isVirtualDisplayResolution() const;

  // Message boxes.
  void handleMsgBox(const nlohmann::json& e, const QUuid& sessionId);
  Future<void> showMsgBox(const QUuid& sessionId, const MsgBoxEvent& box, bool hasRetry,
                          std::optional<bool> hasCancel = std::nullopt);
  bool shouldAutoRetryOnOffline(const QString& type, const QString& title, const QString& text);
  Future<void> showRelayHintDialog(const QUuid& sessionId, const MsgBoxEvent& box);
  void showPrivacyFailedDialog(const QUuid& sessionId, const MsgBoxEvent& box, bool hasRetry);
  void handleToast(const nlohmann::json& e);
  void cancelMsgBox(const nlohmann::json& e, const QUuid& sessionId);
  void showConnectedWaitingForImage(const QUuid& sessionId, const MsgBoxEvent& box);
  void handleUseTextureRender(const nlohmann::json& e, const QUuid& sessionId);
  void reconnect(const QUuid& sessionId, bool forceRelay);
  void clearWaitingForImage(const QUuid& sessionId);
  QString waitingForImageTag() const;
  void cancelWaitingForImageTimer();

 signals:
  // Every notification of the model.
  void changed();
  void peerInfoChanged();
  void displaysRectChanged();
  void permissionsChanged();

 private:
  Future<void> dispatch(const nlohmann::json& e, const QUuid& sessionId, const QString& peerId);
  void notify();
  SessionUi* ui() const;
  QString tr(const QString& key) const;

  QPointer<FFI> parent_;
  SessionEventHandler dispatcher_;
  QList<std::shared_ptr<SessionTimer>> pendingBoxes_;  // privacy-mode boxes still to show
};

// Dismisses the dialog tagged with the session id followed by "-waiting-for-image".
void clearWaitingForImage(SessionUi* ui, const QUuid& sessionId);

}  // namespace kestrune
