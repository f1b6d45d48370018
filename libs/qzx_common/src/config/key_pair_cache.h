// The process-wide device key-pair cache, shared by the identity code and the secret box.
#pragma once

#include <optional>

#include "qzx_common/config/records.h"

namespace qzx::config {

// The cached public key; with an empty cache, the key pair stored in the file is put in
// the cache first when it has a secret key. None when there is no pair.
std::optional<Bytes> public_key_for_opening();

}  // namespace qzx::config

namespace qzx::config {
// Empties the cache, with the line "key pair cache invalidated", when it holds a pair
// other than `pair`.
void invalidate_key_pair_cache_unless(const std::pair<Bytes, Bytes>& pair);
}  // namespace qzx::config
