/*
 * Checks the length-prefixed framing of byte streams and the sealing of single frames. Encoding
 * appends a header and payload to a ByteBuffer; decoding takes the header off first, keeps the
 * announced length in the codec, and yields the payload once all of it is buffered. One codec
 * therefore has to stay with one stream until its frame is complete. The encryption tests work on
 * whole payloads without the codec, and there sender and receiver each keep a counter that must
 * stay in step.
 */
#include "qzx_common/bytes_codec.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>

namespace {

using qzx::ByteBuffer;
using qzx::Bytes;
using qzx::BytesCodec;

// Repeats only after 256 bytes because 131 is odd, so a shifted or swapped piece shows up in a
// comparison. The first values are 7, 138 and 13 (269 - 256).
Bytes pattern(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * 131 + 7);
  return b;
}

Bytes buffer_bytes(const ByteBuffer& b) { return Bytes(b.data(), b.data() + b.size()); }

struct HeaderCase {
  size_t n;
  Bytes header;
};

TEST(BytesCodec, ShortestHeaderAtEveryLimit) {
  // A header is the little-endian number n * 4 + (header bytes - 1), so the low two bits of the
  // first byte give the header's size. For 64 that is 64 * 4 + 1 = 257 = 0x0101, sent as 01 01;
  // for 16384 it is 65538 = 0x010002, sent as 02 00 01. The rows sit on both sides of each change
  // of size.
  const std::vector<HeaderCase> cases = {
      {0, {0x00}},
      {1, {0x04}},
      {63, {0xFC}},
      {64, {0x01, 0x01}},
      {16383, {0xFD, 0xFF}},
      {16384, {0x02, 0x00, 0x01}},
      {4194303, {0xFE, 0xFF, 0xFF}},
      {4194304, {0x03, 0x00, 0x00, 0x01}},
      {1073741823, {0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    auto h = qzx::frame_header(c.n);
    ASSERT_TRUE(h);
    EXPECT_EQ(*h, c.header);
  }
  // 2^30 * 4 is 2^32, one more than four bytes can hold, so there is no header for it.
  EXPECT_FALSE(qzx::frame_header(1073741824));
}

TEST(BytesCodec, EncodeDecodeRoundTripAcrossHeaderSizes) {
  for (size_t n : {0, 1, 63, 64, 16383, 16384, 4194303, 4194304}) {
    SCOPED_TRACE(n);
    BytesCodec enc, dec;
    ByteBuffer wire;
    Bytes payload = pattern(n);
    ASSERT_TRUE(qzx::bytes_codec_encode(enc, payload, wire).ok());
    const Bytes header = *qzx::frame_header(n);
    EXPECT_EQ(wire.size(), header.size() + n);
    EXPECT_EQ(Bytes(wire.data(), wire.data() + header.size()), header);
    auto r = qzx::bytes_codec_decode(dec, wire);
    ASSERT_TRUE(r.ok());
    ASSERT_TRUE(r->has_value());
    EXPECT_EQ(**r, payload);
    EXPECT_TRUE(wire.empty());
    // The stored length has to be cleared with the frame, or the next header would be taken for
    // payload.
    EXPECT_FALSE(dec.pending_length());
  }
}

TEST(BytesCodec, OverflowAppendsNothing) {
  BytesCodec codec;
  ByteBuffer out;
  out.append(Bytes{1, 2, 3});
  // Never read: the length check comes first.
  static const uint8_t dummy = 0;
  // The span claims 1 GiB over a single byte, so any read of the payload before the length check
  // would leave the object.
  std::span<const uint8_t> huge(&dummy, size_t(1073741824));
  auto r = qzx::bytes_codec_encode(codec, huge, out);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, qzx::IoErrorKind::InvalidInput);
  EXPECT_EQ(r.error().message, "Overflow");
  EXPECT_EQ(buffer_bytes(out), (Bytes{1, 2, 3}));
}

TEST(BytesCodec, DecoderAcceptsLongerHeaderThanNeeded) {
  // 10 bytes announced with a 4-byte header: 10 * 4 + 3 = 0x2B.
  BytesCodec codec;
  ByteBuffer buf;
  buf.append(Bytes{0x2B, 0x00, 0x00, 0x00});
  Bytes payload = pattern(10);
  buf.append(payload);
  auto r = qzx::bytes_codec_decode(codec, buf);
  ASSERT_TRUE(r.ok() && r->has_value());
  EXPECT_EQ(**r, payload);

  ByteBuffer empty_frame;
  empty_frame.append(Bytes{0x00});
  // The same codec is used again, so this also shows that the first frame left no state behind. A
  // zero-length frame gives a value holding no bytes, which differs from the missing value that
  // means more input is needed.
  auto e = qzx::bytes_codec_decode(codec, empty_frame);
  ASSERT_TRUE(e.ok() && e->has_value());
  EXPECT_TRUE((*e)->empty());
}

TEST(BytesCodec, HeaderArrivingByteByByteIsNotConsumedEarly) {
  // 16384 bytes: header 02 00 01.
  BytesCodec codec;
  ByteBuffer buf;
  Bytes payload = pattern(16384);
  // The low bits of 0x02 are 2, so the decoder must wait for three header bytes and leave what it
  // has in the buffer.
  buf.append(Bytes{0x02});
  auto r = qzx::bytes_codec_decode(codec, buf);
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r->has_value());
  EXPECT_EQ(buf.size(), 1u);
  buf.append(Bytes{0x00});
  r = qzx::bytes_codec_decode(codec, buf);
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r->has_value());
  EXPECT_EQ(buf.size(), 2u);
  EXPECT_FALSE(codec.pending_length());
  buf.append(Bytes{0x01});
  r = qzx::bytes_codec_decode(codec, buf);
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r->has_value());
  // With the third byte the header leaves the buffer and its length moves into the codec, so later
  // calls must not look for a header again.
  EXPECT_EQ(buf.size(), 0u);
  EXPECT_EQ(codec.pending_length(), 16384u);
  // The payload in uneven pieces.
  size_t at = 0;
  // The pieces add up to 1 + 999 + 8192 + 7192 = 16384, so only the last one completes the frame.
  for (size_t piece : {1u, 999u, 8192u, 7192u}) {
    buf.append(payload.data() + at, piece);
    at += piece;
    r = qzx::bytes_codec_decode(codec, buf);
    ASSERT_TRUE(r.ok());
    if (at < payload.size()) {
      EXPECT_FALSE(r->has_value()) << at;
    }
  }
  ASSERT_TRUE(r->has_value());
  EXPECT_EQ(**r, payload);
}

TEST(BytesCodec, TwoFramesInOneReadGiveTwoDecodes) {
  BytesCodec codec;
  ByteBuffer buf;
  ASSERT_TRUE(qzx::bytes_codec_encode(codec, Bytes{'a', 'b'}, buf).ok());
  // 300 bytes need a two-byte header, so the second frame starts with a different header size from
  // the first.
  ASSERT_TRUE(qzx::bytes_codec_encode(codec, pattern(300), buf).ok());
  auto a = qzx::bytes_codec_decode(codec, buf);
  auto b = qzx::bytes_codec_decode(codec, buf);
  // Both frames are used up by now, so this call finds an empty buffer and must report no frame,
  // not an error.
  auto c = qzx::bytes_codec_decode(codec, buf);
  ASSERT_TRUE(a.ok() && a->has_value() && b.ok() && b->has_value() && c.ok());
  EXPECT_EQ(**a, (Bytes{'a', 'b'}));
  EXPECT_EQ(**b, pattern(300));
  EXPECT_FALSE(c->has_value());
}

TEST(BytesCodec, MaximumPacketLength) {
  struct Case {
    size_t n;
    bool ok;
  };
  // The limit is inclusive: 100 passes and 101 fails.
  for (Case c : {Case{100, true}, Case{101, false}}) {
    SCOPED_TRACE(c.n);
    BytesCodec codec;
    codec.set_max_packet_length(100);
    ByteBuffer buf;
    // A separate codec without the limit does the encoding, so the refusal below can only come
    // from the decoder.
    ASSERT_TRUE(qzx::bytes_codec_encode(BytesCodec{}, pattern(c.n), buf).ok());
    size_t before = buf.size();
    auto r = qzx::bytes_codec_decode(codec, buf);
    if (c.ok) {
      ASSERT_TRUE(r.ok() && r->has_value());
      EXPECT_EQ(**r, pattern(c.n));
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().kind, qzx::IoErrorKind::InvalidData);
      EXPECT_EQ(r.error().message, "Too big packet");
      EXPECT_EQ(buf.size(), before);  // the header stays
    }
  }
}

TEST(BytesCodec, RawModeHasNoHeaders) {
  BytesCodec codec;
  // In framed mode 0xFC would announce 63 bytes; here it is ordinary data. With no frame limits on
  // the wire, the two encoded pieces come out as one.
  codec.set_raw();
  ByteBuffer buf;
  auto none = qzx::bytes_codec_decode(codec, buf);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
  ASSERT_TRUE(qzx::bytes_codec_encode(codec, Bytes{0xFC, 1, 2}, buf).ok());
  ASSERT_TRUE(qzx::bytes_codec_encode(codec, Bytes{3}, buf).ok());
  EXPECT_EQ(buffer_bytes(buf), (Bytes{0xFC, 1, 2, 3}));
  auto r = qzx::bytes_codec_decode(codec, buf);
  ASSERT_TRUE(r.ok() && r->has_value());
  EXPECT_EQ(**r, (Bytes{0xFC, 1, 2, 3}));
  EXPECT_TRUE(buf.empty());
}

TEST(BytesCodec, EndOfInputRules) {
  struct Case {
    const char* name;
    Bytes input;
    bool error;
  };
  // 0x01 promises a second header byte that never comes. 0x08 is 2 * 4 + 0, a complete one-byte
  // header for two payload bytes. What counts at the end is whether bytes are left in the buffer,
  // not whether a payload is still due.
  const std::vector<Case> cases = {
      {"empty", {}, false},
      {"partial header", {0x01}, true},
      {"complete header only", {0x08}, false},  // header left the buffer already
      {"inside payload", {0x08, 'x'}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BytesCodec codec;
    ByteBuffer buf;
    buf.append(c.input);
    // This first call is what moves a complete header out of the buffer; the end-of-input result
    // below depends on it.
    auto first = qzx::bytes_codec_decode(codec, buf);
    ASSERT_TRUE(first.ok());
    ASSERT_FALSE(first->has_value());
    auto r = qzx::bytes_codec_decode_eof(codec, buf);
    if (c.error) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().kind, qzx::IoErrorKind::Other);
      EXPECT_EQ(r.error().message, "bytes remaining on stream");
    } else {
      ASSERT_TRUE(r.ok());
      EXPECT_FALSE(r->has_value());
    }
  }
  // A complete frame still comes out at the end.
  BytesCodec codec;
  ByteBuffer buf;
  buf.append(Bytes{0x04, 'z'});
  auto r = qzx::bytes_codec_decode_eof(codec, buf);
  ASSERT_TRUE(r.ok() && r->has_value());
  EXPECT_EQ(**r, Bytes{'z'});
}

TEST(BytesCodec, HugeAnnouncedLengthDoesNotAllocateUpFront) {
  BytesCodec codec;
  ByteBuffer buf(8192);
  // 0xFFFFFFFF shifted right by two is 1073741823, the largest length a header can carry.
  buf.append(Bytes{0xFF, 0xFF, 0xFF, 0xFF});  // 1 GiB - 1 announced
  auto r = qzx::bytes_codec_decode(codec, buf);
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r->has_value());
  EXPECT_EQ(codec.pending_length(), 1073741823u);
  // Four received bytes may not make the buffer reserve the announced size; growth has to follow
  // the data that arrives.
  EXPECT_LE(buf.capacity(), size_t(2) << 20);
  // The read hint never asks for more than the cap either.
  EXPECT_EQ(qzx::bytes_codec_read_hint(codec, buf, 8192, 1 << 20), size_t(1) << 20);
}

TEST(BytesCodec, LargePayloadGrowsAsBytesArrive) {
  BytesCodec codec;
  ByteBuffer buf(8192);
  Bytes payload = pattern(3 * 1024 * 1024 + 17);
  auto header = *qzx::frame_header(payload.size());
  buf.append(header);
  std::optional<Bytes> got;
  // 3145745 bytes make 48 pieces of 65536 and a last one of 17, so got is filled on the 49th pass
  // only.
  for (size_t at = 0; at < payload.size(); at += 65536) {
    size_t n = std::min<size_t>(65536, payload.size() - at);
    // prepare gives writable space at the end of the buffer, and the bytes count as content only
    // after commit.
    auto dst = buf.prepare(n);
    std::copy_n(payload.data() + at, n, dst.data());
    buf.commit(n);
    auto r = qzx::bytes_codec_decode(codec, buf);
    ASSERT_TRUE(r.ok());
    if (r->has_value()) got = std::move(**r);
  }
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, payload);
}

// ---------------------------------------------------------------- encryption

qzx::StreamEncryption::Key test_key(uint8_t seed) {
  qzx::StreamEncryption::Key k;
  for (size_t i = 0; i < k.size(); ++i) k[i] = uint8_t(seed + i);
  return k;
}

TEST(StreamEncryption, SealedFrameUsesCounterNonceAndIsLonger) {
  qzx::StreamEncryption enc(test_key(1));
  Bytes payload = {'h', 'e', 'l', 'l', 'o'};
  Bytes a = qzx::encrypt_frame(enc, payload);
  Bytes b = qzx::encrypt_frame(enc, payload);
  // The 16 extra bytes are the secretbox authentication tag; the nonce isn't sent, since both
  // sides derive it from their counters.
  EXPECT_EQ(a.size(), payload.size() + 16);
  EXPECT_EQ(b.size(), payload.size() + 16);
  EXPECT_NE(a, b);
  EXPECT_EQ(enc.send_counter(), 2u);

  // Independent check of the wire form: nonce = LE64(counter) || 16 zero bytes.
  auto key = test_key(1);
  // The counter goes up before it is used, so the first frame is sealed with 1, not 0. Setting
  // only nonce[0] is enough for values below 256.
  for (uint64_t counter : {1u, 2u}) {
    uint8_t nonce[24] = {};
    nonce[0] = uint8_t(counter);
    Bytes expect(payload.size() + 16);
    crypto_secretbox_easy(expect.data(), payload.data(), payload.size(), nonce, key.data());
    EXPECT_EQ(counter == 1 ? a : b, expect);
  }
  // Empty payloads are sealed too.
  EXPECT_EQ(qzx::encrypt_frame(enc, Bytes{}).size(), 16u);
}

TEST(StreamEncryption, OpeningKeepsInStepAndShortFramesPassUnopened) {
  qzx::StreamEncryption sender(test_key(9));
  qzx::StreamEncryption receiver(test_key(9));

  Bytes one = {0x42};
  ASSERT_TRUE(qzx::decrypt_frame(receiver, one).ok());
  EXPECT_EQ(one, Bytes{0x42});
  // Frames of zero or one byte are handed through as they are and leave the counter alone, so they
  // don't put the two sides out of step.
  EXPECT_EQ(receiver.receive_counter(), 0u);

  Bytes empty;
  ASSERT_TRUE(qzx::decrypt_frame(receiver, empty).ok());
  EXPECT_EQ(receiver.receive_counter(), 0u);

  // A two-byte frame fails and moves the counter; the sender skips one number to match.
  Bytes two = {1, 2};
  auto bad = qzx::decrypt_frame(receiver, two);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().kind, qzx::IoErrorKind::Other);
  EXPECT_EQ(bad.error().message, "decryption error");
  EXPECT_EQ(receiver.receive_counter(), 1u);
  (void)qzx::encrypt_frame(sender, Bytes{'-'});

  Bytes msg = {'f', 'r', 'a', 'm', 'e'};
  // This is the sender's second frame, sealed with counter 2. The receiver stands at 1 after the
  // failure and moves to 2 to open it.
  Bytes sealed = qzx::encrypt_frame(sender, msg);
  ASSERT_TRUE(qzx::decrypt_frame(receiver, sealed).ok());
  EXPECT_EQ(sealed, msg);
  EXPECT_EQ(receiver.receive_counter(), 2u);
}

TEST(StreamEncryption, TamperedOrWrongKeyOrOutOfStepFails) {
  struct Case {
    const char* name;
    uint8_t receiver_seed;
    uint64_t receiver_start;
    bool flip;
  };
  for (Case c : {Case{"tampered", 5, 0, true}, Case{"wrong key", 6, 0, false},
                 Case{"out of step", 5, 1, false}}) {
    SCOPED_TRACE(c.name);
    qzx::StreamEncryption sender(test_key(5));
    // The last argument is the starting receive counter. Starting at 1, the receiver tries 2 on a
    // frame sealed with 1, so the right key alone isn't enough.
    qzx::StreamEncryption receiver(test_key(c.receiver_seed), 0, c.receiver_start);
    Bytes sealed = qzx::encrypt_frame(sender, pattern(40));
    // The sealed frame is 40 + 16 = 56 bytes with the tag first, so byte 20 is the fifth byte of
    // the encrypted payload.
    if (c.flip) sealed[20] ^= 1;
    Bytes copy = sealed;
    auto r = qzx::decrypt_frame(receiver, sealed);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "decryption error");
    EXPECT_EQ(sealed, copy);  // not delivered, not half-replaced
  }
}

}  // namespace
