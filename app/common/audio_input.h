// The audio-input chooser's data: the device names (with "System Sound" first where the
// system can record its own sound), the device in use, and storing a choice.
#pragma once
#include <QString>
#include <QStringList>

#include "runtime/future.h"

namespace kestrune {

class AppInstance;

struct AudioInputChoices {
  QStringList devices;
  QString current;      // the stored device, or the default one
  QString defaultName;  // "System Sound" (translated) with loopback, else empty
};

// Asks the core for the devices and the service option "audio-input".
Future<AudioInputChoices> audioInputChoices(AppInstance& app);
// Stores the chosen name as "audio-input"; the default device as the empty text.
Future<void> storeAudioInput(AppInstance& app, const AudioInputChoices& choices, const QString& name);

}  // namespace kestrune
