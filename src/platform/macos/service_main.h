#pragma once

namespace service {
// The program's entry: custom-client settings, logging, then the IPC server.
int service_main(int argc, char** argv);
}  // namespace service
