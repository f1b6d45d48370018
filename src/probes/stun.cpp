/*
 * Sends a Binding request and waits for the matching answer with two coroutines on one executor:
 * binding sends once and then only receives, while resend_loop repeats the request and watches the
 * deadline. They share an Exchange whose plain fields carry no lock, so the executor must not run
 * the two in parallel. The loop ends a pending receive by cancelling the socket, and the reason it
 * left in the Exchange decides the error text.
 */
#include "probes/stun.h"

#include <cstring>
#include <memory>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace service::stun {
namespace asio = boost::asio;
using asio::ip::udp;

namespace {

// Shared between the exchange and its resend loop, which may outlive the exchange by one
// wake-up; it never touches the socket once `done` is set.
struct Exchange {
  explicit Exchange(asio::any_io_executor ex) : timer(ex) {}
  asio::steady_timer timer;
  bool done = false;
  bool timed_out = false;
  std::string send_error;
};

asio::awaitable<void> resend_loop(std::shared_ptr<Exchange> x, udp::socket* socket,
                                  std::vector<uint8_t> request, Timings t,
                                  std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    // With the defaults of 1 s and 10 s the request goes out at 0 s and again at about 1 to 9 s;
    // the wait after that is cut to the deadline.
    auto next = std::min(std::chrono::steady_clock::now() + t.resend, deadline);
    x->timer.expires_at(next);
    boost::system::error_code ec;
    co_await x->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    // Checked before the socket pointer is used, since by now binding may have returned and its
    // caller may have destroyed the socket.
    if (x->done) co_return;
    if (std::chrono::steady_clock::now() >= deadline) {
      x->timed_out = true;
      socket->cancel(ec);
      co_return;
    }
    socket->send(asio::buffer(request), 0, ec);
    if (ec) {
      x->send_error = ec.message();
      socket->cancel(ec);
      co_return;
    }
  }
}

}  // namespace

asio::awaitable<Outcome> binding(udp::socket& socket, Timings t) {
  auto ex = co_await asio::this_coro::executor;
  const auto id = random_transaction_id();
  const auto request = encode_binding_request(id);
  const auto deadline = std::chrono::steady_clock::now() + t.give_up;

  boost::system::error_code ec;
  co_await socket.async_send(asio::buffer(request), asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return Outcome{std::nullopt, ec.message()};

  auto x = std::make_shared<Exchange>(ex);
  asio::co_spawn(ex, resend_loop(x, &socket, request, t, deadline), asio::detached);
  struct Finish {
    Exchange& x;
    ~Finish() {
      x.done = true;
      x.timer.cancel();
    }
  } finish{*x};

  std::array<uint8_t, 1024> buf;
  for (;;) {
    size_t n = co_await socket.async_receive(asio::buffer(buf),
                                             asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      // A cancelled receive reports only an abort, so the stored reasons come first; a socket
      // closed from outside leaves both unset and gets its own message.
      if (x->timed_out) co_return Outcome{std::nullopt, "deadline has elapsed"};
      if (!x->send_error.empty()) co_return Outcome{std::nullopt, x->send_error};
      co_return Outcome{std::nullopt, ec.message()};
    }
    auto r = parse_binding_response(std::span<const uint8_t>(buf.data(), n), id);
    switch (r.kind) {
      case Response::Kind::Unrelated:
        continue;  // stray or forged datagram: keep waiting for ours
      case Response::Kind::Error:
        co_return Outcome{std::nullopt, r.error};
      case Response::Kind::Success:
        if (!r.mapped) co_return Outcome{std::nullopt, "STUN response carries no mapped address"};
        co_return Outcome{r.mapped, {}};
    }
  }
}

}  // namespace service::stun
