// Builds native message trees the way a core would post them; owns their memory.
#pragma once
#include <cstring>
#include <deque>
#include <initializer_list>
#include <string>
#include <vector>

#include "kestrune/wire.h"

// Every node and payload sits in a deque, whose elements stay in place when more are added at the
// end, so pointers handed out earlier remain valid. Nothing is freed singly: a tree may be used
// only as long as its builder lives.
class MsgBuilder {
 public:
  kr_msg* null() { return node(KR_NULL); }
  kr_msg* boolean(bool b) {
    auto* m = node(KR_BOOL);
    m->value.as_bool = b ? 1 : 0;
    return m;
  }
  kr_msg* i32(int32_t v) {
    auto* m = node(KR_INT32);
    m->value.as_int32 = v;
    return m;
  }
  kr_msg* i64(int64_t v) {
    auto* m = node(KR_INT64);
    m->value.as_int64 = v;
    return m;
  }
  kr_msg* f64(double v) {
    auto* m = node(KR_DOUBLE);
    m->value.as_double = v;
    return m;
  }
  kr_msg* str(const std::string& s) {
    auto* m = node(KR_STRING);
    // The node points into this stored copy, so the caller's string may be a temporary.
    strings_.push_back(s);
    m->value.as_string = strings_.back().data();
    return m;
  }
  kr_msg* arr(std::initializer_list<kr_msg*> items) { return arr(std::vector<kr_msg*>(items)); }
  kr_msg* arr(std::vector<kr_msg*> items) {
    auto* m = node(KR_ARRAY);
    arrays_.push_back(std::move(items));
    m->value.as_array.length = static_cast<int64_t>(arrays_.back().size());
    m->value.as_array.values = arrays_.back().data();
    return m;
  }
  // The length counts 32-bit elements and not bytes: three values give length 3 over 12 bytes.
  kr_msg* typed(int32_t type, std::vector<int32_t> values) {
    auto* m = node(KR_TYPED_DATA);
    ints_.push_back(std::move(values));
    m->value.as_typed_data.type = type;
    m->value.as_typed_data.length = static_cast<int64_t>(ints_.back().size());
    m->value.as_typed_data.values = reinterpret_cast<uint8_t*>(ints_.back().data());
    return m;
  }
  // The data stays owned by the builder, which stores release and peer but never calls release.
  kr_msg* external(int32_t type, std::vector<int32_t> values, void* peer, kr_release_fn release) {
    auto* m = node(KR_EXTERNAL_TYPED_DATA);
    ints_.push_back(std::move(values));
    auto& e = m->value.as_external_typed_data;
    e.type = type;
    e.length = static_cast<int64_t>(ints_.back().size());
    e.data = reinterpret_cast<uint8_t*>(ints_.back().data());
    e.peer = peer;
    e.release = release;
    return m;
  }
  // Gives a node of any kind with a zeroed value, for kinds without a builder of their own.
  kr_msg* kind(int32_t k) { return node(k); }

  // Reply arrays of async and stream calls.
  kr_msg* value(kr_msg* v) { return arr({i32(0), v}); }
  kr_msg* error(const std::string& code, const std::string& message, kr_msg* details = nullptr) {
    // Absent details become a null node, so the array always has four usable entries.
    return arr({i32(1), str(code), str(message), details ? details : null()});
  }
  kr_msg* end() { return arr({i32(2)}); }
  // A sync return: [payload, success].
  kr_msg* sync(kr_msg* payload, bool ok) { return arr({payload, boolean(ok)}); }

 private:
  kr_msg* node(int32_t kind) {
    nodes_.emplace_back();
    // Zeroed before the kind is set, so value bytes a builder does not fill are never random.
    std::memset(&nodes_.back(), 0, sizeof(kr_msg));
    nodes_.back().kind = kind;
    return &nodes_.back();
  }
  std::deque<kr_msg> nodes_;
  std::deque<std::string> strings_;
  std::deque<std::vector<kr_msg*>> arrays_;
  std::deque<std::vector<int32_t>> ints_;
};
