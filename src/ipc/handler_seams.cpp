#include "ipc/handler_seams.h"

#include "qzx_common/config/config.h"
#include "qzx_common/log.h"

namespace service {

}  // namespace service
