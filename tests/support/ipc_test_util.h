// Running IPC coroutines to completion in a test, and the raw frame helpers of a peer.
#pragma once

#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/write.hpp>
#include <optional>
#include <string>

#include "ipc_wire/connection.h"

namespace ipc_test {

namespace asio = boost::asio;

// Runs the awaitable on the loop until it finishes and gives its result.
template <class T>
T run(asio::io_context& io, asio::awaitable<T> a) {
  std::optional<T> out;
  std::exception_ptr failure;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        try {
          out.emplace(co_await std::move(a));
        } catch (...) {
          failure = std::current_exception();
        }
        io.stop();  // other tasks (a listening peer) stay suspended for the next run
      },
      asio::detached);
  io.restart();
  io.run();
  if (failure) std::rethrow_exception(failure);
  return std::move(*out);
}

inline void run(asio::io_context& io, asio::awaitable<void> a) {
  std::exception_ptr failure;
  asio::co_spawn(io, std::move(a), [&](std::exception_ptr e) {
    failure = e;
    io.stop();
  });
  io.restart();
  io.run();
  if (failure) std::rethrow_exception(failure);
}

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
