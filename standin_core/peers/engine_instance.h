// The core's one engine of simulated peers, for the modules that answer calls about them.
#pragma once

#include "peer_engine.h"

namespace standin {
peers::PeerEngine& peer_engine();
}  // namespace standin
