// The eight process-wide option maps, each behind its own reader/writer lock. They are
// filled once at start-up and only read afterwards.
#pragma once

#include <shared_mutex>

#include "qzx_common/config/config.h"

namespace qzx::config {

struct OptionMapState {
  std::shared_mutex mu;
  StringMap map;
};

OptionMapState& option_map(OptionMap which);

// Looks `key` up under the map's read lock; false when absent.
bool find_option(OptionMap which, const std::string& key, std::string* value);

}  // namespace qzx::config
