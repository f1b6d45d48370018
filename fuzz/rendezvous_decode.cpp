// Fuzzes the rendezvous message decoder: any frame must decode or be refused without a
// crash, and every decoded envelope must write a form that decodes to the same value and
// writes the same bytes again.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "qzx_common/rendezvous.h"

namespace {

using namespace qzx::rendezvous;

[[noreturn]] void finding(const char* what, const std::vector<uint8_t>& bytes) {
  std::fprintf(stderr, "%s:", what);
  for (uint8_t b : bytes) std::fprintf(stderr, " %02X", b);
  std::fprintf(stderr, "\n");
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, std::size_t size) {
  auto first = parse_rendezvous_envelope(std::span<const uint8_t>(bytes, size));
  if (!first.ok()) {
    if (first.error().message.empty()) finding("refused without a reason", {bytes, bytes + size});
    return 0;
  }
  std::vector<uint8_t> written = write_rendezvous_envelope(*first);
  auto second = parse_rendezvous_envelope(written);
  if (!second.ok()) finding("written form does not decode", written);
  if (!(*second == *first)) finding("written form decodes to another value", written);
  if (write_rendezvous_envelope(*second) != written) finding("second writing differs", written);

  // The typed views the service reads must agree with the member that is set.
  uint32_t member = first->member_field();
  if (get_nat_probe_response(*first).has_value() != (member == kNatProbeResponseField))
    finding("response view disagrees with the member", written);
  if (get_nat_probe_request(*first).has_value() != (member == kNatProbeRequestField))
    finding("request view disagrees with the member", written);
  if (member != 0 && first->member() == nullptr) finding("member set but absent", written);
  if (auto response = get_nat_probe_response(*first)) {
    auto rebuilt = parse_rendezvous_envelope(
        write_rendezvous_envelope(make_nat_probe_response(*response)));
    if (!rebuilt.ok()) finding("response view does not write a decodable form", written);
    auto again = get_nat_probe_response(*rebuilt);
    if (!again || again->port != response->port ||
        again->server_update != response->server_update)
      finding("response view does not survive its own writing", written);
  }
  return 0;
}
