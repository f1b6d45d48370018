#include "qzx_common/config/process_state.h"

#include "config/forget.h"
#include "qzx_common/config/config.h"
#include "qzx_common/config/main_record.h"

namespace qzx::config {

void forget_process_state() {
  wait_for_key_pair_stores();
  forget_trusted_devices();  // its cache follows Config2
  forget_second_records();
  forget_key_pair();
  forget_main_record();
  forget_option_maps();
  reset_latencies();
  forget_temporary_password();  // made by the options' rule
}

}  // namespace qzx::config
