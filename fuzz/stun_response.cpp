// Fuzzes the reading of STUN answers: any datagram must be taken as unrelated, a success
// or an error without a crash. Each input is read twice: for the transaction id it
// carries itself (so the attributes are reached) and for another one (which it must never
// answer).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>

#include "probes/stun_message.h"

namespace {

using service::stun::Response;

[[noreturn]] void finding(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

void check_shape(const Response& r) {
  switch (r.kind) {
    case Response::Kind::Unrelated:
      if (r.mapped || !r.error.empty()) finding("unrelated answer carries a result");
      break;
    case Response::Kind::Success:
      if (!r.error.empty()) finding("success carries an error");
      break;
    case Response::Kind::Error:
      if (r.mapped || r.error.empty()) finding("error without its text");
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, std::size_t size) {
  std::span<const uint8_t> datagram(bytes, size);
  service::stun::TransactionId own{};
  if (size >= 20) std::memcpy(own.data(), bytes + 8, own.size());
  auto r = service::stun::parse_binding_response(datagram, own);
  check_shape(r);
  if (r.kind != Response::Kind::Unrelated) {
    if (size < 20 || size % 4 != 0) finding("answer of an impossible length");
    service::stun::TransactionId other = own;
    other[11] ^= 0x5a;
    if (service::stun::parse_binding_response(datagram, other).kind != Response::Kind::Unrelated)
      finding("answer taken for another transaction");
  }
  return 0;
}
