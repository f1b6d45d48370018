#include "main/service_main.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <csignal>
#include <cstdio>
#include <vector>

#include "settings/custom_client.h"
#include "platform/system.h"
#include "ipc/server.h"
#include "platform/macos/asio_main_queue.h"
#include "qzx_common/log.h"
#include "close/process_args.h"

namespace service {
namespace {
constexpr const char* kTarget = "libkestrune::platform::macos";
}

int run_service() {
  LOG_INFO(kTarget, "Username: {}", platform::effective_user_name());
  boost::asio::io_context io(1);
  // The main dispatch queue of the platform layer runs on this loop.
  platform::bind_main_queue(io);
  std::optional<IpcServerFailure> failure;
  boost::asio::co_spawn(io, start_ipc_server("_service"),
                        [&](std::exception_ptr e, IpcServerFailure error) {
                          if (e) {
                            try {
                              std::rethrow_exception(e);
                            } catch (const std::exception& ex) {
                              failure = IpcServerFailure{ex.what()};
                            }
                          } else {
                            failure = std::move(error);
                          }
                        });
  io.run();
  if (!failure) return 0;
  LOG_ERROR(kTarget, "Failed to start ipc_service: {}", failure->text);
  if (!failure->refused) return 0;
  // An endpoint that someone else controls is not a condition to wait out quietly:
  // whoever started us must see it.
  std::fprintf(stderr, "service: %s\n", failure->text.c_str());
  return 1;
}

int service_main(int argc, char** argv) {
  set_process_args(std::vector<std::string>(argv, argv + argc));
  // A peer that goes away mid-write must cost only its connection.
  std::signal(SIGPIPE, SIG_IGN);
  load_custom_client();
  // The handle is only needed to flush; logging stays installed for the process's life.
  qzx::log::init_log("service").reset();
  return run_service();
}

}  // namespace service
