#include "common/audio_input.h"

#include "bridge/kestrune_impl.h"
#include "common/translate.h"
#include "instance/app_instance.h"
#include "instance/platform_ffi.h"
#include "runtime/task.h"

namespace kestrune {

Future<AudioInputChoices> audioInputChoices(AppInstance& app) {
  return [](AppInstance* a) -> Task<AudioInputChoices> {
    KestruneImpl& b = a->platformFFI().bind();
    AudioInputChoices c;
    c.devices = co_await b.mainGetSoundInputs();
    if (b.mainAudioSupportLoopback()) {
      c.defaultName = translate(*a, QStringLiteral("System Sound"));
      c.devices.prepend(c.defaultName);
    }
    const QString stored = co_await b.mainGetOption(QStringLiteral("audio-input"));
    c.current = stored.isEmpty() ? c.defaultName : stored;
    co_return c;
  }(&app);
}

Future<void> storeAudioInput(AppInstance& app, const AudioInputChoices& choices, const QString& name) {
  return app.platformFFI().bind().mainSetOption(QStringLiteral("audio-input"),
                                                 name == choices.defaultName ? QString() : name);
}

}  // namespace kestrune
