// Fuzzes the frame decoder as a stream reader meets it: the same bytes arrive in chunks of
// any size, and must give the same frames and the same refusal as when they arrive at
// once. Every frame is also offered to the frame decryption, which must refuse or open it
// cleanly.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qzx_common/bytes_codec.h"

namespace {

using qzx::Bytes;
using qzx::ByteBuffer;
using qzx::BytesCodec;

[[noreturn]] void finding(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

struct Outcome {
  std::vector<Bytes> frames;
  std::string error;  // empty when the stream ended without one
  bool operator==(const Outcome&) const = default;
};

// Decodes while bytes arrive; `chunks` are the sizes in which they arrive.
Outcome decode(const BytesCodec& settings, const Bytes& stream, const std::vector<size_t>& chunks) {
  BytesCodec codec = settings;
  ByteBuffer buf;
  Outcome out;
  size_t at = 0, chunk = 0;
  for (;;) {
    auto r = qzx::bytes_codec_decode(codec, buf);
    if (!r.ok()) {
      out.error = r.error().message;
      return out;
    }
    if (r->has_value()) {
      if ((*r)->size() > codec.max_packet_length() && !codec.raw()) finding("frame above the maximum");
      out.frames.push_back(std::move(**r));
      continue;
    }
    if (at == stream.size()) break;
    size_t n = chunk < chunks.size() ? chunks[chunk++] : stream.size() - at;
    n = std::min(std::max<size_t>(n, 1), stream.size() - at);
    size_t hint = qzx::bytes_codec_read_hint(codec, buf, 1, 1 << 16);
    if (hint < 1 || hint > (1 << 16)) finding("read hint outside its bounds");
    auto room = buf.prepare(n);
    std::memcpy(room.data(), stream.data() + at, n);
    buf.commit(n);
    at += n;
  }
  auto end = qzx::bytes_codec_decode_eof(codec, buf);
  if (!end.ok()) out.error = end.error().message;
  else if (end->has_value()) out.frames.push_back(std::move(**end));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, std::size_t size) {
  FuzzedDataProvider in(bytes, size);
  BytesCodec settings;
  settings.set_raw(in.ConsumeIntegralInRange<int>(0, 15) == 0);
  if (in.ConsumeBool()) settings.set_max_packet_length(in.ConsumeIntegralInRange<size_t>(0, 1 << 20));
  std::vector<size_t> chunks(in.ConsumeIntegralInRange<size_t>(0, 16));
  for (auto& c : chunks) c = in.ConsumeIntegralInRange<size_t>(1, 4096);
  Bytes stream = in.ConsumeRemainingBytes<uint8_t>();

  Outcome whole = decode(settings, stream, {});
  Outcome pieces = decode(settings, stream, chunks);
  if (settings.raw()) {
    // Raw mode hands over whatever has arrived: only the bytes must be the same.
    Bytes a, b;
    for (auto& f : whole.frames) a.insert(a.end(), f.begin(), f.end());
    for (auto& f : pieces.frames) b.insert(b.end(), f.begin(), f.end());
    if (a != stream || b != stream) finding("raw bytes changed");
    return 0;
  }
  if (!(whole == pieces)) finding("chunked stream decodes differently");

  // The frames read back from their own shortest encoding.
  ByteBuffer again;
  for (const auto& f : whole.frames)
    if (!qzx::bytes_codec_encode(settings, f, again).ok()) finding("decoded frame does not encode");
  Bytes encoded(again.data(), again.data() + again.size());
  Outcome reread = decode(settings, encoded, chunks);
  if (reread.frames != whole.frames || !reread.error.empty()) finding("re-encoded frames differ");

  qzx::StreamEncryption::Key key{};
  key[0] = 1;
  qzx::StreamEncryption enc(key);
  for (auto f : whole.frames) {
    Bytes before = f;
    auto r = qzx::decrypt_frame(enc, f);
    if (!r.ok() && f != before) finding("refused frame was changed");
  }
  return 0;
}
