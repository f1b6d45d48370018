/*
 * Asks the bound core, and the app for the custom-client flag, how this build is restricted;
 * unbound, or from the first question that throws, the remaining flags stay false.
 */
#include "home/build_kind.h"

#include "bridge/kestrune_impl.h"
#include "instance/app_instance.h"
#include "instance/platform_ffi.h"

namespace kestrune {

BuildKind BuildKind::of(AppInstance& app) {
  BuildKind k;
  if (!app.platformFFI().isBound()) return k;
  try {
    KestruneImpl& b = app.platformFFI().bind();
    k.incomingOnly = b.isIncomingOnly();
    k.outgoingOnly = b.isOutgoingOnly();
    k.disableSettings = b.isDisableSettings();
    k.customClient = app.isCustomClient();
  } catch (const std::exception&) {
    // A core that cannot say: the standard build.
  }
  return k;
}

}  // namespace kestrune
