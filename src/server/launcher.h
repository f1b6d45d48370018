// Starting outside programs without waiting for them. On Linux no outside program is ever
// run: the request is written as one line to the file named by KESTRUNE_LAUNCH_TRACE
// (when set), so a test can see what would have been started.
#pragma once

#include <string>
#include <vector>

namespace service {

void launch_detached(const std::string& program, const std::vector<std::string>& args);

}  // namespace service
