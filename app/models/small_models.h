// The small per-session models: quality figures, recording, elevation, the kind of
// connection and the virtual-mouse holder.
#pragma once
#include <QObject>
#include <QPointer>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

#include "runtime/future.h"

namespace kestrune {

class FFI;
struct PeerInfo;

// The kind of connection; the numbers are the ones the core counts sessions by.
enum class ConnType { defaultConn = 0, fileTransfer = 1, portForward = 2, rdp = 3, terminal = 4, viewCamera = 5 };
QString connTypeText(ConnType t);  // "ConnType.defaultConn", ...

struct QualityMonitorData {
  std::optional<QString> speed, fps, delay, targetBitrate, codecFormat, chroma;
};

class QualityMonitorModel : public QObject {
  Q_OBJECT
 public:
  explicit QualityMonitorModel(FFI* parent);
  bool show = false;
  QualityMonitorData data;
  Future<void> checkShowQualityMonitor(const QUuid& sessionId);
  // Never fails outward: figures set before a bad member stay.
  void updateQualityStatus(const nlohmann::json& e);
 signals:
  void changed();

 private:
  QPointer<FFI> parent_;
};

class RecordingModel : public QObject {
  Q_OBJECT
 public:
  explicit RecordingModel(FFI* parent);
  bool recording = false;
  void updateStatus(bool recording);
  // Asks the core to start or stop; `recording` follows the core's "record_status".
  Future<void> toggle();
 signals:
  void changed();

 private:
  QPointer<FFI> parent_;
};

class ElevationModel : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  bool running = false;
  bool canElevate = false;
  void onPeerInfo(const PeerInfo& pi);
  void setRunning(bool r);
 signals:
  void changed();
};

// Made by every FfiModel; nothing here reads or changes it.
class VirtualMouseMode : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  bool showVirtualMouse = false;
  double virtualMouseScale = 1.0;
  bool showVirtualJoystick = false;
};

}  // namespace kestrune
