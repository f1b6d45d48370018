// Puts the native core's symbols into the process, where the user interface looks them up.
#pragma once
#include <QString>

namespace kestrune {

// Loads KR_CORE_LIB when set, else the stand-in core beside the host (or where the build
// put it), with its symbols global. A core that cannot be loaded is logged; the windows
// still open and report the missing symbols themselves. Returns the path loaded, or empty.
QString loadCore();

}  // namespace kestrune
