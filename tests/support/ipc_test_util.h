// Running IPC coroutines to completion in a test, and the raw frame helpers of a peer.
#pragma once

#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/write.hpp>
#include <optional>
#include <string>

#include "coro_run.h"
#include "ipc_wire/connection.h"

namespace ipc_test {

namespace asio = boost::asio;

using testing_support::run;

inline std::string frame(std::string_view payload) {
  auto h = qzx::frame_header(payload.size());
  return std::string(h->begin(), h->end()) + std::string(payload);
}

inline void write_all(ipc_wire::LocalSocket& s, std::string_view bytes) {
  asio::write(s, asio::buffer(bytes.data(), bytes.size()));
}

// A connection and the raw socket of its peer.
struct Pair {
  asio::io_context io{1};
  std::optional<ipc_wire::IpcConnection> conn;
  ipc_wire::LocalSocket peer{io};
  Pair() {
    ipc_wire::LocalSocket mine(io);
    asio::local::connect_pair(mine, peer);
    conn.emplace(std::move(mine));
  }
};

}  // namespace ipc_test
