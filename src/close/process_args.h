// Values taken from the process's own command line; they steer what a Close request does.
#pragma once

#include <string>
#include <vector>

namespace service {

// Recorded once by the entry; an empty list (tests, no entry) counts as no argument.
void set_process_args(std::vector<std::string> args);
std::vector<std::string> process_args();

// True unless a second argument exists and begins with "--".
bool started_without_option();
// True exactly when the second argument is "--server".
bool started_as_server();

}  // namespace service
