/*
 * Gives a reader that looks up the core's frame function once and then calls it with the session
 * id as text.
 */
#include "models/raw_frames.h"

#include <QDebug>
#include <memory>

namespace kestrune {

RawFrameReader rawFrameReader(SymbolLookup lookup) {
  using Fn = const uint8_t* (*)(const char*, int32_t);
  // Held by pointer, so copies of the returned reader share one lookup, and a failed lookup is not
  // tried again.
  auto fn = std::make_shared<Fn>(nullptr);
  auto tried = std::make_shared<bool>(false);
  return [lookup = std::move(lookup), fn, tried](const QUuid& sid, int64_t display, uint64_t) -> const uint8_t* {
    if (!*tried) {
      *tried = true;
      *fn = reinterpret_cast<Fn>(lookup ? lookup("session_get_rgba") : nullptr);
      if (!*fn) qDebug().noquote() << "session_get_rgba is missing in the core";
    }
    if (!*fn || display < 0 || display > INT32_MAX) return nullptr;
    const QByteArray text = sid.toString(QUuid::WithoutBraces).toLatin1();
    return (*fn)(text.constData(), static_cast<int32_t>(display));
  };
}

}  // namespace kestrune
