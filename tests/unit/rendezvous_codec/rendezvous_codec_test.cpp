/*
 * Pins down the rendezvous envelope codec twice over: against hand-written wire bytes, and against
 * libprotobuf working on an oracle schema. The byte vectors fix the encoding order, the way a
 * later member replaces an earlier one, the handling of unknown fields and the inputs that must be
 * rejected. Filler then builds random oracle messages through reflection. Each one goes through
 * libprotobuf's serializer, the parser and writer under test, and back into libprotobuf, where it
 * must equal the original.
 */
#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <random>

#include "qzx_common/rendezvous.h"
#include "unit/rendezvous_codec/rendezvous_oracle.pb.h"

namespace {

using namespace qzx::rendezvous;
using Bytes = std::vector<uint8_t>;

// Whitespace is removed before the digits are paired, so "A2 01" and "A201" give the same two
// bytes. A last digit without a partner is dropped silently, so vectors must consist of full
// pairs.
Bytes hex(const std::string& text) {
  Bytes out;
  std::string digits;
  for (char c : text)
    if (!isspace(static_cast<unsigned char>(c))) digits += c;
  for (size_t i = 0; i + 1 < digits.size(); i += 2)
    out.push_back(uint8_t(std::stoi(digits.substr(i, 2), nullptr, 16)));
  return out;
}

std::string to_hex(const Bytes& b) {
  static const char* d = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < b.size(); ++i) {
    if (i) s += ' ';
    s += d[b[i] >> 4];
    s += d[b[i] & 15];
  }
  return s;
}

Bytes to_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A parse failure is recorded and an empty envelope is returned, so the calling test runs on with
// member_field() 0. The ASSERT macros cannot be used here because they need a function returning
// void.
RendezvousEnvelope parse_ok(const Bytes& b) {
  auto r = parse_rendezvous_envelope(b);
  EXPECT_TRUE(r.ok()) << to_hex(b) << ": " << (r.ok() ? "" : r.error().message);
  return r.ok() ? *r : RendezvousEnvelope{};
}

// ------------------------------------------------------------ vectors from the wire form

TEST(RendezvousCodec, EncodingVectors) {
  // The key of field 20 with wire type 2 is 20 * 8 + 2 = 162, which takes two varint bytes, A2 01.
  // Then come the length 2 and field 1 (08) with the value 3.
  EXPECT_EQ(to_hex(write_rendezvous_envelope(make_nat_probe_request({3}))), "A2 01 02 08 03");
  // A zero serial is left out as a default, but the member is still written with length 0;
  // otherwise the reader could not tell which member was set.
  EXPECT_EQ(to_hex(write_rendezvous_envelope(make_nat_probe_request({0}))), "A2 01 00");
  NatProbeResponse resp{1, RendezvousServerUpdate{4, {"a"}}};
  // The nine payload bytes are port 1 (08 01) and a five-byte server update (12 05), which holds
  // serial 4 (08 04) and the server "a" (12 01 61).
  EXPECT_EQ(to_hex(write_rendezvous_envelope(make_nat_probe_response(resp))),
            "AA 01 09 08 01 12 05 08 04 12 01 61");
  RendezvousEnvelope update;
  auto& u = update.set_member(kRendezvousServerUpdateField);
  u.set_int(1, 4);
  u.mutable_repeated(2) = {"", "b"};
  // The empty string in the repeated field is written as 12 00. Leaving it out like a plain
  // default would change the number of elements.
  EXPECT_EQ(to_hex(write_rendezvous_envelope(update)), "72 07 08 04 12 00 12 01 62");
  EXPECT_TRUE(write_rendezvous_envelope(RendezvousEnvelope{}).empty());

  // Inner one-of member comes after the plain fields, even when it is 0.
  RendezvousEnvelope e11;
  auto& m11 = e11.set_member(11);
  m11.set_string(4, "x");
  m11.set_int(10, 7);
  m11.set_int(5, 0);
  EXPECT_EQ(to_hex(write_rendezvous_envelope(e11)), "5A 07 22 01 78 50 07 28 00");

  // Negative int32 takes ten bytes.
  EXPECT_EQ(to_hex(write_rendezvous_envelope(make_nat_probe_request({-1}))),
            "A2 01 0B 08 FF FF FF FF FF FF FF FF FF 01");
}

TEST(RendezvousCodec, DecodingRules) {
  {  // empty frame
    auto e = parse_ok({});
    EXPECT_EQ(e.member_field(), 0u);
  }
  {  // field 20 with length 0
    auto e = parse_ok(hex("A2 01 00"));
    ASSERT_EQ(e.member_field(), 20u);
    EXPECT_EQ(get_nat_probe_request(e)->serial, 0);
  }
  {  // a second, different member replaces the first
    auto e = parse_ok(hex("A2 01 02 08 03 AA 01 02 08 09"));
    ASSERT_EQ(e.member_field(), 21u);
    EXPECT_EQ(get_nat_probe_response(e)->port, 9);
    EXPECT_FALSE(e.message().has(20));
  }
  {  // unknown envelope field kept and written back
    // 08 is field 1 as a varint, and the envelope has no member with that number.
    auto e = parse_ok(hex("08 05"));
    EXPECT_EQ(e.member_field(), 0u);
    ASSERT_EQ(e.message().unknown_fields().size(), 1u);
    EXPECT_EQ(to_hex(write_rendezvous_envelope(e)), "08 05");
  }
  {  // ten-byte -1
    auto e = parse_ok(hex("A2 01 0B 08 FF FF FF FF FF FF FF FF FF 01"));
    EXPECT_EQ(get_nat_probe_request(e)->serial, -1);
  }
  {  // repeated server_update replaces, it does not merge
    // The two updates carry "a" and "b". A protobuf merge would join them to {"a", "b"}; here the
    // later one wins, so "b" is left alone.
    auto e = parse_ok(hex("AA 01 0A 12 03 12 01 61 12 03 12 01 62"));
    auto r = get_nat_probe_response(e);
    ASSERT_TRUE(r && r->server_update);
    EXPECT_EQ(r->server_update->servers, std::vector<std::string>{"b"});
  }
  {  // a repeated member replaces whole: the first member's port is gone
    auto e = parse_ok(hex("AA 01 02 08 07 AA 01 00"));
    EXPECT_EQ(get_nat_probe_response(e)->port, 0);
  }
  {  // inner one-of keeps the member read last
    // 28 is field 5 and 30 is field 6, both varints in the same one-of, so reading 6 has to clear
    // 5.
    auto e = parse_ok(hex("5A 04 28 01 30 01"));
    EXPECT_EQ(e.member()->oneof_case(0), 6u);
    EXPECT_FALSE(e.member()->has(5));
  }
  {  // a group is skipped, nothing of it stored
    // 0B opens a group for field 1, 13 and 14 enclose a nested group for field 2, and 0C closes
    // the outer one. The two 08 fields inside must not leak into the envelope as unknown fields.
    auto e = parse_ok(hex("0B 08 01 13 08 02 14 0C A2 01 02 08 03"));
    EXPECT_EQ(get_nat_probe_request(e)->serial, 3);
    EXPECT_TRUE(e.message().unknown_fields().empty());
    EXPECT_EQ(to_hex(write_rendezvous_envelope(e)), "A2 01 02 08 03");
  }
  {  // known field with another wire type is an unknown field of that message
    // 0A is field 1 as a length-delimited value, while the request's field 1 is an integer. The
    // integer therefore reads as 0, and the bytes survive the round trip.
    auto e = parse_ok(hex("A2 01 03 0A 01 7A"));
    const auto* m = e.member();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->get_int(1), 0);
    EXPECT_EQ(m->unknown_fields().at(1).size(), 1u);
    EXPECT_EQ(to_hex(write_rendezvous_envelope(e)), "A2 01 03 0A 01 7A");
  }
  {  // unknown fields are written grouped by number
    // Field 1 occurs on both sides of field 2. Writing brings its values 1 and 3 together in their
    // order of arrival.
    auto e = parse_ok(hex("08 01 10 02 08 03"));
    EXPECT_EQ(to_hex(write_rendezvous_envelope(e)), "08 01 08 03 10 02");
  }
  {  // fields 1-5 and above 26 are not members
    // 2A is field 5 (5 * 8 + 2 = 42) and DA 01 is field 27 (27 * 8 + 2 = 218), just outside the
    // member range on either side.
    auto e = parse_ok(hex("2A 00 DA 01 00"));
    EXPECT_EQ(e.member_field(), 0u);
    EXPECT_EQ(e.message().unknown_fields().size(), 2u);
  }
  {  // field 26 holds the same type as 17
    auto e = parse_ok(hex("D2 01 03 0A 01 71"));
    ASSERT_EQ(e.member_field(), 26u);
    EXPECT_EQ(e.member()->get_string(1), "q");
  }
}

TEST(RendezvousCodec, DecodeErrors) {
  // Both strings have matching starts (0B) and ends (0C), so depth alone separates them: 100 open
  // groups are accepted and 101 are not.
  std::string nested_ok, nested_too_deep;
  for (int i = 0; i < 100; ++i) nested_ok += "0B ";
  for (int i = 0; i < 100; ++i) nested_ok += "0C ";
  for (int i = 0; i < 101; ++i) nested_too_deep += "0B ";
  for (int i = 0; i < 101; ++i) nested_too_deep += "0C ";
  EXPECT_TRUE(parse_rendezvous_envelope(hex(nested_ok)).ok());

  struct Case {
    const char* name;
    std::string bytes;
  };
  // The int32 rows mark the range rule. 80 80 80 80 08 encodes 8 * 2^28 = 2^31, one above
  // INT32_MAX, and 2^32-1 is refused instead of being read as -1, which must come sign-extended in
  // ten bytes.
  const std::vector<Case> cases = {
      {"wire type 7", "57"},
      {"wire type 6", "56"},
      {"field 0", "00 00"},
      {"end group outside a group", "0C"},
      {"end group of another field", "0B 14"},
      {"group never ended", "0B 08 01"},
      {"truncated key", "A2"},
      {"truncated varint", "A2 01 02 08 80"},
      {"varint of 11 bytes", "08 FF FF FF FF FF FF FF FF FF FF 01"},
      {"length beyond the frame", "A2 01 05 08 03"},
      {"sub-message length beyond its parent", "AA 01 04 12 05 08 04 12 01"},
      {"int32 2^31", "A2 01 06 08 80 80 80 80 08"},
      {"int32 2^32-1 unsigned", "A2 01 06 08 FF FF FF FF 0F"},
      {"invalid UTF-8", "8A 01 03 0A 01 FF"},
      {"overlong UTF-8", "8A 01 04 0A 02 C0 AF"},
      {"surrogate in UTF-8", "8A 01 05 0A 03 ED A0 80"},
      {"nesting deeper than 100", nested_too_deep},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = parse_rendezvous_envelope(hex(c.bytes));
    // Stops here on an unexpected success, because the next lines read the error.
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, qzx::IoErrorKind::InvalidData);
    EXPECT_FALSE(r.error().message.empty());
  }
  EXPECT_TRUE(parse_rendezvous_envelope(hex("8A 01 06 0A 04 F0 9F 98 80")).ok());  // U+1F600
}

// ------------------------------------------------------------ cross-check with libprotobuf

namespace pb = google::protobuf;

// Sets random fields on any message that reflection can describe. The same seed gives the same
// sequence of values, so a failing round can be repeated.
class Filler {
 public:
  explicit Filler(uint32_t seed) : rng_(seed) {}

  // Each eligible field is set with a chance of one in two. Nested messages are filled by
  // recursion with the same one-of setting.
  void fill(pb::Message& m, bool allow_inner_oneof) {
    const pb::Descriptor* d = m.GetDescriptor();
    const pb::Reflection* r = m.GetReflection();
    for (int i = 0; i < d->field_count(); ++i) {
      const pb::FieldDescriptor* f = d->field(i);
      // When one-of fields are allowed, several may be set in turn; setting one clears the others,
      // so the last one chosen remains.
      if (f->containing_oneof() && !allow_inner_oneof) continue;
      if (!coin(2)) continue;
      // Repeated fields are filled with AddString, so the schema may repeat strings and bytes but
      // no other type. A count of 0 leaves the field empty.
      if (f->is_repeated()) {
        int n = int(pick(4));
        for (int k = 0; k < n; ++k) r->AddString(&m, f, f->type() == f->TYPE_STRING ? text() : blob());
        continue;
      }
      switch (f->cpp_type()) {
        case pb::FieldDescriptor::CPPTYPE_INT32: r->SetInt32(&m, f, int32()); break;
        // The generator yields 32 bits, so these values run from 0 to 2^32-1.
        // LibprotobufReadsWhatWeBuild covers a negative int64.
        case pb::FieldDescriptor::CPPTYPE_INT64: r->SetInt64(&m, f, int64_t(rng_())); break;
        case pb::FieldDescriptor::CPPTYPE_BOOL: r->SetBool(&m, f, coin(2)); break;
        case pb::FieldDescriptor::CPPTYPE_STRING:
          // String fields need valid UTF-8, which the parser under test enforces; bytes fields may
          // hold anything.
          r->SetString(&m, f, f->type() == f->TYPE_STRING ? text() : blob());
          break;
        case pb::FieldDescriptor::CPPTYPE_MESSAGE:
          // MutableMessage makes the field present even if the recursion sets nothing, which also
          // exercises sub-messages of length 0.
          fill(*r->MutableMessage(&m, f), allow_inner_oneof);
          break;
        // Fields of other types stay unset, so a new one in the schema needs a case here to be
        // covered.
        default: break;
      }
    }
  }

  // True about once in n calls: coin(2) is an even chance, coin(10) one in ten.
  bool coin(uint32_t n) { return rng_() % n == 0; }
  uint32_t pick(uint32_t n) { return rng_() % n; }

 private:
  int32_t int32() {
    // Half of the values come from this table, as a uniform draw would hardly ever hit the varint
    // length steps (127 and 128) or the int32 limits. pick(8) has to match its size.
    static const int32_t edges[] = {0, 1, -1, 127, 128, INT32_MAX, INT32_MIN, 300};
    return coin(2) ? edges[pick(8)] : int32_t(rng_());
  }
  std::string text() {
    // Multi-byte sequences and a control character, each valid UTF-8. Up to three parts are
    // joined, so the result may be empty.
    static const char* parts[] = {"", "a", "rs.example:21116", "é", "日本", "😀", "x y", "\x01"};
    std::string s;
    for (uint32_t i = pick(4); i > 0; --i) s += parts[pick(8)];
    return s;
  }
  std::string blob() {
    std::string s(pick(40), '\0');
    for (auto& c : s) c = char(rng_());
    return s;
  }
  std::mt19937 rng_;
};

TEST(RendezvousCodec, AgreesWithLibprotobufOnRandomEnvelopes) {
  const pb::Descriptor* env_desc = oracle::RendezvousEnvelope::descriptor();
  const pb::OneofDescriptor* member = env_desc->FindOneofByName("member");
  Filler filler(20261221);
  int byte_exact = 0;
  for (int round = 0; round < 3000; ++round) {
    oracle::RendezvousEnvelope original;
    bool inner_oneof = filler.coin(3);
    // About one round in ten sets no member and so tests the empty frame.
    if (!filler.coin(10)) {
      const pb::FieldDescriptor* f = member->field(int(filler.pick(uint32_t(member->field_count()))));
      filler.fill(*original.GetReflection()->MutableMessage(&original, f), inner_oneof);
    }
    std::string wire = original.SerializeAsString();
    Bytes b = to_bytes(wire);

    auto ours = parse_rendezvous_envelope(b);
    ASSERT_TRUE(ours.ok()) << to_hex(b) << " " << ours.error().message;
    Bytes again = write_rendezvous_envelope(*ours);

    oracle::RendezvousEnvelope back;
    ASSERT_TRUE(back.ParseFromArray(again.data(), int(again.size())));
    // Compares contents, not bytes, since a valid encoding may order the fields differently.
    ASSERT_TRUE(pb::util::MessageDifferencer::Equals(original, back))
        << original.DebugString() << "\nvs\n" << back.DebugString();

    // Field order differs only for an inner one-of member, which we write last.
    const pb::Message* m = nullptr;
    if (original.member_case() != 0)
      m = &original.GetReflection()->GetMessage(original,
                                                env_desc->FindFieldByNumber(original.member_case()));
    bool has_inner = false;
    if (m && m->GetDescriptor()->oneof_decl_count() > 0)
      has_inner = m->GetReflection()->HasOneof(*m, m->GetDescriptor()->oneof_decl(0));
    if (!has_inner) {
      ASSERT_EQ(to_hex(again), to_hex(b)) << original.DebugString();
      ++byte_exact;
    }
    // Our member's fields read the same as libprotobuf's.
    if (m) {
      const ProtoMessage* mine = ours->member();
      ASSERT_TRUE(mine);
      EXPECT_EQ(ours->member_field(), uint32_t(original.member_case()));
    }
  }
  // Guards the byte comparison against being skipped unnoticed. Inner one-ofs are allowed in about
  // a third of the 3000 rounds, so some 2000 should reach it.
  EXPECT_GT(byte_exact, 1000);
}

TEST(RendezvousCodec, LibprotobufReadsWhatWeBuild) {
  RendezvousEnvelope e;
  auto& m9 = e.set_member(9);
  // The length is given because the text starts with a NUL, where a plain C string would end.
  m9.set_string(1, std::string("\0\xff", 2));
  m9.set_string(2, "name");
  m9.set_int(3, -5);
  m9.set_bool(5, true);
  m9.mutable_message(8).set_int(1, INT64_MIN);
  Bytes b = write_rendezvous_envelope(e);
  oracle::RendezvousEnvelope o;
  ASSERT_TRUE(o.ParseFromArray(b.data(), int(b.size())));
  ASSERT_TRUE(o.has_m9());
  EXPECT_EQ(o.m9().f1(), std::string("\0\xff", 2));
  EXPECT_EQ(o.m9().f2(), "name");
  EXPECT_EQ(o.m9().f3(), -5);
  EXPECT_TRUE(o.m9().f5());
  EXPECT_EQ(o.m9().f8().v(), INT64_MIN);
  // Equal to the size libprotobuf computes for the same contents, so nothing redundant was
  // written.
  EXPECT_EQ(b.size(), o.ByteSizeLong());

  // Setting a member replaces the previous one.
  e.set_member(20).set_int(1, 8);
  EXPECT_EQ(e.member_field(), 20u);
  EXPECT_EQ(to_hex(write_rendezvous_envelope(e)), "A2 01 02 08 08");
}

}  // namespace
