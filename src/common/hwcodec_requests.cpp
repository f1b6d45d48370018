// The request handler's view of the hardware-codec configuration and check.
#include "ipc/handler_seams.h"
#include "tessik/hwcodec.h"

namespace service {

void check_hwcodec() { tessik::check_hwcodec(); }

std::optional<std::string> hwcodec_config_json() {
  auto config = tessik::get_hwcodec_config();
  if (!config) return std::nullopt;
  return tessik::encode_hwcodec_config(*config);
}

void set_hwcodec_config(const std::string& text) { tessik::set_hwcodec_config(text); }

}  // namespace service
