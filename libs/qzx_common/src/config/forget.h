// Each part of the store's process-wide state, put back as at the start of a process.
#pragma once

namespace qzx::config {

void forget_main_record();
void forget_second_records();
void forget_option_maps();
void forget_key_pair();
void forget_trusted_devices();
void forget_temporary_password();

}  // namespace qzx::config
