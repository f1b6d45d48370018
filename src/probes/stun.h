// A STUN Binding client (RFC 5389) over UDP: one request, resent until an answer with our
// transaction id arrives or the time runs out.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>

#include "probes/stun_message.h"

namespace service::stun {

struct Timings {
  std::chrono::steady_clock::duration resend = std::chrono::seconds(1);
  std::chrono::steady_clock::duration give_up = std::chrono::seconds(10);
};

struct Outcome {
  std::optional<boost::asio::ip::udp::endpoint> mapped;  // set on success
  std::string error;                                     // set on failure
};

// Runs one Binding exchange on a socket that is already connected to the server. Gives the
// mapped address or an error; a time-out is "deadline has elapsed". Closing the socket from
// outside abandons the exchange.
boost::asio::awaitable<Outcome> binding(boost::asio::ip::udp::socket& socket, Timings timings);

}  // namespace service::stun
