/*
 * Finds native functions by name among the process's loaded symbols.
 */
#include "bridge/kestrune_wire.h"

#include <dlfcn.h>

namespace kestrune {

SymbolLookup processSymbols() {
  return [](const char* name) -> void* { return dlsym(RTLD_DEFAULT, name); };
}

}  // namespace kestrune
