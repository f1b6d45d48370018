// What one part of a window installs for another to look up. The start-up installs every
// such hook, registry entry and dialog for each window kind that reaches it, so a lookup
// that finds nothing is a programming error: it is logged, and in a process started to
// check its wiring (KR_STRICT_WIRING set, as every test run sets it) it ends the process,
// which fails the test that got there.
#pragma once
#include <QString>

namespace kestrune {

// Logs "<what> is not available"; ends the process when the wiring is checked strictly.
void missingWiring(const QString& what);

// Whether a missing hook ends the process.
bool strictWiring();

}  // namespace kestrune
