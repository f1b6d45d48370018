// The custom image quality of a session: the quality slider (10-100, or 10-2000 where the
// peer and the route allow more) and the frame-rate slider, each sent a second after it
// stopped; Close sends what was never sent.
#pragma once
#include <QString>
#include <optional>

#include "common/dialog_manager.h"
#include "runtime/future.h"

namespace kestrune {

class FFI;
class Registry;

// What the dialog offers: public server over a route not reported as direct, or a peer
// older than 1.2.0 (frame rate) or 1.2.2 (higher range), hides the part.
struct CustomQualityLimits {
  bool showFps = true;
  bool showMoreQuality = true;
};
// `direct`: the connection's direct value ("" direct, "_relay" relayed), none when unknown;
// `peerOlder(v)`: whether the peer's version is older than v.
CustomQualityLimits customQualityLimits(bool publicServer, const std::optional<QString>& direct,
                                        const std::function<bool(const QString&)>& peerOlder);
// The starting values: a stored quality outside 10 to 100 (or 2000) and a frame rate outside
// 5 to 120 or not a number give the defaults 50 and 30.
double initialCustomQuality(const std::optional<QList<int32_t>>& stored, bool more);
double initialCustomFps(const std::optional<QString>& stored);

// Reads the session's values and shows the dialog on `dm`; resolves once it closed.
// `registry` is the window's (its connection type of the peer), or null.
Future<void> customImageQualityDialog(FFI& ffi, const Registry* registry, OverlayDialogManager& dm);

}  // namespace kestrune
