/*
 * Hands the process arguments to the service entry and returns its result as the exit status.
 */
#include "main/service_main.h"

int main(int argc, char** argv) { return service::service_main(argc, argv); }
