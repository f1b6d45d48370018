// The session's knowledge of its peer, fed by the session events: peer facts, displays,
// permissions, the connection type and the wait for the first picture.
#pragma once
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <nlohmann/json.hpp>

#include "models/peer_info.h"
#include "runtime/future.h"

namespace kestrune {

class FFI;

class FfiModel : public QObject {
  Q_OBJECT
 public:
  static constexpr int kOsPasswordDelayMs = 1500;

  explicit FfiModel(FFI* parent);

  PeerInfo pi;
  QMap<QString, bool> permissions;
  bool secure = false;
  bool direct = false;
  QString streamType;

  bool waitingForFirstImage = false;
  bool waitingForImageDialogShown = false;
  bool waitingAfterTextureSwitch = false;
  QTimer* waitingForImageTimer = nullptr;

  // The last "peer_info" (without "resolutions"), kept for a window taking over.
  nlohmann::ordered_json lastPeerInfo = nlohmann::ordered_json::object();
  // The state another window needs to take over this session, as JSON text.
  QString cachedPeerDataText() const;
  // Applies the state a previous window handed over (true when the text decoded).
  bool handleCachedPeerData(const QString& text);

  // The session-event dispatcher: one decoded event by its "name".
  Future<void> handleEvent(const nlohmann::json& event);

  // The rectangle the shown displays cover (all of them for -1); empty when unknown.
  QRect displaysRect() const;
  QString waitingForImageTag() const;
  void cancelWaitingForImageTimer();
  void clear();

 signals:
  void peerInfoChanged();
  void displaysRectChanged();
  void permissionsChanged();

 private:
  void handlePeerInfo(const nlohmann::json& e);
  void handleMsgBox(const nlohmann::json& e);
  void handleSwitchDisplay(const nlohmann::json& e);
  void showConnectedWaitingForImage(bool fromTextureSwitch);
  void setRectFrom(QRect before);

  QPointer<FFI> parent_;
};

}  // namespace kestrune
