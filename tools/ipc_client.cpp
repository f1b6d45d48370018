// Sends JSON messages to a running service's IPC endpoint and prints each reply.
//
//   ipc_client [--app NAME] [--postfix TEXT] [--path SOCKET] [--timeout MS] JSON...
//
// The endpoint is "/tmp/" + NAME + "/ipc" + postfix (NAME defaults to "Kestrune", the
// postfix to "_service"). Each JSON text is sent as one frame, exactly as given, on one
// connection; after each the next frame from the service is printed, or "no reply" when
// none arrives within the time limit (default 1000 ms) or the service drops the
// connection. Exit status: 0 when every message got a reply, 1 when one did not, 2 when
// the endpoint cannot be reached.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "ipc_wire/connection.h"

namespace {

void usage() {
  std::cerr << "usage: ipc_client [--app NAME] [--postfix TEXT] [--path SOCKET] [--timeout MS] JSON...\n";
}

}  // namespace

int main(int argc, char** argv) {
  std::string app = "Kestrune", postfix = "_service", path;
  uint64_t timeout_ms = 1000;
  std::vector<std::string> messages;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        usage();
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--app") app = value();
    else if (a == "--postfix") postfix = value();
    else if (a == "--path") path = value();
    else if (a == "--timeout") timeout_ms = std::strtoull(value().c_str(), nullptr, 10);
    else if (a == "--help" || a == "-h") { usage(); return 0; }
    else messages.push_back(a);
  }
  if (messages.empty()) {
    usage();
    return 2;
  }
  if (path.empty()) path = "/tmp/" + app + "/ipc" + postfix;

  namespace asio = boost::asio;
  asio::io_context io(1);
  int status = 0;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto conn = co_await ipc_wire::ipc_connect_path(timeout_ms, path);
        if (!conn) {
          std::cerr << "ipc_client: cannot connect to " << path << ": " << conn.error().to_string() << "\n";
          status = 2;
          co_return;
        }
        for (const auto& m : messages) {
          auto sent = co_await conn->send_frame(m);
          if (!sent) {
            // The service dropped the connection (a refused peer, a closing service).
            std::cerr << "ipc_client: send failed: " << sent.error().to_string() << "\n";
            std::cout << "no reply" << std::endl;
            status = 1;
            co_return;
          }
          auto frame = co_await conn->receive_frame(ipc_wire::deadline_after_ms(timeout_ms));
          if (!frame) {
            std::cout << "no reply" << std::endl;
            status = 1;
            if (frame.error().kind != qzx::IoErrorKind::TimedOut) co_return;
            continue;
          }
          std::cout.write(reinterpret_cast<const char*>(frame->data()),
                          static_cast<std::streamsize>(frame->size()));
          std::cout << std::endl;
        }
      },
      asio::detached);
  io.run();
  return status;
}
