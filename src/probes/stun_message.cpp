/*
 * Builds the 20-byte Binding request and classifies received datagrams without touching a socket.
 * Parsing checks the header against the request's transaction id and then walks the attributes; a
 * datagram that fails a header check, or has an attribute running past its end, is reported as
 * Unrelated so that the exchange keeps waiting. Numbers are read byte by byte in big-endian order,
 * independent of alignment and host order.
 */
#include "probes/stun_message.h"

#include <sodium.h>

#include <cstring>

namespace service::stun {
namespace asio = boost::asio;
using asio::ip::udp;

namespace {

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
// Each byte is widened before the shift, because a byte promoted to int would overflow when its
// top bit is shifted by 24.
uint32_t be32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

// MAPPED-ADDRESS and XOR-MAPPED-ADDRESS share one layout; the XOR form masks the port with
// the cookie's high half and the address with the cookie followed by the transaction id.
std::optional<udp::endpoint> read_address(const uint8_t* v, size_t len, bool xored,
                                          const TransactionId& id) {
  if (len < 4) return std::nullopt;
  uint8_t family = v[1];
  uint16_t port = be16(v + 2);
  uint8_t mask[16];
  mask[0] = kMagicCookie >> 24;
  mask[1] = (kMagicCookie >> 16) & 0xff;
  mask[2] = (kMagicCookie >> 8) & 0xff;
  mask[3] = kMagicCookie & 0xff;
  std::memcpy(mask + 4, id.data(), id.size());
  // Port bytes E2 42 read as 0xE242, and XOR with 0x2112 gives 0xC350, port 50000.
  if (xored) port ^= static_cast<uint16_t>(kMagicCookie >> 16);
  if (family == 0x01 && len >= 8) {
    asio::ip::address_v4::bytes_type b;
    for (size_t i = 0; i < 4; ++i) b[i] = v[4 + i] ^ (xored ? mask[i] : 0);
    return udp::endpoint(asio::ip::address_v4(b), port);
  }
  if (family == 0x02 && len >= 20) {
    asio::ip::address_v6::bytes_type b;
    for (size_t i = 0; i < 16; ++i) b[i] = v[4 + i] ^ (xored ? mask[i] : 0);
    return udp::endpoint(asio::ip::address_v6(b), port);
  }
  return std::nullopt;
}

}  // namespace

TransactionId random_transaction_id() {
  TransactionId id;
  randombytes_buf(id.data(), id.size());
  return id;
}

std::vector<uint8_t> encode_binding_request(const TransactionId& id) {
  std::vector<uint8_t> out(20);
  out[0] = kBindingRequest >> 8;
  out[1] = kBindingRequest & 0xff;
  // out[2..3]: attribute length 0
  out[4] = kMagicCookie >> 24;
  out[5] = (kMagicCookie >> 16) & 0xff;
  out[6] = (kMagicCookie >> 8) & 0xff;
  out[7] = kMagicCookie & 0xff;
  std::memcpy(out.data() + 8, id.data(), id.size());
  return out;
}

Response parse_binding_response(std::span<const uint8_t> d, const TransactionId& id) {
  Response r;
  if (d.size() < 20) return r;
  uint16_t type = be16(d.data());
  uint16_t length = be16(d.data() + 2);
  // The length field excludes the 20-byte header, so a length of 12 needs a datagram of exactly 32
  // bytes; trailing bytes make it Unrelated.
  if ((type & 0xC000) != 0 || length % 4 != 0 || d.size() != 20u + length) return r;
  if (be32(d.data() + 4) != kMagicCookie) return r;
  if (std::memcmp(d.data() + 8, id.data(), id.size()) != 0) return r;
  if (type != kBindingSuccess && type != kBindingError) return r;

  std::optional<udp::endpoint> xor_mapped, mapped;
  std::optional<std::string> error;
  size_t pos = 20;
  while (pos + 4 <= d.size()) {
    uint16_t atype = be16(d.data() + pos);
    uint16_t alen = be16(d.data() + pos + 2);
    const uint8_t* v = d.data() + pos + 4;
    // Values are padded to a multiple of 4 that alen leaves out: 5 bytes take up 8, so the next
    // attribute starts 12 bytes further on.
    size_t padded = (size_t{alen} + 3) & ~size_t{3};
    if (pos + 4 + padded > d.size()) return Response{};  // malformed: not trusted at all
    if (atype == kAttrXorMappedAddress && !xor_mapped) {
      xor_mapped = read_address(v, alen, true, id);
    } else if (atype == kAttrMappedAddress && !mapped) {
      mapped = read_address(v, alen, false, id);
    } else if (atype == kAttrErrorCode && !error && alen >= 4) {
      // Class 4 and number 20 give 420.
      int code = (v[2] & 0x07) * 100 + v[3];
      std::string reason(reinterpret_cast<const char*>(v + 4), alen - 4);
      error = "STUN server returned error " + std::to_string(code) +
              (reason.empty() ? std::string() : " " + reason);
    }
    pos += 4 + padded;
  }
  if (type == kBindingError) {
    r.kind = Response::Kind::Error;
    r.error = error.value_or("STUN server returned an error response");
  } else {
    r.kind = Response::Kind::Success;
    // The XOR form wins because some NATs rewrite plain addresses found in payloads; with neither
    // present, mapped stays empty and binding reports that as an error.
    r.mapped = xor_mapped ? xor_mapped : mapped;
  }
  return r;
}

}  // namespace service::stun
