// Length-prefix framing of every stream connection, and the optional per-frame
// encryption of the network connections.
//
// Wire form: a little-endian header of one to four bytes whose two low bits give the
// header length minus one and whose other bits give the payload length, then the payload.
#pragma once

#include <sodium.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "qzx_common/io_error.h"

namespace qzx {

using Bytes = std::vector<uint8_t>;

// Largest payload a header can announce.
constexpr size_t kMaxFrameLength = 0x3fffffff;

// A byte queue: bytes are appended at the back and consumed from the front. Storage is
// reused; consumed space is reclaimed by moving the live bytes to the front.
class ByteBuffer {
 public:
  explicit ByteBuffer(size_t initial_capacity = 0);
  ByteBuffer(ByteBuffer&&) noexcept = default;
  ByteBuffer& operator=(ByteBuffer&&) noexcept = default;

  const uint8_t* data() const { return buf_.get() + begin_; }
  size_t size() const { return end_ - begin_; }
  bool empty() const { return end_ == begin_; }
  std::span<const uint8_t> bytes() const { return {data(), size()}; }
  // Free room before the storage must grow (space already consumed counts).
  size_t free_capacity() const { return cap_ - size(); }
  size_t capacity() const { return cap_; }

  void consume(size_t n);
  void clear() { begin_ = end_ = 0; }
  void append(const uint8_t* p, size_t n);
  void append(std::span<const uint8_t> s) { append(s.data(), s.size()); }
  // Makes sure at least n more bytes fit without another allocation.
  void reserve_free(size_t n);
  // A writable region of exactly n bytes at the back; commit() says how many were filled.
  std::span<uint8_t> prepare(size_t n);
  void commit(size_t n);
  // Moves the first n bytes out as a vector.
  Bytes take(size_t n);

 private:
  void grow_for(size_t n);
  std::unique_ptr<uint8_t[]> buf_;
  size_t cap_ = 0;
  size_t begin_ = 0;
  size_t end_ = 0;
};

// One per connection, owned by its framed reader and writer.
class BytesCodec {
 public:
  BytesCodec() = default;

  void set_raw(bool raw = true) { raw_ = raw; }
  bool raw() const { return raw_; }
  void set_max_packet_length(size_t n) { max_packet_length_ = n; }
  size_t max_packet_length() const { return max_packet_length_; }
  // Payload length of a header already taken whose payload is still incomplete.
  std::optional<size_t> pending_length() const { return pending_; }

 private:
  friend IoResult<std::optional<Bytes>> bytes_codec_decode(BytesCodec&, ByteBuffer&);
  std::optional<size_t> pending_;
  size_t max_packet_length_ = std::numeric_limits<size_t>::max();
  bool raw_ = false;
};

// Takes at most one frame off the front of the buffer; no frame means more bytes are
// needed. A header announcing more than the codec's maximum fails with "Too big packet"
// and stays in the buffer. Room for a long payload is made as its bytes arrive, never
// for the announced size at once, so a header alone cannot make us allocate a gigabyte.
IoResult<std::optional<Bytes>> bytes_codec_decode(BytesCodec& codec, ByteBuffer& buf);

// The same at the end of input: bytes that do not make a frame give
// "bytes remaining on stream"; an empty buffer gives no frame (a clean end).
IoResult<std::optional<Bytes>> bytes_codec_decode_eof(BytesCodec& codec, ByteBuffer& buf);

// Appends one frame. A payload longer than kMaxFrameLength fails with "Overflow" and
// nothing is appended.
IoResult<void> bytes_codec_encode(const BytesCodec& codec, std::span<const uint8_t> payload,
                                  ByteBuffer& out);

// Header bytes of a payload length (shortest form); none when it cannot be framed.
std::optional<std::vector<uint8_t>> frame_header(size_t n);

// How many bytes the reader should ask the transport for next: enough for the rest of the
// pending payload, at least `floor`, at most `cap`.
size_t bytes_codec_read_hint(const BytesCodec& codec, const ByteBuffer& buf, size_t floor,
                             size_t cap);

// Per-connection frame encryption with a shared secret-box key and a counter per
// direction. The nonce is the advanced counter, 8 bytes little-endian, then 16 zero bytes.
class StreamEncryption {
 public:
  using Key = std::array<uint8_t, crypto_secretbox_KEYBYTES>;
  explicit StreamEncryption(const Key& key, uint64_t send_counter = 0,
                            uint64_t receive_counter = 0);
  ~StreamEncryption();
  StreamEncryption(const StreamEncryption&) = delete;
  StreamEncryption& operator=(const StreamEncryption&) = delete;

  uint64_t send_counter() const { return send_counter_; }
  uint64_t receive_counter() const { return receive_counter_; }

 private:
  friend Bytes encrypt_frame(StreamEncryption&, std::span<const uint8_t>);
  friend IoResult<void> decrypt_frame(StreamEncryption&, Bytes&);
  Key key_;
  uint64_t send_counter_;
  uint64_t receive_counter_;
};

// Seals a payload (16 bytes longer); the send counter moves first. Never fails.
Bytes encrypt_frame(StreamEncryption& enc, std::span<const uint8_t> payload);
// Opens a frame in place. Frames of 0 or 1 bytes pass unopened and leave the counter;
// otherwise the counter moves even when opening fails with "decryption error".
IoResult<void> decrypt_frame(StreamEncryption& enc, Bytes& frame);

}  // namespace qzx
