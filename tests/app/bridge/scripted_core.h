// A core made of test functions behind a scripted symbol source: every fake records its
// call with its arguments as text, frees the lists it was given (as the core owns them),
// and sync fakes answer with the scripted return.
#pragma once
#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bridge/kestrune_wire.h"
#include "kestrune/wire.h"

struct RecordedCall {
  std::string name;
  // Stays 0 for sync calls.
  kr_port_t port = 0;  // async and stream calls
  std::vector<std::string> args;
};

struct ScriptedCore {
  std::map<std::string, void*> symbols;
  // Takes precedence over symbols: a name listed here resolves to null even if a fake is
  // registered.
  std::set<std::string> missing;
  std::map<std::string, int> lookups;
  std::vector<RecordedCall> calls;
  kr_post_fn post = nullptr;
  // Shared by all sync fakes until a test changes it; nullSyncReturn overrides it with a null
  // pointer.
  kr_msg* syncReturn = nullptr;
  bool nullSyncReturn = false;
  std::vector<kr_msg*> released;
  std::function<void(kr_port_t)> duringAsyncCall;  // runs inside an async native call

  // One instance for the process, since the fakes are bare function pointers and cannot carry a
  // reference; state lasts until reset().
  static ScriptedCore& get() {
    static ScriptedCore core;
    return core;
  }
  void reset();
  kestrune::SymbolLookup lookup() {
    return [this](const char* name) -> void* {
      // Counted before the outcome is known, so failed lookups are included and a test can tell
      // whether a symbol was resolved once or repeatedly.
      ++lookups[name];
      if (missing.count(name)) return nullptr;
      auto it = symbols.find(name);
      return it == symbols.end() ? nullptr : it->second;
    };
  }
  int lookupsOf(const std::string& name) const {
    auto it = lookups.find(name);
    return it == lookups.end() ? 0 : it->second;
  }
  // Returns copies in call order, which later calls do not affect.
  std::vector<RecordedCall> callsOf(const std::string& name) const {
    std::vector<RecordedCall> out;
    for (const auto& c : calls)
      if (c.name == name) out.push_back(c);
    return out;
  }
};

namespace scripted {

// Reading also frees the list, as the other list overloads do, so a list may be turned into text
// only once. The length is taken from len, so zero bytes inside the text are kept.
inline std::string text(wire_uint_8_list* l) {
  if (!l) return "<null>";
  std::string s(reinterpret_cast<char*>(l->ptr), static_cast<size_t>(l->len));
  delete[] l->ptr;
  delete l;
  return s;
}
inline std::string text(wire_int_32_list* l) {
  std::string s = "[";
  for (int32_t i = 0; i < l->len; ++i) s += (i ? ", " : "") + std::to_string(l->ptr[i]);
  delete[] l->ptr;
  delete l;
  return s + "]";
}
inline std::string text(wire_StringList* l) {
  std::string s = "[";
  // The inner text() frees each string, leaving only the pointer array and the list itself to
  // delete below.
  for (int32_t i = 0; i < l->len; ++i) s += (i ? ", " : "") + text(l->ptr[i]);
  delete[] l->ptr;
  delete l;
  return s + "]";
}
inline std::string text(bool b) { return b ? "true" : "false"; }
inline std::string text(int32_t v) { return std::to_string(v); }
inline std::string text(uint32_t v) { return std::to_string(v); }
inline std::string text(uint64_t v) { return std::to_string(v); }

template <const char* Name, class Fn>
struct Fake;

// Splits the wire function's type into return and argument types, so invoke has exactly the
// signature the caller expects. Name being a template argument gives each call its own function,
// which is how a bare pointer knows what to record.
template <const char* Name, class R, class... A>
struct Fake<Name, R (*)(A...)> {
  static R invoke(A... a) {
    auto& core = ScriptedCore::get();
    RecordedCall c{Name, 0, {}};
    record(c, a...);
    core.calls.push_back(c);
    // A void return marks an async or stream call. Its hook runs after the call is recorded, so a
    // hook that posts a reply at once already finds the call in the log.
    if constexpr (std::is_same_v<R, void>) {
      if (core.duringAsyncCall) core.duringAsyncCall(c.port);
    } else {
      return core.nullSyncReturn ? nullptr : core.syncReturn;
    }
  }
  static void record(RecordedCall&) {}
  template <class F, class... Rest>
  static void record(RecordedCall& c, F first, Rest... rest) {
    // Only the first argument of a void call is taken as the port: (port 7, true) records port 7
    // and args ["true"]. In a sync call the first argument is recorded like the rest.
    if constexpr (std::is_same_v<R, void> && std::is_same_v<F, kr_port_t>) {
      c.port = first;
      recordArgs(c, rest...);
    } else {
      recordArgs(c, first, rest...);
    }
  }
  // The comma fold runs left to right, so args keep the order of the parameters; a call without
  // arguments adds nothing.
  template <class... Rest>
  static void recordArgs(RecordedCall& c, Rest... rest) {
    (c.args.push_back(text(rest)), ...);
  }
};

}  // namespace scripted

// Registers a recording fake for wire_<call> under its symbol name.
#define SCRIPTED_FAKE(call)                                                                   \
  do {                                                                                        \
    static constexpr char name_[] = #call;                                                    \
    ScriptedCore::get().symbols["wire_" #call] =                                              \
        reinterpret_cast<void*>(&scripted::Fake<name_, decltype(&::wire_##call)>::invoke);       \
  } while (0)
