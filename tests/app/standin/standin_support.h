// Helpers for tests that drive the stand-in core through its C interface, the way the UI does:
// lists from the core's allocators, a post function that copies every message, sync returns
// handed back once.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "kestrune/wire.h"
#include "standin_control.h"

namespace standin_test {

using Json = nlohmann::ordered_json;

// A posted message as JSON; typed data as {"typed": kind, "values": [...]}.
inline Json to_json(const kr_msg* m) {
  switch (m->kind) {
    case KR_NULL: return nullptr;
    case KR_BOOL: return m->value.as_bool != 0;
    case KR_INT32: return m->value.as_int32;
    case KR_INT64: return Json({{"i64", m->value.as_int64}});
    case KR_DOUBLE: return Json({{"f64", m->value.as_double}});
    case KR_STRING: return std::string(m->value.as_string);
    case KR_ARRAY: {
      Json a = Json::array();
      for (int64_t i = 0; i < m->value.as_array.length; ++i) a.push_back(to_json(m->value.as_array.values[i]));
      return a;
    }
    case KR_TYPED_DATA: {
      Json v = Json::array();
      const auto* p = reinterpret_cast<const int32_t*>(m->value.as_typed_data.values);
      for (int64_t i = 0; i < m->value.as_typed_data.length; ++i) v.push_back(p[i]);
      return Json({{"typed", m->value.as_typed_data.type}, {"values", v}});
    }
    default: return Json({{"bad_kind", m->kind}});
  }
}

// Every message posted to any port, in post order per port. Ports in `closed` refuse posts.
struct PostBox {
  std::mutex mu;
  std::condition_variable cv;
  std::map<kr_port_t, std::vector<Json>> by_port;
  std::map<kr_port_t, std::thread::id> poster;
  std::set<kr_port_t> closed;

  // Never destroyed: the core's threads may post while the process exits.
  static PostBox& get() {
    static PostBox* box = new PostBox;
    return *box;
  }

  static bool post(kr_port_t port, kr_msg* msg) {
    auto& b = get();
    std::lock_guard lock(b.mu);
    if (b.closed.count(port)) return false;
    b.by_port[port].push_back(to_json(msg));
    b.poster[port] = std::this_thread::get_id();
    b.cv.notify_all();
    return true;
  }

  // Waits (wide bound: the machine is loaded) until the port has `count` messages.
  std::vector<Json> wait(kr_port_t port, size_t count = 1) {
    std::unique_lock lock(mu);
    cv.wait_for(lock, std::chrono::seconds(20), [&] { return by_port[port].size() >= count; });
    return by_port[port];
  }

  void clear() {
    std::lock_guard lock(mu);
    by_port.clear();
    poster.clear();
    closed.clear();
  }

  void close(kr_port_t port) {
    std::lock_guard lock(mu);
    closed.insert(port);
  }
};

inline wire_uint_8_list* u8(const std::string& s) {
  wire_uint_8_list* l = new_uint_8_list_0(static_cast<int32_t>(s.size()));
  if (!s.empty()) std::memcpy(l->ptr, s.data(), s.size());
  return l;
}

inline wire_uint_8_list* bytes(const std::vector<uint8_t>& v) {
  wire_uint_8_list* l = new_uint_8_list_0(static_cast<int32_t>(v.size()));
  for (size_t i = 0; i < v.size(); ++i) l->ptr[i] = v[i];
  return l;
}

inline wire_int_32_list* i32s(const std::vector<int32_t>& v) {
  wire_int_32_list* l = new_int_32_list_0(static_cast<int32_t>(v.size()));
  for (size_t i = 0; i < v.size(); ++i) l->ptr[i] = v[i];
  return l;
}

inline wire_StringList* strings(const std::vector<std::string>& v) {
  wire_StringList* l = new_StringList_0(static_cast<int32_t>(v.size()));
  for (size_t i = 0; i < v.size(); ++i) l->ptr[i] = u8(v[i]);
  return l;
}

// The 16 bytes of a UUID text.
inline wire_uint_8_list* uuid(const std::string& text) {
  std::vector<uint8_t> b;
  for (size_t i = 0; i + 1 < text.size();) {
    if (text[i] == '-') {
      ++i;
      continue;
    }
    b.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return bytes(b);
}

// Decodes a sync return as [payload, flag] and hands it back.
inline Json sync(WireSyncReturn r) {
  Json j = to_json(r);
  free_WireSyncReturn(r);
  return j;
}

inline Json take_journal() {
  char* t = standin_journal_take();
  Json j = Json::parse(t);
  standin_free(t);
  return j;
}

inline Json stats() {
  char* t = standin_stats();
  Json j = Json::parse(t);
  standin_free(t);
  return j;
}

inline std::string command(const std::string& line) {
  char* t = standin_command(line.c_str());
  std::string s = t;
  standin_free(t);
  return s;
}

// Fresh core state and post box for every test.
class CoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store_post_message_fn(&PostBox::post);
    standin_reset();
    PostBox::get().clear();
  }
  PostBox& box() { return PostBox::get(); }
  kr_port_t next_port() { return ++port_; }
  // The payload of the only reply on a fresh port of an async call.
  template <typename F>
  Json async_value(F&& call) {
    const kr_port_t p = next_port();
    call(p);
    auto msgs = box().wait(p);
    EXPECT_EQ(msgs.size(), 1u);
    if (msgs.empty()) return nullptr;
    EXPECT_EQ(msgs[0][0], 0) << msgs[0].dump();
    return msgs[0].size() > 1 ? msgs[0][1] : Json();
  }

 private:
  static inline kr_port_t port_ = 1000;
};

}  // namespace standin_test
