// What a session gets in tests that link the stand-in core: the bridge over this process's
// core, the raw frames read from it and the window's texture targets.
#pragma once
#include "bridge/kestrune_impl.h"
#include "bridge/kestrune_wire.h"
#include "models/ffi.h"
#include "models/raw_frames.h"

namespace kestrune::test {

inline SessionServices standinServices(KestruneImpl* bridge, TextureTargets* textures) {
  SessionServices s;
  s.bridge = bridge;
  s.getRgba = rawFrameReader(processSymbols());
  s.textures = textures;
  return s;
}

}  // namespace kestrune::test
