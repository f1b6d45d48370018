// The local audio input devices and the one in use: for sending sound in general (the
// service option "audio-input") or for voice calls. The empty device name is the default
// device; with loopback support that is the system's own sound, shown as "System Sound".
#pragma once
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>

#include "runtime/future.h"
#include "runtime/task.h"

namespace kestrune {

class KestruneImpl;

struct AudioDevicesInfo {
  QStringList devices;
  QString current;
};

class AudioInput : public QWidget {
  Q_OBJECT
 public:
  using Translate = std::function<QString(const QString&)>;
  // The chooser for the devices, the current one and a setter of a device name.
  using Builder = std::function<QWidget*(const QStringList& devices, const QString& current,
                                         std::function<void(const QString&)> setDevice)>;

  // Waits for the devices; shows nothing while waiting, after a failure or without devices.
  AudioInput(KestruneImpl& bridge, Translate tr, Builder builder, bool isCm, bool isVoiceCall,
             QWidget* parent = nullptr);

  static Task<AudioDevicesInfo> getDevicesInfo(KestruneImpl& bridge, Translate tr, bool isCm, bool isVoiceCall);
  static Task<QString> getValue(KestruneImpl& bridge, Translate tr, bool isCm, bool isVoiceCall);
  static QString getDefault(KestruneImpl& bridge, const Translate& tr);
  static Future<QString> getAudioInput(KestruneImpl& bridge, bool isCm, bool isVoiceCall);
  static Future<void> setDevice(KestruneImpl& bridge, const Translate& tr, const QString& device, bool isCm,
                                bool isVoiceCall);
};

}  // namespace kestrune
