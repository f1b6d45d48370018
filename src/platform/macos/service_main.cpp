#include "platform/macos/service_main.h"

#include <pwd.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <csignal>
#include <cstdio>
#include <vector>

#include "common/custom_client.h"
#include "platform/system.h"
#include "ipc/server.h"
#include "platform/macos/asio_main_queue.h"
#include "qzx_common/log.h"
#include "server/service_flags.h"

namespace service {
namespace {
constexpr const char* kTarget = "libkestrune::platform::macos";
}

std::string current_user_name() {
  std::vector<char> buf(16 * 1024);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &entry, buf.data(), buf.size(), &found) != 0 || !found ||
      !found->pw_name)
    return "Unknown";
  std::string name = found->pw_name;
  while (!name.empty() && name.back() == '\0') name.pop_back();
  if (name.empty() || !platform::is_utf8(name)) return "Unknown";
  return name;
}

int run_service() {
  LOG_INFO(kTarget, "Username: {}", current_user_name());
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
  if (!failure->folder_refused) return 0;
  // An endpoint folder that someone else controls is not a condition to wait out quietly:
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
