// A session page's back request: it asks before the connection closes, and the page itself
// never goes on such a request.
#pragma once
#include <QString>
#include <QUuid>

#include "runtime/future.h"

namespace kestrune {

class FFI;

inline constexpr const char* kClientCloseTitle = "Close";
inline constexpr const char* kClientCloseText = "Are you sure to close the connection?";

// With a note to ask for at the end of the connection: the note dialog, then the session's
// tab closes unless the user cancelled. Otherwise the "info" box, whose OK closes the tab
// and whose Cancel keeps the session. Completes once the question is up (or answered, for
// the note dialog).
Future<void> clientClose(const QUuid& sessionId, FFI& ffi);

}  // namespace kestrune
