// What a Close request does: release the keys left pressed, turn privacy mode off when
// started as the server, relaunch the application when started without an option, exit.
#pragma once

#include <boost/asio/awaitable.hpp>

namespace service {

// Never returns: ends the process with kCloseExitStatus.
boost::asio::awaitable<void> close_sequence();

// Waits on the event loop, so other connections are served meanwhile.
boost::asio::awaitable<void> sleep_secs(float seconds);

// Exit status of the Close request (-1 as the system reports it).
inline constexpr int kCloseExitStatus = 255;

}  // namespace service
