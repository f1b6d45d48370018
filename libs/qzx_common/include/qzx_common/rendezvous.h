// Rendezvous messages: a proto3 envelope holding one of 21 sub-messages. The codec is
// table driven: every message type is a descriptor, every message a ProtoMessage.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "qzx_common/io_error.h"

namespace qzx::rendezvous {

enum class FieldType { Int32, Int64, Bool, String, Bytes, Message, RepeatedString, RepeatedBytes };

struct MessageDesc;

struct FieldDesc {
  uint32_t number;
  FieldType type;
  const MessageDesc* message = nullptr;  // for Message fields
  int oneof = -1;                        // index of the one-of group, -1 for plain fields
};

struct MessageDesc {
  const char* name;
  std::vector<FieldDesc> fields;  // ascending by number
  int oneof_count = 0;
  const FieldDesc* find(uint32_t number) const;
  int index_of(uint32_t number) const;  // -1 when not defined
};

// Descriptors of every message type.
namespace desc {
extern const MessageDesc Int64Message, NatProbeRequest, NatProbeResponse, RendezvousServerUpdate,
    EnvelopeMember6, EnvelopeMember7, EnvelopeMember8, EnvelopeMember9, EnvelopeMember10,
    EnvelopeMember11, EnvelopeMember12, EnvelopeMember13, EnvelopeMember15, EnvelopeMember16,
    EnvelopeMember17, EnvelopeMember18, EnvelopeMember19, EnvelopeMember22, EnvelopeMember23,
    EnvelopeMember24, EnvelopeMember25, RendezvousEnvelope;
}  // namespace desc

// A field this message does not define, kept to be written back.
struct UnknownField {
  uint32_t wire_type;  // 0 varint, 1 fixed64, 2 length-delimited, 5 fixed32
  uint64_t value = 0;  // varint and fixed values
  std::string data;    // length-delimited payload
  bool operator==(const UnknownField&) const = default;
};

class ProtoMessage {
 public:
  explicit ProtoMessage(const MessageDesc& d);
  ProtoMessage(const ProtoMessage& other);
  ProtoMessage& operator=(const ProtoMessage& other);
  ProtoMessage(ProtoMessage&&) noexcept = default;
  ProtoMessage& operator=(ProtoMessage&&) noexcept = default;
  ~ProtoMessage();

  const MessageDesc& descriptor() const { return *desc_; }

  // Scalars (int32, int64, bool): 0 / false when unset.
  int64_t get_int(uint32_t field) const;
  void set_int(uint32_t field, int64_t v);
  bool get_bool(uint32_t field) const { return get_int(field) != 0; }
  void set_bool(uint32_t field, bool v) { set_int(field, v ? 1 : 0); }
  // Strings and bytes.
  const std::string& get_string(uint32_t field) const;
  void set_string(uint32_t field, std::string v);
  // Sub-messages: null when not set.
  const ProtoMessage* get_message(uint32_t field) const;
  ProtoMessage& mutable_message(uint32_t field);  // sets it (empty) when absent
  // Repeated strings / bytes.
  const std::vector<std::string>& get_repeated(uint32_t field) const;
  std::vector<std::string>& mutable_repeated(uint32_t field);

  // Presence: message fields and one-of members; scalars count as present when not default.
  bool has(uint32_t field) const;
  void clear(uint32_t field);
  // Field number of the member set in one-of group g, or 0.
  uint32_t oneof_case(int group) const;

  const std::map<uint32_t, std::vector<UnknownField>>& unknown_fields() const { return unknown_; }
  std::map<uint32_t, std::vector<UnknownField>>& mutable_unknown_fields() { return unknown_; }

  bool operator==(const ProtoMessage& other) const;

 private:
  friend struct Codec;
  struct Value {
    bool present = false;
    int64_t i = 0;
    std::string s;
    std::unique_ptr<ProtoMessage> m;
    std::vector<std::string> rep;
  };
  Value& slot(uint32_t field);
  const Value* find_slot(uint32_t field) const;
  void mark_oneof(const FieldDesc& f, size_t index);

  const MessageDesc* desc_;
  std::vector<Value> values_;
  std::map<uint32_t, std::vector<UnknownField>> unknown_;
  mutable size_t cached_size_ = 0;
};

// The envelope: at most one member (fields 6 to 26), plus unknown fields.
class RendezvousEnvelope {
 public:
  RendezvousEnvelope() : msg_(desc::RendezvousEnvelope) {}
  explicit RendezvousEnvelope(ProtoMessage m) : msg_(std::move(m)) {}

  // Field number of the member that is set, 0 for none.
  uint32_t member_field() const { return msg_.oneof_case(0); }
  const ProtoMessage* member() const;
  // Replaces whatever member was set; gives the new, empty member.
  ProtoMessage& set_member(uint32_t field);
  void clear_member();

  const ProtoMessage& message() const { return msg_; }
  ProtoMessage& message() { return msg_; }
  bool operator==(const RendezvousEnvelope& o) const { return msg_ == o.msg_; }

 private:
  ProtoMessage msg_;
};

constexpr uint32_t kNatProbeRequestField = 20;
constexpr uint32_t kNatProbeResponseField = 21;
constexpr uint32_t kRendezvousServerUpdateField = 14;
constexpr uint32_t kEnvelopeMember25Field = 25;

// Decode error: the kind names what was wrong.
IoResult<RendezvousEnvelope> parse_rendezvous_envelope(std::span<const uint8_t> frame);
// Generic decode of any message type (used by tests and tools).
IoResult<ProtoMessage> parse_message(const MessageDesc& d, std::span<const uint8_t> bytes);
// Exact-size encoding; never fails.
std::vector<uint8_t> write_rendezvous_envelope(const RendezvousEnvelope& envelope);
std::vector<uint8_t> write_message(const ProtoMessage& m);

// Typed views of the three messages the service itself uses.
struct RendezvousServerUpdate {
  int32_t serial = 0;
  std::vector<std::string> servers;
  bool operator==(const RendezvousServerUpdate&) const = default;
};
struct NatProbeRequest {
  int32_t serial = 0;
};
struct NatProbeResponse {
  int32_t port = 0;
  std::optional<RendezvousServerUpdate> server_update;
};

RendezvousEnvelope make_nat_probe_request(const NatProbeRequest& request);
RendezvousEnvelope make_nat_probe_response(const NatProbeResponse& response);
std::optional<NatProbeResponse> get_nat_probe_response(const RendezvousEnvelope& envelope);
std::optional<NatProbeRequest> get_nat_probe_request(const RendezvousEnvelope& envelope);

}  // namespace qzx::rendezvous
