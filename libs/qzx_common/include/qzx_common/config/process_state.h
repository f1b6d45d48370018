// For tests that run one after another in one process: the store as a fresh process
// finds it.
#pragma once

namespace qzx::config {

// Waits for background stores, then forgets the records (read again from the files of
// the present home at their next use), empties the option maps and drops the cached key
// pair, trusted devices, latencies and temporary password.
void forget_process_state();

}  // namespace qzx::config
