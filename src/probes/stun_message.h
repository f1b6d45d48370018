// STUN Binding messages (RFC 5389): the request we send and what a received datagram
// means. Kept apart from the exchange so that it builds without coroutine support.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <boost/asio/ip/udp.hpp>

namespace service::stun {

constexpr uint32_t kMagicCookie = 0x2112A442;
constexpr uint16_t kBindingRequest = 0x0001;
constexpr uint16_t kBindingSuccess = 0x0101;
constexpr uint16_t kBindingError = 0x0111;
constexpr uint16_t kAttrMappedAddress = 0x0001;
constexpr uint16_t kAttrErrorCode = 0x0009;
constexpr uint16_t kAttrXorMappedAddress = 0x0020;

using TransactionId = std::array<uint8_t, 12>;

TransactionId random_transaction_id();
std::vector<uint8_t> encode_binding_request(const TransactionId& id);

// What a received datagram means for the request with the given transaction id.
struct Response {
  enum class Kind {
    Unrelated,  // not a STUN message, not a response, or not for our transaction
    Success,    // a Binding success response for our transaction
    Error,      // a Binding error response for our transaction
  };
  Kind kind = Kind::Unrelated;
  std::optional<boost::asio::ip::udp::endpoint> mapped;  // Success only; absent when none given
  std::string error;                                     // Error only
};
Response parse_binding_response(std::span<const uint8_t> datagram, const TransactionId& id);

}  // namespace service::stun
