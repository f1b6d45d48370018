#pragma once

namespace service {

// The program's entry: custom-client settings, logging, then the IPC server. Returns the
// process's exit status (0, or 1 when the IPC folder was refused; a Close request ends
// the process from inside).
int service_main(int argc, char** argv);

// Logs the user name and serves the "_service" endpoint on a single-threaded event loop on
// the calling thread. Returns only when the listener could not be set up, with the exit
// status for that failure.
int run_service();

}  // namespace service
