#include "ipc/handler_seams.h"

#include "qzx_common/config/config.h"
#include "qzx_common/log.h"

namespace service {
// Stand-in: the probes arrive with the NAT-type test.
void start_network_probes(bool) {}

}  // namespace service
