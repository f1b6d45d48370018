// The chat, server, account and peer-list models a session object owns.
// Only what the session models use of them is here (the file-transfer and terminal models
// have their own files); their own windows fill in the rest.
#pragma once
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <nlohmann/json.hpp>
#include <optional>

#include "models/file_jobs.h"
#include "models/file_model.h"
#include "models/peer_tab_model.h"
#include "runtime/future.h"
#include "runtime/observable.h"

namespace kestrune {

class FFI;

struct MessageKey {
  QString peerId;
  int connId = 0;
  bool operator==(const MessageKey&) const = default;
};

enum class VoiceCallStatus { notStarted, waitingForResponse, connected, incoming };

class ChatModel : public QObject {
  Q_OBJECT
 public:
  static constexpr int clientModeID = -1;
  explicit ChatModel(FFI* parent);
  struct Message {
    int connId;
    QString text;
  };
  QList<Message> messages;
  std::optional<MessageKey> currentKey;
  bool overlayShown = false;
  Obs<VoiceCallStatus> voiceCallStatus{VoiceCallStatus::notStarted};

  void resetClientMode();
  void close() { overlayShown = false; }
  void receive(int connId, const QString& text);
  void changeCurrentKey(const MessageKey& key) { currentKey = key; }
  void onVoiceCallWaiting() { voiceCallStatus.set(VoiceCallStatus::waitingForResponse); }
  void onVoiceCallStarted() { voiceCallStatus.set(VoiceCallStatus::connected); }
  void onVoiceCallClosed(const QString&) { voiceCallStatus.set(VoiceCallStatus::notStarted); }
  void onVoiceCallIncoming() { voiceCallStatus.set(VoiceCallStatus::incoming); }

 private:
  QPointer<FFI> parent_;
};

class CmFileModel {
 public:
  QList<nlohmann::json> log;
  void onFileTransferLog(const nlohmann::json& e) { log.append(e); }
};

// The service and peer-tab models; start-up uses those of the window's main session object.
namespace models {

// The connection-manager side of the process-wide session object.
class ServerModel : public QObject {
  Q_OBJECT
 public:
  explicit ServerModel(FFI* parent);
  Obs<bool> isStart{false};
  // Whether the connection-manager window is to stay hidden ("hide_cm").
  bool hideCm = false;
  bool showElevation = false;
  QList<nlohmann::json> connections;
  std::optional<nlohmann::json> lastVoiceCallState;

  Future<void> startService();
  void addConnection(const nlohmann::json& e) { connections.append(e); }
  void onClientRemove(const nlohmann::json& e);
  void setShowElevation(bool show) { showElevation = show; }
  void updateVoiceCallState(const nlohmann::json& e) { lastVoiceCallState = e; }

 private:
  QPointer<FFI> parent_;
};


}  // namespace models

}  // namespace kestrune
