// The core's one file-transfer job engine, and the session hooks of the simulated peers.
#pragma once

#include <string>

#include "job_engine.h"

namespace standin {
transfer::JobEngine& job_engine();
// A file-transfer session's peer answered: its tree is made, and its cut-off jobs offered.
void transfer_session_connected(const std::string& sid);
// The session ended: its unfinished jobs are cut off and recorded.
void transfer_session_closed(const std::string& sid);
}  // namespace standin
