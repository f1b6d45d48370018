// The stand-in core's engine: the call table, argument decoding, answers, posting to the UI's
// ports, the worker thread, and the hooks through which modules give calls real behaviour.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "kestrune/wire.h"

namespace standin {

using Json = nlohmann::ordered_json;
// Decoded arguments in native order: strings as text, a session id as its UUID text, lists as
// JSON arrays, an absent optional string as null.
using Args = std::vector<Json>;

enum class CallKind { Async, Sync, Stream };
enum class Result {
  Nothing, String, OptString, Bool, OptBool, I32, I64, Usize, OptI32, F64,
  StringList, OptI32List, StreamOfStrings, StreamOfEvents
};
enum class ArgType { String, OptString, Uuid, Bytes, I32List, StringList, Bool, I32, U32, U64, Usize };

struct CallInfo {
  int index;
  const char* name;
  CallKind kind;
  Result result;
  std::vector<const char*> arg_names;
  std::vector<ArgType> arg_types;
};

int call_count();
const CallInfo& call_info(int index);
// -1 when there is no such call.
int call_index(std::string_view name);

// Compact JSON text; invalid UTF-8 is replaced rather than thrown on.
std::string dump(const Json& j);

// The answer of one call. A deferred answer posts nothing now: the handler keeps the port and
// posts later (streams, delayed replies).
struct Answer {
  enum class Type { Value, Error, Deferred } type = Type::Value;
  Json value;
  std::string code, message;
  Json details;

  static Answer of(Json v) { Answer a; a.value = std::move(v); return a; }
  static Answer fail(std::string code, std::string message, Json details = nullptr) {
    Answer a;
    a.type = Type::Error;
    a.code = std::move(code);
    a.message = std::move(message);
    a.details = std::move(details);
    return a;
  }
  static Answer deferred() { Answer a; a.type = Type::Deferred; return a; }
};

struct Call {
  const CallInfo* info = nullptr;
  kr_port_t port = 0;  // 0 for sync calls
  Args args;

  const std::string& text(size_t i) const;  // "" for null
  bool flag(size_t i) const;
  int64_t number(size_t i) const;
};

using Handler = std::function<Answer(const Call&)>;

// Gives a call real behaviour (replaces the typed default answer). Sync handlers run on the
// caller's thread; async and stream handlers on the worker thread. Handlers must be safe to run
// beside each other: sync and async calls overlap.
void handle(std::string_view call, Handler handler);

// Typed default answer of a result type.
Json default_answer(Result r);

// Posting to the UI. Each returns what the post function returned (false when no post
// function is stored yet or the port is closed).
bool post_value(kr_port_t port, const Json& value, Result hint = Result::Nothing);
bool post_error(kr_port_t port, const std::string& code, const std::string& message,
                const Json& details = nullptr);
bool post_end(kr_port_t port);
bool post_answer(kr_port_t port, const Answer& answer, Result hint);

// Runs work on the worker thread, now or after a delay (in order of due time, then of posting).
void run_soon(std::function<void()> fn);
void run_later(std::chrono::milliseconds delay, std::function<void()> fn);

// Called on standin_reset, after the engine's own state is cleared.
void on_reset(std::function<void()> fn);

// Modules compiled into the library register an install function at load time; it runs once,
// when the engine starts, in order of `order` (the built-in handlers use 0, so a module with a
// higher order can replace them).
struct ModuleRegistration {
  ModuleRegistration(const char* name, void (*install)(), int order = 100);
};

// Messages posted to the UI: built from JSON (an object becomes its compact text, integers
// the 32-bit kind when they fit, else the 64-bit one); an array answer of an optional-i32-list
// call becomes typed data of 32-bit integers.
kr_msg* msg_from_json(const Json& j, Result hint = Result::Nothing);
void msg_free(kr_msg* m);

// "1.2.3" -> 1002003; missing or non-numeric parts count 0.
int64_t version_number(const std::string& v);

// The folder the stores persist in (KR_STANDIN_DIR, else a fresh temporary folder).
const std::string& data_dir();

// Generated exports call these.
Json arg_string(wire_uint_8_list* l);
Json arg_opt_string(wire_uint_8_list* l);
Json arg_uuid(wire_uint_8_list* l);
Json arg_bytes(wire_uint_8_list* l);
Json arg_i32_list(wire_int_32_list* l);
Json arg_string_list(wire_StringList* l);
inline Json arg_bool(bool v) { return v; }
inline Json arg_i32(int32_t v) { return v; }
inline Json arg_u32(uint32_t v) { return v; }
inline Json arg_u64(uint64_t v) { return v; }
inline Json arg_usize(uintptr_t v) { return static_cast<uint64_t>(v); }

WireSyncReturn call_sync(int index, Args args);
void call_async(int index, kr_port_t port, Args args);

}  // namespace standin
