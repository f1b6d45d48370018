/*
 * Cuts a byte stream into length-prefixed frames and seals or opens their payloads. Received bytes
 * collect in a ByteBuffer; bytes_codec_decode takes at most one frame per call and remembers in
 * pending_ a length whose payload has not fully arrived. Sending goes the other way through
 * frame_header and bytes_codec_encode. Encryption is a separate step on whole payloads, and both
 * ends must process encrypted frames in the same order, because the nonce is a counter that is not
 * taken from the frame.
 */
#include "qzx_common/bytes_codec.h"

#include <algorithm>
#include <cstring>

namespace qzx {

namespace {
// Room made ahead for an announced payload. Larger payloads get their room as their bytes
// arrive, so the memory a peer can make us hold stays bounded by what it really sends.
constexpr size_t kReserveAhead = 1 << 20;
}  // namespace

// ---------------------------------------------------------------- ByteBuffer

ByteBuffer::ByteBuffer(size_t initial_capacity) {
  if (initial_capacity) {
    buf_.reset(new uint8_t[initial_capacity]);
    cap_ = initial_capacity;
  }
}

void ByteBuffer::consume(size_t n) {
  n = std::min(n, size());
  begin_ += n;
  // Going back to the start when the buffer runs empty makes all of the capacity free again
  // without copying.
  if (begin_ == end_) begin_ = end_ = 0;
}

void ByteBuffer::grow_for(size_t n) {
  // Called when fewer than n bytes fit behind end_.
  size_t live = size();
  // Slides the live bytes down when the total free space suffices. With capacity 64 and live bytes
  // 40 to 60, a request for 30 fits after the move, since 64 - 20 = 44; a request for 50 needs 70
  // and grows the buffer to 128. Either way, earlier pointers into the buffer become invalid.
  if (cap_ - live >= n && begin_ > 0) {
    std::memmove(buf_.get(), buf_.get() + begin_, live);
    begin_ = 0;
    end_ = live;
    return;
  }
  size_t need = live + n;
  size_t cap = std::max<size_t>(cap_ * 2, 64);
  if (cap < need) cap = need;
  std::unique_ptr<uint8_t[]> fresh(new uint8_t[cap]);
  if (live) std::memcpy(fresh.get(), buf_.get() + begin_, live);
  buf_ = std::move(fresh);
  cap_ = cap;
  begin_ = 0;
  end_ = live;
}

void ByteBuffer::reserve_free(size_t n) {
  if (cap_ - end_ < n) grow_for(n);
}

void ByteBuffer::append(const uint8_t* p, size_t n) {
  if (n == 0) return;
  // The source must not lie in this buffer, since making room can move or free it.
  reserve_free(n);
  std::memcpy(buf_.get() + end_, p, n);
  end_ += n;
}

std::span<uint8_t> ByteBuffer::prepare(size_t n) {
  reserve_free(n);
  // end_ does not move here; the bytes count as content after commit, which must come before any
  // other call that changes the buffer.
  return {buf_.get() + end_, n};
}

void ByteBuffer::commit(size_t n) { end_ = std::min(end_ + n, cap_); }

Bytes ByteBuffer::take(size_t n) {
  n = std::min(n, size());
  Bytes out(data(), data() + n);
  consume(n);
  return out;
}

// ---------------------------------------------------------------- BytesCodec

IoResult<std::optional<Bytes>> bytes_codec_decode(BytesCodec& codec, ByteBuffer& buf) {
  using R = IoResult<std::optional<Bytes>>;
  // Raw mode has no frames: whatever has arrived is handed over as one piece.
  if (codec.raw_) {
    if (buf.empty()) return R(std::optional<Bytes>());
    return R(std::optional<Bytes>(buf.take(buf.size())));
  }
  if (!codec.pending_) {
    if (buf.empty()) return R(std::optional<Bytes>());
    const uint8_t* p = buf.data();
    // The low two bits of the first byte give the header length minus one, and the little-endian
    // value above them is the payload length. Bytes 91 01 mean h = 2 and value 0x191 = 401, so n =
    // 401 >> 2 = 100.
    size_t h = (p[0] & 3) + 1;
    if (buf.size() < h) return R(std::optional<Bytes>());
    uint32_t value = 0;
    for (size_t i = 0; i < h; ++i) value |= uint32_t(p[i]) << (8 * i);
    size_t n = value >> 2;
    // Checked before the header is consumed or room is made, so an oversized announcement costs no
    // memory and calling again gives the same error.
    if (n > codec.max_packet_length_) return R(IoError::invalid_data("Too big packet"));
    buf.consume(h);
    if (buf.size() < n) buf.reserve_free(std::min(n, kReserveAhead));
    // The header is gone from the buffer now, so later calls must start from this length and not
    // parse again.
    codec.pending_ = n;
  }
  size_t n = *codec.pending_;
  if (buf.size() < n) return R(std::optional<Bytes>());
  codec.pending_.reset();
  // A zero-length frame yields an empty Bytes value, which differs from the empty optional that
  // means "need more data".
  return R(std::optional<Bytes>(buf.take(n)));
}

IoResult<std::optional<Bytes>> bytes_codec_decode_eof(BytesCodec& codec, ByteBuffer& buf) {
  auto r = bytes_codec_decode(codec, buf);
  if (!r.ok() || r->has_value()) return r;
  // With no further input to come, bytes that do not make up a frame are an error.
  if (!buf.empty()) return IoError::other("bytes remaining on stream");
  return r;
}

std::optional<std::vector<uint8_t>> frame_header(size_t n) {
  uint32_t value;
  size_t h;
  // Two of the header's bits hold its length, leaving 6, 14 or 22 bits for the payload size in
  // one, two or three bytes. A size of 100 exceeds 0x3f and becomes 401, written as 91 01.
  if (n <= 0x3f) {
    value = uint32_t(n) << 2;
    h = 1;
  } else if (n <= 0x3fff) {
    value = (uint32_t(n) << 2) | 1;
    h = 2;
  } else if (n <= 0x3fffff) {
    value = (uint32_t(n) << 2) | 2;
    h = 3;
  } else if (n <= kMaxFrameLength) {
    value = (uint32_t(n) << 2) | 3;
    h = 4;
  } else {
    return std::nullopt;
  }
  std::vector<uint8_t> out(h);
  for (size_t i = 0; i < h; ++i) out[i] = uint8_t(value >> (8 * i));
  return out;
}

IoResult<void> bytes_codec_encode(const BytesCodec& codec, std::span<const uint8_t> payload,
                                  ByteBuffer& out) {
  if (codec.raw()) {
    out.append(payload);
    return {};
  }
  auto header = frame_header(payload.size());
  // Fails before out is touched, so no partial frame is left in it.
  if (!header) return IoError::invalid_input("Overflow");
  // Room for both parts at once, so the buffer is reallocated at most one time.
  out.reserve_free(header->size() + payload.size());
  out.append(*header);
  out.append(payload);
  return {};
}

size_t bytes_codec_read_hint(const BytesCodec& codec, const ByteBuffer& buf, size_t floor,
                             size_t cap) {
  size_t want = floor;
  // With 1000 bytes announced and 200 buffered, this asks for the missing 800. The result stays
  // between floor and cap, and floor wins if cap is smaller.
  if (auto n = codec.pending_length(); n && *n > buf.size())
    want = std::max(want, *n - buf.size());
  return std::min(std::max(want, floor), std::max(cap, floor));
}

// ---------------------------------------------------------------- StreamEncryption

namespace {
void make_nonce(uint64_t counter, uint8_t (&nonce)[crypto_secretbox_NONCEBYTES]) {
  std::memset(nonce, 0, sizeof nonce);
  // The counter fills the first 8 bytes in little-endian order on every platform, and the rest
  // stay zero, so both ends derive the same nonce.
  for (int i = 0; i < 8; ++i) nonce[i] = uint8_t(counter >> (8 * i));
}
}  // namespace

StreamEncryption::StreamEncryption(const Key& key, uint64_t send_counter,
                                   uint64_t receive_counter)
    : key_(key), send_counter_(send_counter), receive_counter_(receive_counter) {
  // sodium_init is idempotent and safe to call from several threads.
  if (sodium_init() < 0) std::abort();
}

// sodium_memzero is used because a compiler may drop a plain memset on memory that is about to go
// away.
StreamEncryption::~StreamEncryption() { sodium_memzero(key_.data(), key_.size()); }

Bytes encrypt_frame(StreamEncryption& enc, std::span<const uint8_t> payload) {
  // Raised before use: starting from 0, the first frame has nonce 1. decrypt_frame counts the same
  // way.
  ++enc.send_counter_;
  uint8_t nonce[crypto_secretbox_NONCEBYTES];
  make_nonce(enc.send_counter_, nonce);
  Bytes out(payload.size() + crypto_secretbox_MACBYTES);
  crypto_secretbox_easy(out.data(), payload.data(), payload.size(), nonce, enc.key_.data());
  return out;
}

IoResult<void> decrypt_frame(StreamEncryption& enc, Bytes& frame) {
  // Frames of zero or one byte pass through unchanged and do not advance the counter. Frames from
  // encrypt_frame are longer, as they carry at least the authenticator.
  if (frame.size() <= 1) return {};
  // Advances even if the frame then fails to open, so a failed frame still uses up its number.
  ++enc.receive_counter_;
  uint8_t nonce[crypto_secretbox_NONCEBYTES];
  make_nonce(enc.receive_counter_, nonce);
  if (frame.size() < crypto_secretbox_MACBYTES) return IoError::other("decryption error");
  // Opened in place: the tag is checked before anything is written, so a frame that fails
  // stays as it came.
  if (crypto_secretbox_open_easy(frame.data(), frame.data(), frame.size(), nonce,
                                 enc.key_.data()) != 0)
    return IoError::other("decryption error");
  frame.resize(frame.size() - crypto_secretbox_MACBYTES);
  return {};
}

}  // namespace qzx
