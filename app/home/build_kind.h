// Which parts of the home window exist in this build, read once where a screen is built.
#pragma once

namespace kestrune {

class AppInstance;

struct BuildKind {
  bool incomingOnly = false;
  bool outgoingOnly = false;
  bool customClient = false;
  bool disableSettings = false;
  // Without a core: every part is there.
  static BuildKind of(AppInstance& app);
};

}  // namespace kestrune
