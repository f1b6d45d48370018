/*
 * Reads and writes protobuf wire-format messages from descriptor tables instead of generated
 * classes. A ProtoMessage keeps one value slot per descriptor field, in the same order, plus a map
 * of fields the descriptor does not cover. Codec::parse fills those slots from a bounded Reader,
 * and encoding takes two passes: Codec::size computes and caches nested lengths, then Codec::write
 * emits bytes relying on them. Size must therefore run right before write, with no change to the
 * message in between. The functions at the end convert between envelopes and plain request and
 * response structs.
 */
#include <algorithm>
#include <cassert>
#include <cstring>

#include "platform/system.h"
#include "qzx_common/rendezvous.h"

namespace qzx::rendezvous {

// ------------------------------------------------------------------ descriptors

const FieldDesc* MessageDesc::find(uint32_t number) const {
  int i = index_of(number);
  return i < 0 ? nullptr : &fields[size_t(i)];
}

// Returns the position in fields, not the field number, and the same position addresses values_.
// In EnvelopeMember7 field 2 sits at index 0. An undefined number gives -1.
int MessageDesc::index_of(uint32_t number) const {
  for (size_t i = 0; i < fields.size(); ++i)
    if (fields[i].number == number) return int(i);
  return -1;
}

namespace desc {
using T = FieldType;
namespace {
// An oneof of -1 leaves the field outside any one-of, while fields sharing a non-negative value
// exclude each other.
FieldDesc f(uint32_t n, FieldType t, const MessageDesc* m = nullptr, int oneof = -1) {
  return FieldDesc{n, t, m, oneof};
}
}  // namespace

// Messages point at these objects and operator== compares descriptors by address, so a copied
// descriptor would make otherwise equal messages differ.
const MessageDesc Int64Message{"Int64Message", {f(1, T::Int64)}};
const MessageDesc NatProbeRequest{"NatProbeRequest", {f(1, T::Int32)}};
const MessageDesc RendezvousServerUpdate{"RendezvousServerUpdate",
                                         {f(1, T::Int32), f(2, T::RepeatedString)}};
const MessageDesc NatProbeResponse{"NatProbeResponse",
                                   {f(1, T::Int32), f(2, T::Message, &RendezvousServerUpdate)}};
const MessageDesc EnvelopeMember6{"EnvelopeMember6", {f(1, T::String), f(2, T::Int32)}};
const MessageDesc EnvelopeMember7{"EnvelopeMember7", {f(2, T::Bool)}};
const MessageDesc EnvelopeMember8{
    "EnvelopeMember8",
    {f(1, T::String), f(2, T::Int32), f(3, T::String), f(4, T::Int32), f(5, T::String),
     f(6, T::String), f(7, T::Int32), f(8, T::Bool), f(9, T::Int32), f(10, T::Bytes)}};
const MessageDesc EnvelopeMember9{
    "EnvelopeMember9",
    {f(1, T::Bytes), f(2, T::String), f(3, T::Int32), f(4, T::Int32), f(5, T::Bool),
     f(6, T::Int32), f(7, T::Bytes), f(8, T::Message, &Int64Message)}};
const MessageDesc EnvelopeMember10{
    "EnvelopeMember10",
    {f(1, T::Bytes), f(2, T::String), f(3, T::String), f(4, T::Int32), f(5, T::String),
     f(6, T::Int32), f(7, T::Bytes)}};
// Fields 5 and 6 share group 0, so storing one resets the other, and even a zero or false in them
// is sent.
const MessageDesc EnvelopeMember11{
    "EnvelopeMember11",
    {f(1, T::Bytes), f(2, T::Bytes), f(3, T::Int32), f(4, T::String), f(5, T::Int32, nullptr, 0),
     f(6, T::Bool, nullptr, 0), f(7, T::String), f(8, T::Int32), f(9, T::Bool), f(10, T::Int32),
     f(11, T::Bytes)},
    1};
const MessageDesc EnvelopeMember12{
    "EnvelopeMember12",
    {f(1, T::Bytes), f(2, T::String), f(3, T::Bytes), f(4, T::Message, &Int64Message)}};
const MessageDesc EnvelopeMember13{"EnvelopeMember13",
                                   {f(1, T::Bytes), f(2, T::Bytes), f(3, T::String),
                                    f(4, T::String), f(5, T::String), f(6, T::Bytes)}};
const MessageDesc EnvelopeMember15{
    "EnvelopeMember15",
    {f(1, T::String), f(2, T::Bytes), f(3, T::Bytes), f(4, T::String), f(5, T::Bool)}};
const MessageDesc EnvelopeMember16{"EnvelopeMember16", {f(1, T::Int32), f(2, T::Int32)}};
const MessageDesc EnvelopeMember17{"EnvelopeMember17", {f(1, T::String)}};
const MessageDesc EnvelopeMember18{
    "EnvelopeMember18",
    {f(1, T::String), f(2, T::String), f(3, T::Bytes), f(4, T::String), f(5, T::Bool),
     f(6, T::String), f(7, T::Int32), f(8, T::String), f(9, T::Message, &Int64Message)}};
// Number 8 is skipped, so field 9 sits at index 7. A field 8 on the wire is kept as an unknown
// field.
const MessageDesc EnvelopeMember19{
    "EnvelopeMember19",
    {f(1, T::Bytes), f(2, T::String), f(3, T::String), f(4, T::String, nullptr, 0),
     f(5, T::Bytes, nullptr, 0), f(6, T::String), f(7, T::String), f(9, T::Int32),
     f(10, T::Bytes), f(11, T::Int32)},
    1};
const MessageDesc EnvelopeMember22{"EnvelopeMember22",
                                   {f(1, T::String), f(2, T::String), f(3, T::String),
                                    f(4, T::String), f(5, T::String), f(6, T::String),
                                    f(7, T::String)}};
const MessageDesc EnvelopeMember23{"EnvelopeMember23", {f(1, T::String), f(2, T::RepeatedString)}};
const MessageDesc EnvelopeMember24{"EnvelopeMember24", {f(1, T::Bytes)}};
const MessageDesc EnvelopeMember25{"EnvelopeMember25", {f(1, T::RepeatedBytes)}};
// All fields are in group 0, so setting one member drops the previous one. Fields 17 and 26 share
// a descriptor, which means the field number, not the descriptor, identifies the member.
const MessageDesc RendezvousEnvelope{
    "RendezvousEnvelope",
    {f(6, T::Message, &EnvelopeMember6, 0), f(7, T::Message, &EnvelopeMember7, 0),
     f(8, T::Message, &EnvelopeMember8, 0), f(9, T::Message, &EnvelopeMember9, 0),
     f(10, T::Message, &EnvelopeMember10, 0), f(11, T::Message, &EnvelopeMember11, 0),
     f(12, T::Message, &EnvelopeMember12, 0), f(13, T::Message, &EnvelopeMember13, 0),
     f(14, T::Message, &RendezvousServerUpdate, 0), f(15, T::Message, &EnvelopeMember15, 0),
     f(16, T::Message, &EnvelopeMember16, 0), f(17, T::Message, &EnvelopeMember17, 0),
     f(18, T::Message, &EnvelopeMember18, 0), f(19, T::Message, &EnvelopeMember19, 0),
     f(20, T::Message, &NatProbeRequest, 0), f(21, T::Message, &NatProbeResponse, 0),
     f(22, T::Message, &EnvelopeMember22, 0), f(23, T::Message, &EnvelopeMember23, 0),
     f(24, T::Message, &EnvelopeMember24, 0), f(25, T::Message, &EnvelopeMember25, 0),
     f(26, T::Message, &EnvelopeMember17, 0)},
    1};
}  // namespace desc

// ------------------------------------------------------------------ ProtoMessage

ProtoMessage::ProtoMessage(const MessageDesc& d) : desc_(&d), values_(d.fields.size()) {}
ProtoMessage::~ProtoMessage() = default;

// Nested messages are uniquely owned, so they are cloned recursively and the copy shares nothing
// with the source. The cached size is not carried over; the size pass computes it again before
// encoding.
ProtoMessage::ProtoMessage(const ProtoMessage& o)
    : desc_(o.desc_), values_(o.values_.size()), unknown_(o.unknown_) {
  for (size_t i = 0; i < values_.size(); ++i) {
    const Value& from = o.values_[i];
    Value& to = values_[i];
    to.present = from.present;
    to.i = from.i;
    to.s = from.s;
    to.rep = from.rep;
    if (from.m) to.m = std::make_unique<ProtoMessage>(*from.m);
  }
}

// The full copy is finished before this object changes. A failed allocation leaves the old
// contents intact, and assigning from a message nested inside this one works too.
ProtoMessage& ProtoMessage::operator=(const ProtoMessage& o) {
  if (this != &o) {
    ProtoMessage copy(o);
    *this = std::move(copy);
  }
  return *this;
}

// For callers that know the field exists: an undefined number is a programming error here. Code
// that must tolerate one uses find_slot, which returns null.
ProtoMessage::Value& ProtoMessage::slot(uint32_t field) {
  int i = desc_->index_of(field);
  assert(i >= 0 && "field not defined by this message");
  return values_[size_t(i)];
}

const ProtoMessage::Value* ProtoMessage::find_slot(uint32_t field) const {
  int i = desc_->index_of(field);
  return i < 0 ? nullptr : &values_[size_t(i)];
}

// Resets the other slots of the field's group and spares the given index, which the caller has
// just written. In EnvelopeMember11, storing field 6 (index 5) empties field 5 (index 4).
void ProtoMessage::mark_oneof(const FieldDesc& f, size_t index) {
  if (f.oneof < 0) return;
  for (size_t j = 0; j < values_.size(); ++j) {
    if (j == index || desc_->fields[j].oneof != f.oneof) continue;
    values_[j] = Value{};
  }
}

// An undefined number reads as 0, just like a stored zero. For one-of fields has can tell the
// difference, because their presence is tracked separately.
int64_t ProtoMessage::get_int(uint32_t field) const {
  const Value* v = find_slot(field);
  return v ? v->i : 0;
}

// Storing 0 in a plain field still counts as absent for has and the encoder. In a one-of field it
// is kept: field 5 of EnvelopeMember11 set to 0 encodes as the bytes 28 00.
void ProtoMessage::set_int(uint32_t field, int64_t value) {
  size_t i = size_t(desc_->index_of(field));
  Value& v = slot(field);
  v.i = value;
  v.present = true;
  mark_oneof(desc_->fields[i], i);
}

const std::string& ProtoMessage::get_string(uint32_t field) const {
  // The function returns a reference, so the fallback for undefined numbers has to outlive the
  // call.
  static const std::string empty;
  const Value* v = find_slot(field);
  return v ? v->s : empty;
}

void ProtoMessage::set_string(uint32_t field, std::string value) {
  size_t i = size_t(desc_->index_of(field));
  Value& v = slot(field);
  v.s = std::move(value);
  v.present = true;
  mark_oneof(desc_->fields[i], i);
}

const ProtoMessage* ProtoMessage::get_message(uint32_t field) const {
  const Value* v = find_slot(field);
  return v ? v->m.get() : nullptr;
}

// Creates the nested message on first use and returns the existing one afterwards, so repeated
// calls add to the same contents. The field must be of type Message, since its descriptor pointer
// is dereferenced. This object keeps ownership of the result.
ProtoMessage& ProtoMessage::mutable_message(uint32_t field) {
  size_t i = size_t(desc_->index_of(field));
  Value& v = slot(field);
  if (!v.m) v.m = std::make_unique<ProtoMessage>(*desc_->fields[i].message);
  v.present = true;
  mark_oneof(desc_->fields[i], i);
  return *v.m;
}

const std::vector<std::string>& ProtoMessage::get_repeated(uint32_t field) const {
  static const std::vector<std::string> empty;
  const Value* v = find_slot(field);
  return v ? v->rep : empty;
}

// Sets no presence flag and touches no one-of group, because whether the list is empty decides if
// the field is written.
std::vector<std::string>& ProtoMessage::mutable_repeated(uint32_t field) { return slot(field).rep; }

bool ProtoMessage::has(uint32_t field) const {
  int i = desc_->index_of(field);
  if (i < 0) return false;
  const FieldDesc& f = desc_->fields[size_t(i)];
  const Value& v = values_[size_t(i)];
  // One-of and message fields have explicit presence, so a zero or an empty nested message still
  // counts as set. For the remaining types a default value means absent.
  if (f.oneof >= 0 || f.type == FieldType::Message) return v.present;
  switch (f.type) {
    case FieldType::String:
    case FieldType::Bytes: return !v.s.empty();
    case FieldType::RepeatedString:
    case FieldType::RepeatedBytes: return !v.rep.empty();
    default: return v.i != 0;
  }
}

void ProtoMessage::clear(uint32_t field) {
  // The lookup comes first because slot asserts on undefined numbers, which clear ignores.
  if (desc_->index_of(field) >= 0) slot(field) = Value{};
}

// Returns the field number rather than the index. 0 can stand for "none set" because read_key
// rejects field number 0, and mark_oneof leaves at most one member of a group present.
uint32_t ProtoMessage::oneof_case(int group) const {
  for (size_t i = 0; i < values_.size(); ++i)
    if (desc_->fields[i].oneof == group && values_[i].present) return desc_->fields[i].number;
  return 0;
}

bool ProtoMessage::operator==(const ProtoMessage& o) const {
  if (desc_ != o.desc_ || unknown_ != o.unknown_) return false;
  for (size_t i = 0; i < values_.size(); ++i) {
    const FieldDesc& f = desc_->fields[i];
    const Value& a = values_[i];
    const Value& b = o.values_[i];
    // Presence matters just for one-of and message fields. A plain field explicitly set to 0
    // equals one that was never set, as both encode to nothing.
    bool presence = f.oneof >= 0 || f.type == FieldType::Message;
    if (presence && a.present != b.present) return false;
    // Both sides are absent here, and skipping them also avoids dereferencing a nested message
    // that does not exist.
    if (presence && !a.present) continue;
    switch (f.type) {
      case FieldType::Message:
        if (!(*a.m == *b.m)) return false;
        break;
      case FieldType::String:
      case FieldType::Bytes:
        if (a.s != b.s) return false;
        break;
      case FieldType::RepeatedString:
      case FieldType::RepeatedBytes:
        if (a.rep != b.rep) return false;
        break;
      default:
        if (a.i != b.i) return false;
    }
  }
  return true;
}

// ------------------------------------------------------------------ envelope

const ProtoMessage* RendezvousEnvelope::member() const {
  uint32_t f = member_field();
  return f ? msg_.get_message(f) : nullptr;
}

// Clearing first guarantees an empty member even if the same one was already active, as
// mutable_message alone would return the old contents. That call then drops whichever other member
// was set.
ProtoMessage& RendezvousEnvelope::set_member(uint32_t field) {
  msg_.clear(field);
  return msg_.mutable_message(field);
}

void RendezvousEnvelope::clear_member() {
  if (uint32_t f = member_field()) msg_.clear(f);
}

// ------------------------------------------------------------------ codec

namespace {

// Limits recursion for nested messages and skipped groups alike. The outermost message is depth 0,
// so 100 nested levels are accepted and the next one fails.
constexpr int kMaxDepth = 100;

bool valid_utf8(const uint8_t* p, size_t n) {
  return platform::is_utf8(std::string_view(reinterpret_cast<const char*>(p), n));
}

IoError decode_error(const char* what) { return IoError::invalid_data(what); }

// A forward cursor over borrowed bytes. Pointers handed out by length_delimited point into the
// input, so they must be copied if they are to outlive it.
class Reader {
 public:
  Reader(const uint8_t* p, size_t n) : p_(p), end_(p + n) {}
  bool done() const { return p_ == end_; }
  size_t remaining() const { return size_t(end_ - p_); }

  // false with err set on failure
  bool varint(uint64_t& out, const char*& err) {
    uint64_t v = 0;
    // Each byte adds seven bits, lowest first: AC 02 gives 44 + (2 << 7) = 300. Ten bytes are
    // enough for 64 bits, and surplus bits of the tenth are shifted out.
    for (int i = 0; i < 10; ++i) {
      if (p_ == end_) {
        err = "truncated message";
        return false;
      }
      uint8_t b = *p_++;
      v |= uint64_t(b & 0x7F) << (7 * i);
      if (!(b & 0x80)) {
        out = v;
        return true;
      }
    }
    err = "varint too long";
    return false;
  }
  bool fixed(size_t n, uint64_t& out, const char*& err) {
    if (remaining() < n) {
      err = "truncated message";
      return false;
    }
    out = 0;
    // Assembles the value byte by byte in little-endian order, so the result does not depend on
    // the host's byte order.
    for (size_t i = 0; i < n; ++i) out |= uint64_t(p_[i]) << (8 * i);
    p_ += n;
    return true;
  }
  bool length_delimited(const uint8_t*& data, size_t& len, const char*& err) {
    uint64_t n;
    if (!varint(n, err)) return false;
    // Compares the full 64-bit length with what is left before narrowing it or moving the pointer,
    // so a huge length can neither wrap nor step past the end.
    if (n > remaining()) {
      err = "length runs beyond the message";
      return false;
    }
    data = p_;
    len = size_t(n);
    p_ += len;
    return true;
  }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

}  // namespace

struct Codec {
  // Splits a key into field number and wire type. The bytes A2 01 decode to 162, which is field 20
  // with wire type 2.
  static bool read_key(Reader& r, uint32_t& number, uint32_t& wt, const char*& err) {
    uint64_t key;
    if (!r.varint(key, err)) return false;
    // With the key held to 32 bits, the shift by three leaves a field number of at most 29 bits.
    if (key > 0xFFFFFFFFu) {
      err = "incorrect tag";
      return false;
    }
    wt = uint32_t(key & 7);
    number = uint32_t(key >> 3);
    if (number == 0 || wt == 6 || wt == 7) {
      err = "incorrect tag";
      return false;
    }
    return true;
  }

  // Skips a group whose start key was just read, up to its end key.
  static bool skip_group(Reader& r, uint32_t number, int depth, const char*& err) {
    if (depth > kMaxDepth) {
      err = "nesting too deep";
      return false;
    }
    for (;;) {
      // Running out of input is an error inside a group, whereas parse treats it as the normal end
      // of a message.
      if (r.done()) {
        err = "truncated message";
        return false;
      }
      uint32_t n, wt;
      if (!read_key(r, n, wt, err)) return false;
      uint64_t v;
      const uint8_t* data;
      size_t len;
      switch (wt) {
        case 0:
          if (!r.varint(v, err)) return false;
          break;
        case 1:
          if (!r.fixed(8, v, err)) return false;
          break;
        case 2:
          if (!r.length_delimited(data, len, err)) return false;
          break;
        case 5:
          if (!r.fixed(4, v, err)) return false;
          break;
        case 3:
          if (!skip_group(r, n, depth + 1, err)) return false;
          break;
        case 4:
          // Groups must close in the reverse order of opening. An inner group has already consumed
          // its own end key in the recursive call, so a different number here is malformed.
          if (n != number) {
            err = "unexpected wire type";
            return false;
          }
          return true;
      }
    }
  }

  // Fills the message as it goes, so on failure it may be half filled and the caller must discard
  // it. For a singular field that occurs more than once, the last occurrence wins.
  static bool parse(ProtoMessage& m, Reader& r, int depth, const char*& err) {
    while (!r.done()) {
      uint32_t number, wt;
      if (!read_key(r, number, wt, err)) return false;
      // skip_group consumes the end keys of properly opened groups, so one that turns up here has
      // no matching start.
      if (wt == 4) {
        err = "unexpected wire type";
        return false;
      }
      // Groups are checked for structure and dropped without looking up the number. Unlike other
      // unknown fields they do not reappear when the message is encoded again.
      if (wt == 3) {
        if (!skip_group(r, number, depth + 1, err)) return false;
        continue;
      }
      int idx = m.desc_->index_of(number);
      const FieldDesc* f = idx < 0 ? nullptr : &m.desc_->fields[size_t(idx)];
      uint32_t expected = 2;
      if (f && (f->type == FieldType::Int32 || f->type == FieldType::Int64 ||
                f->type == FieldType::Bool))
        expected = 0;
      // A known field with the wrong wire type is kept as unknown instead of failing the parse. If
      // field 1 of NatProbeRequest arrives with wire type 2, get_int(1) does not see it, but its
      // bytes survive re-encoding.
      if (!f || wt != expected) {
        UnknownField u{wt, 0, {}};
        const uint8_t* data;
        size_t len;
        switch (wt) {
          case 0:
            if (!r.varint(u.value, err)) return false;
            break;
          case 1:
            if (!r.fixed(8, u.value, err)) return false;
            break;
          case 5:
            if (!r.fixed(4, u.value, err)) return false;
            break;
          case 2:
            if (!r.length_delimited(data, len, err)) return false;
            u.data.assign(reinterpret_cast<const char*>(data), len);
            break;
        }
        m.unknown_[number].push_back(std::move(u));
        continue;
      }
      ProtoMessage::Value& v = m.values_[size_t(idx)];
      if (expected == 0) {
        uint64_t raw;
        if (!r.varint(raw, err)) return false;
        int64_t value = int64_t(raw);
        // Negative values must arrive sign-extended to 64 bits: ten bytes of all ones bits give -1
        // and pass. The five-byte form of 0xFFFFFFFF gives 4294967295 and is rejected, not
        // truncated to -1.
        if (f->type == FieldType::Int32 && (value < INT32_MIN || value > INT32_MAX)) {
          err = "int32 value out of range";
          return false;
        }
        // Any non-zero varint becomes 1, so a bool always re-encodes as a single byte.
        if (f->type == FieldType::Bool) value = raw != 0;
        v.i = value;
        v.present = true;
        m.mark_oneof(*f, size_t(idx));
        continue;
      }
      const uint8_t* data;
      size_t len;
      if (!r.length_delimited(data, len, err)) return false;
      switch (f->type) {
        case FieldType::String:
        case FieldType::RepeatedString:
          // Text types are validated before they are stored. The bytes types enter below this
          // check and accept any content.
          if (!valid_utf8(data, len)) {
            err = "invalid UTF-8 in a string field";
            return false;
          }
          [[fallthrough]];
        case FieldType::Bytes:
        case FieldType::RepeatedBytes: {
          std::string s(reinterpret_cast<const char*>(data), len);
          if (f->type == FieldType::RepeatedString || f->type == FieldType::RepeatedBytes) {
            v.rep.push_back(std::move(s));
          } else {
            v.s = std::move(s);
            v.present = true;
            m.mark_oneof(*f, size_t(idx));
          }
          break;
        }
        case FieldType::Message: {
          if (depth + 1 > kMaxDepth) {
            err = "nesting too deep";
            return false;
          }
          // A repeated occurrence replaces the earlier value whole.
          auto sub = std::make_unique<ProtoMessage>(*f->message);
          // The inner reader ends at the declared length, so a nested message cannot read into the
          // fields that follow it. The result is attached after it has parsed completely.
          Reader inner(data, len);
          if (!parse(*sub, inner, depth + 1, err)) return false;
          v.m = std::move(sub);
          v.present = true;
          m.mark_oneof(*f, size_t(idx));
          break;
        }
        default:
          break;
      }
    }
    return true;
  }

  // ---- encoding
  static size_t varint_size(uint64_t v) {
    size_t n = 1;
    while (v >= 0x80) {
      v >>= 7;
      ++n;
    }
    return n;
  }
  // The wire type can be left out because it fills the three low bits and never changes the
  // length. Field 15 gives 120 and one byte, field 16 gives 128 and two.
  static size_t key_size(uint32_t number) { return varint_size(uint64_t(number) << 3); }

  // Decides which fields outside a one-of are emitted; defaults and empty values are omitted. Both
  // size and write use it, which keeps the computed length and the output in step.
  static bool plain_written(const FieldDesc& f, const ProtoMessage::Value& v) {
    if (f.oneof >= 0) return false;
    switch (f.type) {
      case FieldType::Message: return v.present && v.m;
      case FieldType::String:
      case FieldType::Bytes: return !v.s.empty();
      case FieldType::RepeatedString:
      case FieldType::RepeatedBytes: return !v.rep.empty();
      default: return v.i != 0;
    }
  }

  static size_t field_size(const FieldDesc& f, const ProtoMessage::Value& v) {
    size_t k = key_size(f.number);
    switch (f.type) {
      case FieldType::Int32:
      case FieldType::Int64:
      case FieldType::Bool: return k + varint_size(uint64_t(v.i));
      case FieldType::String:
      case FieldType::Bytes: return k + varint_size(v.s.size()) + v.s.size();
      case FieldType::RepeatedString:
      case FieldType::RepeatedBytes: {
        size_t n = 0;
        // Each element carries its own key and length, and an empty element still takes up that
        // space.
        for (const auto& s : v.rep) n += k + varint_size(s.size()) + s.size();
        return n;
      }
      case FieldType::Message: {
        size_t inner = size(*v.m);
        return k + varint_size(inner) + inner;
      }
    }
    return 0;
  }

  static size_t size(const ProtoMessage& m) {
    size_t n = 0;
    const auto& fields = m.desc_->fields;
    for (size_t i = 0; i < fields.size(); ++i) {
      const auto& v = m.values_[i];
      // Covers in one loop the same fields that write emits in two, so a change to either
      // condition has to be made in both places.
      if (plain_written(fields[i], v) || (fields[i].oneof >= 0 && v.present))
        n += field_size(fields[i], v);
    }
    for (const auto& [number, list] : m.unknown_) {
      for (const auto& u : list) {
        n += key_size(number);
        switch (u.wire_type) {
          case 0: n += varint_size(u.value); break;
          case 1: n += 8; break;
          case 5: n += 4; break;
          case 2: n += varint_size(u.data.size()) + u.data.size(); break;
        }
      }
    }
    // write uses this as the length prefix of a nested message. Changing the message afterwards
    // makes it stale until size runs again.
    m.cached_size_ = n;
    return n;
  }

  // Emits seven bits at a time, lowest first, so 300 becomes AC 02. Like the other writers it
  // returns the next free position and does no bounds check, relying on the buffer having been
  // sized beforehand.
  static uint8_t* put_varint(uint8_t* out, uint64_t v) {
    while (v >= 0x80) {
      *out++ = uint8_t(v | 0x80);
      v >>= 7;
    }
    *out++ = uint8_t(v);
    return out;
  }
  static uint8_t* put_key(uint8_t* out, uint32_t number, uint32_t wt) {
    return put_varint(out, (uint64_t(number) << 3) | wt);
  }
  static uint8_t* put_bytes(uint8_t* out, const std::string& s) {
    out = put_varint(out, s.size());
    if (!s.empty()) std::memcpy(out, s.data(), s.size());
    return out + s.size();
  }

  static uint8_t* write_field(uint8_t* out, const FieldDesc& f, const ProtoMessage::Value& v) {
    switch (f.type) {
      case FieldType::Int32:
      case FieldType::Int64:
      case FieldType::Bool:
        out = put_key(out, f.number, 0);
        return put_varint(out, uint64_t(v.i));
      case FieldType::String:
      case FieldType::Bytes:
        out = put_key(out, f.number, 2);
        return put_bytes(out, v.s);
      case FieldType::RepeatedString:
      case FieldType::RepeatedBytes:
        for (const auto& s : v.rep) {
          out = put_key(out, f.number, 2);
          out = put_bytes(out, s);
        }
        return out;
      case FieldType::Message:
        out = put_key(out, f.number, 2);
        // Reading the cached length avoids measuring the whole subtree again at each nesting
        // level.
        out = put_varint(out, v.m->cached_size_);
        return write(out, *v.m);
    }
    return out;
  }

  // Plain fields ascending, then the one-of members, then unknown fields.
  static uint8_t* write(uint8_t* out, const ProtoMessage& m) {
    const auto& fields = m.desc_->fields;
    for (size_t i = 0; i < fields.size(); ++i)
      if (plain_written(fields[i], m.values_[i])) out = write_field(out, fields[i], m.values_[i]);
    // One-of members go out in a second pass, so the output is not strictly in number order:
    // EnvelopeMember11 with fields 5 and 7 set writes 7 before 5.
    for (size_t i = 0; i < fields.size(); ++i)
      if (fields[i].oneof >= 0 && m.values_[i].present)
        out = write_field(out, fields[i], m.values_[i]);
    for (const auto& [number, list] : m.unknown_) {
      for (const auto& u : list) {
        // The original wire type is reused, so the value keeps its encoding width. Only types 0,
        // 1, 2 and 5 occur because parse never stores groups.
        out = put_key(out, number, u.wire_type);
        switch (u.wire_type) {
          case 0: out = put_varint(out, u.value); break;
          case 1:
            for (int k = 0; k < 8; ++k) *out++ = uint8_t(u.value >> (8 * k));
            break;
          case 5:
            for (int k = 0; k < 4; ++k) *out++ = uint8_t(u.value >> (8 * k));
            break;
          case 2: out = put_bytes(out, u.data); break;
        }
      }
    }
    return out;
  }
};

// Empty input is valid and gives a message with nothing set. On failure the partly filled message
// is dropped and just the error is returned.
IoResult<ProtoMessage> parse_message(const MessageDesc& d, std::span<const uint8_t> bytes) {
  ProtoMessage m(d);
  Reader r(bytes.data(), bytes.size());
  const char* err = nullptr;
  if (!Codec::parse(m, r, 0, err)) return decode_error(err);
  return m;
}

// Success does not imply a member is present: a frame holding just an unlisted field number
// parses, with that field kept as unknown.
IoResult<RendezvousEnvelope> parse_rendezvous_envelope(std::span<const uint8_t> frame) {
  auto m = parse_message(desc::RendezvousEnvelope, frame);
  if (!m.ok()) return m.error();
  return RendezvousEnvelope(std::move(*m));
}

std::vector<uint8_t> write_message(const ProtoMessage& m) {
  // The size pass does two jobs: it gives the exact buffer length and fills the cached sizes that
  // write needs. The assert below catches the two passes drifting apart.
  size_t n = Codec::size(m);
  std::vector<uint8_t> out(n);
  [[maybe_unused]] uint8_t* end = Codec::write(out.data(), m);
  assert(end == out.data() + n);
  return out;
}

std::vector<uint8_t> write_rendezvous_envelope(const RendezvousEnvelope& envelope) {
  return write_message(envelope.message());
}

// ------------------------------------------------------------------ typed views

namespace {
RendezvousServerUpdate read_update(const ProtoMessage& m) {
  // The narrowing loses nothing for parsed messages, as parse has already rejected Int32 values
  // out of range.
  return RendezvousServerUpdate{int32_t(m.get_int(1)), m.get_repeated(2)};
}
void fill_update(ProtoMessage& m, const RendezvousServerUpdate& u) {
  if (u.serial) m.set_int(1, u.serial);
  m.mutable_repeated(2) = u.servers;
}
}  // namespace

RendezvousEnvelope make_nat_probe_request(const NatProbeRequest& request) {
  RendezvousEnvelope e;
  // The member is set before looking at the serial, so a zero serial still sends a present,
  // zero-length member and the receiver can identify the request.
  auto& m = e.set_member(kNatProbeRequestField);
  if (request.serial) m.set_int(1, request.serial);
  return e;
}

RendezvousEnvelope make_nat_probe_response(const NatProbeResponse& response) {
  RendezvousEnvelope e;
  auto& m = e.set_member(kNatProbeResponseField);
  if (response.port) m.set_int(1, response.port);
  // Creating the nested message marks it present even if the update has no content, so an empty
  // update stays distinct from none.
  if (response.server_update) fill_update(m.mutable_message(2), *response.server_update);
  return e;
}

std::optional<NatProbeResponse> get_nat_probe_response(const RendezvousEnvelope& envelope) {
  if (envelope.member_field() != kNatProbeResponseField) return std::nullopt;
  // The check above makes this dereference valid, because presence and the nested object are set
  // together.
  const ProtoMessage& m = *envelope.member();
  NatProbeResponse r;
  r.port = int32_t(m.get_int(1));
  if (const ProtoMessage* u = m.get_message(2)) r.server_update = read_update(*u);
  return r;
}

std::optional<NatProbeRequest> get_nat_probe_request(const RendezvousEnvelope& envelope) {
  if (envelope.member_field() != kNatProbeRequestField) return std::nullopt;
  return NatProbeRequest{int32_t(envelope.member()->get_int(1))};
}

}  // namespace qzx::rendezvous
