/*
 * Collects connection types and permission words in two separate lists under one mutex, and
 * answers queries by scanning them. Entries are only ever appended, and no link is kept between a
 * connection and a permission word.
 */
#include "ipc/connection_registry.h"

#include <mutex>
#include <vector>

namespace service {
namespace {

struct Connections {
  std::mutex mu;
  std::vector<AuthorizedConnection> authorized;
  std::vector<uint64_t> control_permissions;
};
Connections& connections() { static auto* c = new Connections; return *c; }

}  // namespace

void add_authorized_connection(AuthorizedConnection c) {
  std::lock_guard l(connections().mu);
  connections().authorized.push_back(c);
}

void add_control_permissions(uint64_t permissions) {
  std::lock_guard l(connections().mu);
  connections().control_permissions.push_back(permissions);
}

std::optional<bool> remote_modify_permission() {
  std::lock_guard l(connections().mu);
  bool any_enabled = false;
  for (uint64_t word : connections().control_permissions) {
    // 0x400000 gives state 1 (disabled) and 0x800000 gives 2 (enabled); 0 and 3 say nothing. One
    // disabled word outweighs any number of enabled ones, whatever their order.
    const unsigned state = (word >> 22) & 3;
    if (state == 1) return false;
    if (state == 2) any_enabled = true;
  }
  if (any_enabled) return true;
  return std::nullopt;
}

uint64_t video_connection_count() {
  std::lock_guard l(connections().mu);
  uint64_t n = 0;
  for (const auto& c : connections().authorized)
    if (c.conn_type == 0) ++n;
  return n;
}

}  // namespace service
