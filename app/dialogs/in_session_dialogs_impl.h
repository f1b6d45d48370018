// The window's in-session dialogs, registered by start-up for the session code.
#pragma once
#include <memory>

#include "session/in_session_dialogs.h"

namespace kestrune {

std::shared_ptr<InSessionDialogs> makeInSessionDialogs();

}  // namespace kestrune
