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
  // A client of the connection manager now has this connection id.
  void updateConnIdOfKey(const MessageKey& key) { (void)key; }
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

// The peer-tab models; start-up uses those of the window's main session object (the
// service's is server_model.h).
namespace models {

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

}  // namespace models

}  // namespace kestrune
