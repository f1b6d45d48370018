// Fuzzes the IPC message decoder: any input must decode or be refused without a crash, and
// every decoded message must re-encode to a text that decodes to the same value, also when
// its content is moved before its tag (the tree path).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ipc_wire/data.h"
#include "qzx_common/json/reader.h"

namespace {

using ipc_wire::Data;

// A cursor far outside the float range becomes infinite and is written as null, which
// does not read back: the one accepted loss.
bool has_non_finite(const Data& d) {
  const auto* w = std::get_if<ipc_wire::data::Whiteboard>(&d);
  if (!w) return false;
  const auto* c = std::get_if<ipc_wire::whiteboard::Cursor>(&w->event);
  return c && (!std::isfinite(c->x) || !std::isfinite(c->y));
}

[[noreturn]] void finding(const char* what, const std::string& text) {
  std::fprintf(stderr, "%s: %s\n", what, text.c_str());
  std::abort();
}

// The text of "c" in {"t":"Name","c":C}; empty when there is no content.
std::string content_of(const std::string& encoded) {
  std::size_t name_end = encoded.find('"', 6);
  if (name_end == std::string::npos || encoded.compare(name_end + 1, 5, ",\"c\":") != 0) return {};
  return encoded.substr(name_end + 6, encoded.size() - 1 - (name_end + 6));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(bytes), size);
  auto first = ipc_wire::decode_data(text);
  if (!first) return 0;
  std::string encoded = ipc_wire::encode_data(*first);
  auto second = ipc_wire::decode_data(encoded);
  if (!second) {
    if (has_non_finite(*first)) return 0;
    finding("written form does not decode", encoded);
  }
  if (!(*second == *first)) finding("written form decodes to another value", encoded);
  if (ipc_wire::encode_data(*second) != encoded) finding("second writing differs", encoded);
  std::string content = content_of(encoded);
  if (!content.empty()) {
    std::string swapped =
        "{\"c\":" + content + ",\"t\":\"" + std::string(ipc_wire::variant_name(*first)) + "\"}";
    auto third = ipc_wire::decode_data(swapped);
    if (!third) finding("content-first form does not decode", swapped);
    if (!(*third == *first)) finding("content-first form decodes to another value", swapped);
    auto fourth = ipc_wire::decode_data_content(first->index(), qzx::json::parse(content));
    if (!fourth) finding("content tree does not decode", content);
    if (!(*fourth == *first)) finding("content tree decodes to another value", content);
  }
  return 0;
}
