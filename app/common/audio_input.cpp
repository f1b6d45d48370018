/*
 * Reads the sound inputs and the chosen one through the bridge and passes them to a
 * caller-supplied builder that makes the chooser widget. An empty stored name stands for the
 * default: getValue turns it into the default's label on reading, and setDevice turns that label
 * back into an empty name on writing. Both rely on getDefault, so the translator must give the
 * same text each time.
 */
#include "common/audio_input.h"

#include <QDebug>
#include <QPointer>
#include <QVBoxLayout>

#include "bridge/kestrune_impl.h"

namespace kestrune {

namespace {

QString systemSound(const AudioInput::Translate& tr) {
  const QString key = QStringLiteral("System Sound");
  return tr ? tr(key) : key;
}

// A bridge that throws counts as having no loopback, so the list and the default then go without
// the system sound.
bool loopback(KestruneImpl& bridge) {
  try {
    return bridge.mainAudioSupportLoopback();
  } catch (const std::exception& e) {
    qDebug().noquote() << "Failed to ask for loopback capture: " << e.what();
    return false;
  }
}

}  // namespace

QString AudioInput::getDefault(KestruneImpl& bridge, const Translate& tr) {
  return loopback(bridge) ? systemSound(tr) : QString();
}

Future<QString> AudioInput::getAudioInput(KestruneImpl& bridge, bool isCm, bool isVoiceCall) {
  if (isVoiceCall) return bridge.getVoiceCallInputDevice(isCm);
  return bridge.mainGetOption(QStringLiteral("audio-input"));
}

// The translator is a copy because it is used after the co_await, when the caller's own may be
// gone; the bridge is a reference and must outlive the wait.
Task<QString> AudioInput::getValue(KestruneImpl& bridge, Translate tr, bool isCm, bool isVoiceCall) {
  const QString stored = co_await getAudioInput(bridge, isCm, isVoiceCall);
  co_return stored.isEmpty() ? getDefault(bridge, tr) : stored;
}

Task<AudioDevicesInfo> AudioInput::getDevicesInfo(KestruneImpl& bridge, Translate tr, bool isCm, bool isVoiceCall) {
  AudioDevicesInfo info;
  info.devices = co_await bridge.mainGetSoundInputs();
  if (loopback(bridge)) info.devices.prepend(systemSound(tr));
  info.current = co_await getValue(bridge, tr, isCm, isVoiceCall);
  co_return info;
}

Future<void> AudioInput::setDevice(KestruneImpl& bridge, const Translate& tr, const QString& device, bool isCm,
                                   bool isVoiceCall) {
  // With loopback, picking "System Sound" stores an empty name; any other device is stored under
  // its own name.
  const QString stored = device == getDefault(bridge, tr) ? QString() : device;
  if (isVoiceCall) return bridge.setVoiceCallInputDevice(isCm, stored);
  return bridge.mainSetOption(QStringLiteral("audio-input"), stored);
}

AudioInput::AudioInput(KestruneImpl& bridge, Translate tr, Builder builder, bool isCm, bool isVoiceCall,
                       QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("audioInput"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  hide();
  QPointer<AudioInput> self(this);
  // The chooser's setter keeps this raw pointer, so the bridge must outlive the chooser.
  KestruneImpl* b = &bridge;
  getDevicesInfo(bridge, tr, isCm, isVoiceCall).future().then(this, [self, b, tr, builder, isCm, isVoiceCall](
                                                                         const Future<AudioDevicesInfo>& f) {
    if (!f.hasValue()) {
      qDebug().noquote() << "Failed to read the audio inputs: " << QString::fromStdString(f.errorText());
      return;
    }
    const AudioDevicesInfo& info = f.get();
    if (info.devices.isEmpty() || !builder) return;
    QWidget* chooser = builder(info.devices, info.current, [b, tr, isCm, isVoiceCall](const QString& device) {
      (void)setDevice(*b, tr, device, isCm, isVoiceCall);
    });
    if (!chooser) return;
    self->layout()->addWidget(chooser);
    self->show();
  });
}

}  // namespace kestrune
