/*
 * Holds the small pieces of session state that views follow through a changed signal. Core events
 * and peer details are written into public fields, and the signal tells listeners to read them
 * again. Requests towards the core run as coroutines through the parent session's bridge. The
 * parent is held weakly, so it can vanish while a request is waiting.
 */
#include "models/small_models.h"

#include <QDebug>

#include "bridge/kestrune_impl.h"
#include "models/ffi.h"
#include "models/ffi_model.h"
#include "models/peer_info.h"
#include "runtime/task.h"
#include "kestrune/json_depth.h"

namespace kestrune {

using nlohmann::json;

QString connTypeText(ConnType t) {
  switch (t) {
    case ConnType::defaultConn: return "ConnType.defaultConn";
    case ConnType::fileTransfer: return "ConnType.fileTransfer";
    case ConnType::portForward: return "ConnType.portForward";
    case ConnType::rdp: return "ConnType.rdp";
    case ConnType::terminal: return "ConnType.terminal";
    case ConnType::viewCamera: return "ConnType.viewCamera";
  }
  // Reached only by a value outside the enumerators; the result is then a null string.
  return {};
}

QualityMonitorModel::QualityMonitorModel(FFI* parent) : QObject(parent), parent_(parent) {}

Future<void> QualityMonitorModel::checkShowQualityMonitor(const QUuid& sessionId) {
  QPointer<QualityMonitorModel> self(this);
  QPointer<FFI> ffi = parent_;
  // The lambda captures nothing because it is destroyed once this statement ends, while its
  // parameters live on in the coroutine frame.
  return [](QPointer<QualityMonitorModel> self, QPointer<FFI> ffi, QUuid sid) -> Task<void> {
    if (!ffi) co_return;
    auto v = co_await ffi->bridge().sessionGetToggleOption(sid, "show-quality-monitor");
    // The model may have been destroyed during the wait.
    if (!self) co_return;
    const bool show = v.value_or(false);
    if (show != self->show) {
      self->show = show;
      emit self->changed();
    }
  }(self, ffi, sessionId);
}

void QualityMonitorModel::updateQualityStatus(const json& e) {
  try {
    auto take = [&](const char* key, std::optional<QString>& field) {
      auto it = e.find(key);
      // A missing member or an empty string keeps the previous figure; a member that is not a
      // string throws and ends the update without the signal.
      if (it == e.end()) return;
      const std::string& s = it->get_ref<const std::string&>();
      if (!s.empty()) field = QString::fromStdString(s);
    };
    take("speed", data.speed);
    take("delay", data.delay);
    take("target_bitrate", data.targetBitrate);
    take("codec_format", data.codecFormat);
    take("chroma", data.chroma);
    auto it = e.find("fps");
    if (it != e.end()) {
      const std::string& s = it->get_ref<const std::string&>();
      if (!s.empty()) {
        const json fps = parseJson(s);
        if (!fps.is_object()) throw std::runtime_error("fps is not an object");
        auto valueText = [](const json& v) {
          // dump() would put quotes around a string, so strings are taken as they are.
          return v.is_string() ? QString::fromStdString(v.get<std::string>()) : QString::fromStdString(v.dump());
        };
        if (!parent_) {
          data.fps.reset();
        } else {
          const PeerInfo& pi = parent_->ffiModel->pi;
          // At -1 the figures of all displays are joined in index order, with 0 for a gap: three
          // displays and {"0":30,"2":25} give "30 0 25". Otherwise only the current display's
          // entry counts, and without one the old text stays.
          if (pi.currentDisplay == -1) {
            if (!fps.empty()) {
              QStringList parts;
              for (int i = 0; i < pi.displays.size(); ++i) {
                auto v = fps.find(std::to_string(i));
                parts << (v == fps.end() ? QString("0") : valueText(*v));
              }
              data.fps = parts.join(' ');
            }
          } else if (auto v = fps.find(std::to_string(pi.currentDisplay)); v != fps.end()) {
            data.fps = valueText(*v);
          }
        }
      }
    }
    emit changed();
  } catch (const std::exception& ex) {
    qDebug().noquote() << "Failed to update quality status: " + QString::fromUtf8(ex.what());
  }
}

RecordingModel::RecordingModel(FFI* parent) : QObject(parent), parent_(parent) {}

void RecordingModel::updateStatus(bool r) {
  recording = r;
  emit changed();
}

Future<void> RecordingModel::toggle() {
  if (!parent_) return Future<void>::ready();
  QPointer<FFI> ffi = parent_;
  // Fixed before any waiting, so a status arriving meanwhile cannot turn a start into a stop.
  const bool start = !recording;
  return [](QPointer<FFI> ffi, bool start) -> Task<void> {
    if (start) {
      co_await ffi->refreshVideo();
      if (!ffi) co_return;
    }
    co_await ffi->bridge().sessionRecordScreen(ffi->sessionId, start);
  }(ffi, start);
}

void ElevationModel::onPeerInfo(const PeerInfo& pi) {
  canElevate = pi.platform == "Windows" && !pi.sasEnabled;
  // New peer details also end any elevation shown as running.
  running = false;
  emit changed();
}

void ElevationModel::setRunning(bool r) {
  running = r;
  emit changed();
}

}  // namespace kestrune
