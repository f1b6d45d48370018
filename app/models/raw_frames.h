// The raw frame read: a display's announced bytes, read in place from the core.
#pragma once
#include <QUuid>
#include <cstdint>
#include <functional>

#include "bridge/kestrune_wire.h"

namespace kestrune {

using RawFrameReader = std::function<const uint8_t*(const QUuid& sessionId, int64_t display, uint64_t size)>;

// Binds "session_get_rgba" through the lookup on first use; a core without it reads nothing.
RawFrameReader rawFrameReader(SymbolLookup lookup);

}  // namespace kestrune
