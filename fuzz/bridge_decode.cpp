// Random message trees from the core through the UI's copy, the reply rule, the sync-return
// reader and every result decoder: each ends in a value or one of the expected errors, and
// every piece of external data is released exactly once.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

#include "bridge/bridge_error.h"
#include "bridge/decoders.h"
#include "bridge/wire_value.h"
#include "runtime/errors.h"

namespace {

using namespace kestrune;

// Counters for the external buffers handed out and given back; release bumps one through the
// callback stored in each message, so it must stay a plain function and the counters must outlive
// every tree.
int64_t released = 0;
int64_t created = 0;
void release(int64_t, void*) { ++released; }

class Reader {
 public:
  Reader(const uint8_t* d, size_t n) : d_(d), n_(n) {}
  // Exhausted input reads as zeros, so a tree can always be finished however short the data is.
  uint8_t byte() { return i_ < n_ ? d_[i_++] : 0; }
  // The first byte is the highest: if only 01 02 remain, the result is 0x0102000000000000.
  int64_t i64() {
    int64_t v = 0;
    for (int k = 0; k < 8; ++k) v = (v << 8) | byte();
    return v;
  }
  bool more() const { return i_ < n_; }

 private:
  const uint8_t* d_;
  size_t n_;
  size_t i_ = 0;
};

// Owns everything a tree points to. Deques matter here: appending leaves existing elements in
// place, so m and earlier data pointers stay valid while nested build calls add more. With
// vectors, growth would leave them dangling.
struct Arena {
  std::deque<kr_msg> nodes;
  std::deque<std::string> strings;
  std::deque<std::vector<kr_msg*>> arrays;
  std::deque<std::vector<int32_t>> ints;

  kr_msg* build(Reader& r, int depth) {
    nodes.emplace_back();
    kr_msg* m = &nodes.back();
    *m = kr_msg{};
    // Bit 0x80 selects a kind from -64 to 191, and bit 0x40 picks the variant within a kind. So
    // 0x43 (67) gives kind 67 % 9 = 4 with the variant on.
    uint8_t op = r.byte();
    // Mostly the kinds the core sends; now and then one it never does.
    int32_t kind = (op & 0x80) ? static_cast<int32_t>(r.byte()) - 64 : op % 9;
    // Arrays exist only at depths 0 to 6, which bounds the recursion.
    if (depth > 6 && kind == KR_ARRAY) kind = KR_NULL;
    m->kind = kind;
    switch (kind) {
      case KR_BOOL: m->value.as_bool = r.byte(); break;
      case KR_INT32: m->value.as_int32 = static_cast<int32_t>(r.i64()); break;
      // Without the variant bit the value stays between -128 and 127: byte 0xFF gives -1.
      case KR_INT64: m->value.as_int64 = (op & 0x40) ? r.i64() : static_cast<int8_t>(r.byte()); break;
      case KR_DOUBLE: {
        int64_t bits = r.i64();
        double d;
        static_assert(sizeof d == sizeof bits);
        __builtin_memcpy(&d, &bits, sizeof d);
        m->value.as_double = d;
        break;
      }
      case KR_STRING: {
        std::string s;
        for (uint8_t n = r.byte() % 12; n > 0; --n) s.push_back(static_cast<char>(r.byte()));
        strings.push_back(s);
        m->value.as_string = (op & 0x40) ? nullptr : strings.back().data();
        break;
      }
      case KR_ARRAY: {
        std::vector<kr_msg*> items;
        int64_t createdBefore = created;
        // The end of input cuts the array short instead of padding it. An item byte divisible by
        // 23, such as 0 or 46, gives a null pointer.
        for (uint8_t n = r.byte() % 6; n > 0 && r.more(); --n)
          items.push_back((r.byte() % 23 == 0) ? nullptr : build(r, depth + 1));
        arrays.push_back(std::move(items));
        m->value.as_array.length = static_cast<int64_t>(arrays.back().size());
        m->value.as_array.values = arrays.back().data();
        // Subtracting one keeps even an empty array negative: length 0 becomes -1, and 3 becomes
        // -4.
        if (op & 0x40) {
          // An unreadable array: its items are never seen, so nothing in them is ours.
          m->value.as_array.length = -m->value.as_array.length - 1;
          // Forgets buffers counted anywhere below this array, nested levels included, since their
          // release is not expected.
          created = createdBefore;
        }
        break;
      }
      case KR_TYPED_DATA:
      case KR_EXTERNAL_TYPED_DATA: {
        int32_t type = (op & 0x40) ? r.byte() % 16 : KR_TYPED_INT32;
        std::vector<int32_t> v;
        for (uint8_t n = r.byte() % 8; n > 0; --n) v.push_back(static_cast<int32_t>(r.i64()));
        ints.push_back(std::move(v));
        auto* data = reinterpret_cast<uint8_t*>(ints.back().data());
        int64_t len = static_cast<int64_t>(ints.back().size());
        if (kind == KR_TYPED_DATA) {
          m->value.as_typed_data = {type, len, data};
        } else {
          // Counted even when the buffer is empty, so a zero-length one must be released too.
          m->value.as_external_typed_data = {type, len, data, nullptr, &release};
          ++created;
        }
        break;
      }
      default: break;
    }
    return m;
  }
};

// Other exception types are not caught and end the process, which the fuzzer reports as a crash.
template <class F>
void expectOnlyKnownErrors(F&& f) {
  try {
    f();
  } catch (const BridgeError&) {
  } catch (const TypeError&) {
  } catch (const std::runtime_error& e) {
    std::string what = e.what();
    // rfind from position 0 is a prefix test, so the rest of that message may vary.
    if (what != "unreachable" && what.rfind("Unsupported message, action=", 0) != 0) {
      fprintf(stderr, "unexpected error: %s\n", e.what());
      abort();
    }
  }
}

// Each decoder has its own guard, so a refusal by one does not keep the others from running.
void decodeAll(const WireValue& v) {
  expectOnlyKnownErrors([&] { decode::unit(v); });
  expectOnlyKnownErrors([&] { decode::String(v); });
  expectOnlyKnownErrors([&] { decode::optString(v); });
  expectOnlyKnownErrors([&] { decode::Bool(v); });
  expectOnlyKnownErrors([&] { decode::optBool(v); });
  expectOnlyKnownErrors([&] { decode::i32(v); });
  expectOnlyKnownErrors([&] { decode::i64(v); });
  expectOnlyKnownErrors([&] { decode::usize(v); });
  expectOnlyKnownErrors([&] { decode::optI32(v); });
  expectOnlyKnownErrors([&] { decode::f64(v); });
  expectOnlyKnownErrors([&] { decode::StringList(v); });
  expectOnlyKnownErrors([&] { decode::optInt32List(v); });
  expectOnlyKnownErrors([&] { decode::eventToUi(v); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader r(data, size);
  created = released = 0;
  {
    // The inner scope destroys message before the arena it was built from, and both before the
    // counts are compared.
    Arena arena;
    kr_msg* root = arena.build(r, 0);
    WireValue message = WireValue::fromNative(root);
    (void)message.toText();
    expectOnlyKnownErrors([&] {
      auto reply = decode::readReply(message);
      if (reply.action == decode::ReplyAction::Value) decodeAll(*reply.value);
    });
    expectOnlyKnownErrors([&] { decodeAll(decode::readSyncReturn(message)); });
    decodeAll(message);
  }
  // Fewer releases than creations means a leak, more means a double release.
  if (created != released) {
    fprintf(stderr, "external data: %lld created, %lld released\n", static_cast<long long>(created),
            static_cast<long long>(released));
    abort();
  }
  return 0;
}
