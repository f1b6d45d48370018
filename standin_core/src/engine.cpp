/*
 * Carries calls from the host to their answers. An exported call hands decoded arguments to
 * call_sync, which answers on the caller's thread, or to call_async, which queues the work for one
 * worker thread and posts the answer to a port. Both record the call, then let Engine::resolve
 * choose between a scripted answer, an installed handler and a typed default. Two locks split the
 * shared state: mu covers handlers, scripts, journal and reset hooks, qmu the task queue and
 * shutdown flags. Both paths go through ensure_started first, so handlers are installed before a
 * call is resolved.
 */
#include "engine.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <cctype>
#include <queue>
#include <thread>
#include <unistd.h>

#include "internal.h"

namespace standin {

namespace {

// Passwords in a text as the App's log lines redact them: the string value of a JSON member
// named "...password" or "...Password", and "password" parameters of links. Scanned by hand:
// a text may be long, and a value cut off at the end is redacted too.
std::string redact_passwords(std::string text) {
  auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
  // The search leaves out the first letter so that one scan meets both "password" and "Password".
  // Restarting at at + 1 stays correct after a replacement, because the replaced characters lie
  // after the match.
  for (size_t at = text.find("assword"); at != std::string::npos; at = text.find("assword", at + 1)) {
    if (at == 0) continue;
    const size_t end = at + 7;
    // A member name: "[A-Za-z_]*[Pp]assword" followed by a colon and a string.
    if (end < text.size() && text[end] == '"' && (text[at - 1] == 'p' || text[at - 1] == 'P')) {
      size_t start = at - 1;
      while (start > 0 && (std::isalpha(static_cast<unsigned char>(text[start - 1])) || text[start - 1] == '_')) --start;
      if (start == 0 || text[start - 1] != '"') continue;
      size_t v = end + 1;
      while (v < text.size() && std::isspace(static_cast<unsigned char>(text[v]))) ++v;
      if (v >= text.size() || text[v] != ':') continue;
      ++v;
      while (v < text.size() && std::isspace(static_cast<unsigned char>(text[v]))) ++v;
      if (v >= text.size() || text[v] != '"') continue;
      // A backslash skips the character it escapes, so the inner quote of "a\"b" does not end the
      // value. If the text ends inside the value, close can land one past the size, hence the min
      // below.
      size_t close = v + 1;
      while (close < text.size() && text[close] != '"') close += text[close] == '\\' ? 2 : 1;
      if (close == v + 1) continue;  // an empty password says nothing
      text.replace(v + 1, std::min(close, text.size()) - v - 1, "***");
      continue;
    }
    // A link parameter: ?password= or &password=, any case.
    if (at >= 2 && end < text.size() && text[end] == '=' && lower(text[at - 1]) == 'p' &&
        (text[at - 2] == '?' || text[at - 2] == '&')) {
      // The value runs to the next parameter, a fragment or white space: "?password=ab&x=1"
      // becomes "?password=***&x=1".
      size_t stop = end + 1;
      while (stop < text.size() && text[stop] != '&' && text[stop] != '#' &&
             !std::isspace(static_cast<unsigned char>(text[stop])))
        ++stop;
      if (stop > end + 1) text.replace(end + 1, stop - end - 1, "***");
    }
  }
  return text;
}

// An argument as the trace shows it: passwords redacted (an argument named "...password" or
// "...Password" whole), and a long text cut to a bounded prefix.
std::string traced_argument(std::string_view name, const Json& value) {
  const bool secret = name.size() >= 8 && (name.ends_with("password") || name.ends_with("Password"));
  if (!value.is_string()) return dump(value);
  const std::string& text = value.get_ref<const std::string&>();
  if (secret && !text.empty()) return "\"***\"";
  constexpr size_t kShown = 4096;
  // Cut first and redacted second, which bounds the scan as well. A UTF-8 character split by the
  // cut is replaced by dump, not thrown on.
  std::string shown = redact_passwords(text.substr(0, kShown));
  std::string out = dump(Json(shown));
  if (text.size() > kShown) out += "...(" + std::to_string(text.size()) + " bytes)";
  return out;
}

}  // namespace

namespace {

// Immortal: threads of the core may still look calls up while the process exits.
const std::vector<CallInfo>& table() {
  // An entry's index must equal its position: call_info looks up by position, while call_index
  // returns the stored index, which also selects the slot in Engine::handlers.
  static const auto* calls = new std::vector<CallInfo>{
#include "../generated/call_table.inc"
  };
  return *calls;
}

struct ModuleEntry {
  std::string name;
  void (*install)();
  int order;
};

std::vector<ModuleEntry>& modules() {
  // A function-local static, so registrations made by static initialisers in other source files
  // find the list ready, whatever order those files initialise in.
  static auto& m = *new std::vector<ModuleEntry>;
  return m;
}

}  // namespace

int call_count() { return static_cast<int>(table().size()); }
// at() throws std::out_of_range for an index outside the table; a negative one turns into a huge
// size_t and is caught too.
const CallInfo& call_info(int index) { return table().at(static_cast<size_t>(index)); }

int call_index(std::string_view name) {
  // std::less<> lets find take the string_view without building a std::string. Of two entries with
  // the same name, the first would win.
  static const auto* by_name = [] {
    auto* m = new std::map<std::string, int, std::less<>>();
    for (const auto& c : table()) m->emplace(c.name, c.index);
    return m;
  }();
  auto it = by_name->find(name);
  return it == by_name->end() ? -1 : it->second;
}

std::string dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

// A missing argument or one that is not a string also reads as empty, so handlers need no checks
// of their own. Otherwise the reference points into args and lasts only as long as they do.
const std::string& Call::text(size_t i) const {
  static const std::string empty;
  if (i >= args.size() || !args[i].is_string()) return empty;
  return args[i].get_ref<const std::string&>();
}

bool Call::flag(size_t i) const { return i < args.size() && args[i].is_boolean() && args[i].get<bool>(); }

// A missing or non-numeric argument gives 0, and a boolean counts as non-numeric. An unsigned
// value above INT64_MAX wraps to a negative one, and a fraction is cut off.
int64_t Call::number(size_t i) const {
  if (i >= args.size() || !args[i].is_number()) return 0;
  if (args[i].is_number_unsigned()) return static_cast<int64_t>(args[i].get<uint64_t>());
  return args[i].get<int64_t>();
}

ModuleRegistration::ModuleRegistration(const char* name, void (*install)(), int order) {
  modules().push_back({name, install, order});
}

// ---------------------------------------------------------------------------------------------
// Lists the UI passes: allocated here, freed here once decoded.

namespace {
// Live counts, raised when a list or a sync result is handed out and lowered when it is freed; a
// count that keeps growing points to a leak.
std::atomic<int64_t> g_lists_live{0};
std::atomic<int64_t> g_sync_live{0};

void free_u8(wire_uint_8_list* l) {
  if (!l) return;
  delete[] l->ptr;
  delete l;
  --g_lists_live;
}
}  // namespace

int64_t live_lists() { return g_lists_live.load(); }
int64_t live_sync_returns() { return g_sync_live.load(); }

// Copies the bytes, then frees the list, so l must not be used afterwards. Null stays JSON null,
// which keeps an absent string apart from an empty one.
Json arg_string(wire_uint_8_list* l) {
  if (!l) return nullptr;
  Json j = std::string(reinterpret_cast<const char*>(l->ptr), static_cast<size_t>(std::max(l->len, 0)));
  free_u8(l);
  return j;
}

Json arg_opt_string(wire_uint_8_list* l) { return arg_string(l); }

// Sixteen bytes take the 8-4-4-4-12 form, with hyphens before bytes 4, 6, 8 and 10. Any other
// length gives plain hex: 0x0a 0xff becomes "0aff".
Json arg_uuid(wire_uint_8_list* l) {
  if (!l) return nullptr;
  static const char* hex = "0123456789abcdef";
  std::string s;
  const int n = std::max(l->len, 0);
  for (int i = 0; i < n; ++i) {
    if (n == 16 && (i == 4 || i == 6 || i == 8 || i == 10)) s += '-';
    s += hex[l->ptr[i] >> 4];
    s += hex[l->ptr[i] & 15];
  }
  free_u8(l);
  return s;
}

Json arg_bytes(wire_uint_8_list* l) {
  if (!l) return nullptr;
  Json j = Json::array();
  for (int i = 0; i < l->len; ++i) j.push_back(l->ptr[i]);
  free_u8(l);
  return j;
}

Json arg_i32_list(wire_int_32_list* l) {
  if (!l) return nullptr;
  Json j = Json::array();
  for (int i = 0; i < l->len; ++i) j.push_back(l->ptr[i]);
  // Released by hand because free_u8 takes byte lists; the counter must drop here to balance
  // new_int_32_list_0.
  delete[] l->ptr;
  delete l;
  --g_lists_live;
  return j;
}

Json arg_string_list(wire_StringList* l) {
  if (!l) return nullptr;
  Json j = Json::array();
  // arg_string frees each element and lowers the counter for it, so just the pointer array and the
  // outer list remain to be released. A null slot becomes JSON null.
  for (int i = 0; i < l->len; ++i) j.push_back(arg_string(l->ptr[i]));
  delete[] l->ptr;
  delete l;
  --g_lists_live;
  return j;
}

// ---------------------------------------------------------------------------------------------
// Messages

kr_msg* msg_from_json(const Json& j, Result hint) {
  // The caller owns the returned tree and releases it with msg_free, which picks the matching
  // delete from the kind set here.
  auto* m = new kr_msg{};
  switch (j.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      m->kind = KR_NULL;
      break;
    case Json::value_t::boolean:
      m->kind = KR_BOOL;
      m->value.as_bool = j.get<bool>() ? 1 : 0;
      break;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: {
      const bool is_unsigned = j.is_number_unsigned();
      const int64_t v = is_unsigned ? static_cast<int64_t>(j.get<uint64_t>()) : j.get<int64_t>();
      // The unsigned test is needed because a value above INT64_MAX has wrapped in v: 2^64 - 1
      // reads as -1 and would pass for a 32-bit number. So 2147483647 goes out as 32-bit and
      // 2147483648 as 64-bit.
      if (!(is_unsigned && j.get<uint64_t>() > INT64_MAX) && v >= INT32_MIN && v <= INT32_MAX) {
        m->kind = KR_INT32;
        m->value.as_int32 = static_cast<int32_t>(v);
      } else {
        m->kind = KR_INT64;
        m->value.as_int64 = v;
      }
      break;
    }
    case Json::value_t::number_float:
      m->kind = KR_DOUBLE;
      m->value.as_double = j.get<double>();
      break;
    case Json::value_t::string:
    case Json::value_t::object:
    case Json::value_t::binary: {
      // Objects and binary values travel as JSON text, a string as it is, without quotes. The
      // extra byte holds the closing zero.
      const std::string s = j.is_string() ? j.get<std::string>() : dump(j);
      m->kind = KR_STRING;
      m->value.as_string = new char[s.size() + 1];
      std::memcpy(m->value.as_string, s.c_str(), s.size() + 1);
      break;
    }
    case Json::value_t::array:
      // The hint shapes the outer array only; nested items are built without one. An item that is
      // not a number becomes 0 so that positions hold: [1,null,3] gives 1, 0, 3.
      if (hint == Result::OptI32List) {
        m->kind = KR_TYPED_DATA;
        m->value.as_typed_data.type = KR_TYPED_INT32;
        m->value.as_typed_data.length = static_cast<int64_t>(j.size());
        auto* v = new int32_t[j.size() + 1];
        for (size_t i = 0; i < j.size(); ++i) v[i] = j[i].is_number() ? j[i].get<int32_t>() : 0;
        m->value.as_typed_data.values = reinterpret_cast<uint8_t*>(v);
      } else {
        m->kind = KR_ARRAY;
        m->value.as_array.length = static_cast<int64_t>(j.size());
        m->value.as_array.values = new kr_msg*[j.size() + 1];
        for (size_t i = 0; i < j.size(); ++i) m->value.as_array.values[i] = msg_from_json(j[i]);
      }
      break;
  }
  return m;
}

void msg_free(kr_msg* m) {
  if (!m) return;
  switch (m->kind) {
    case KR_STRING:
      delete[] m->value.as_string;
      break;
    case KR_ARRAY:
      for (int64_t i = 0; i < m->value.as_array.length; ++i) msg_free(m->value.as_array.values[i]);
      delete[] m->value.as_array.values;
      break;
    case KR_TYPED_DATA:
      // The cast mirrors the allocation in msg_from_json, since delete[] needs the element type
      // that new[] was given.
      delete[] reinterpret_cast<int32_t*>(m->value.as_typed_data.values);
      break;
    default:
      break;
  }
  delete m;
}

// ---------------------------------------------------------------------------------------------
// Engine state

namespace {

// Read by post_json without taking qmu, so a task still running during exit has its messages
// refused.
std::atomic<bool> g_stopping{false};

struct Task {
  std::chrono::steady_clock::time_point due;
  uint64_t seq;
  std::function<void()> fn;
  // With std::greater the earliest due task sits on top of the queue; seq breaks ties, so tasks
  // due at the same instant run in the order they were queued.
  bool operator>(const Task& o) const { return due != o.due ? due > o.due : seq > o.seq; }
};

struct Scripted {
  std::deque<Json> once;
  // Needed beside fixed, because JSON null is itself a valid fixed answer.
  bool has_fixed = false;
  Json fixed;
};

class Engine {
 public:
  static Engine& get() {
    // Never destroyed: the worker may still run while the process exits.
    static Engine* e = new Engine();
    return *e;
  }

  std::atomic<kr_post_fn> post{nullptr};
  bool trace = false;

  std::mutex mu;  // handlers, scripts, journal, reset hooks
  std::vector<Handler> handlers;
  std::map<int, Scripted> scripts;
  // Bounded, so a host that runs for hours (frames, mouse moves) does not grow without end.
  static constexpr size_t kJournalCap = 50000;
  std::deque<Json> journal;
  uint64_t journal_dropped = 0;
  std::vector<std::function<void()>> reset_hooks;

  std::mutex qmu;
  std::condition_variable qcv;
  std::priority_queue<Task, std::vector<Task>, std::greater<>> queue;
  uint64_t seq = 0;
  bool stopping = false;    // guarded by qmu
  bool worker_done = false; // guarded by qmu
  std::thread worker;

  Engine() : handlers(table().size()) {
    const char* t = std::getenv("KR_STANDIN_TRACE");
    trace = t && std::strcmp(t, "1") == 0;
    // Started in the constructor body, when the members that run() uses already exist. The thread
    // is detached, so stop() waits for worker_done and does not join.
    worker = std::thread([this] { run(); });
    worker.detach();
    // At exit the worker must be idle before the objects its tasks use (ours and the UI's)
    // are destroyed; nothing is posted from then on.
    std::atexit([] { Engine::get().stop(); });
  }

  void stop() {
    g_stopping = true;
    // Tasks still waiting are dropped, and a running one gets up to three seconds, so a stuck task
    // cannot hang the exit. Changing the flag under qmu keeps the worker from missing the wake-up
    // between its check and its wait.
    std::unique_lock lock(qmu);
    stopping = true;
    while (!queue.empty()) queue.pop();
    qcv.notify_all();
    qcv.wait_for(lock, std::chrono::seconds(3), [this] { return worker_done; });
  }

  void install_modules() {
    auto list = modules();
    // A stable sort keeps registration order among equal orders. As handle overwrites, the last
    // module to install a call wins.
    std::stable_sort(list.begin(), list.end(),
                     [](const ModuleEntry& a, const ModuleEntry& b) { return a.order < b.order; });
    for (const auto& m : list) m.install();
  }

  void run() {
    std::unique_lock lock(qmu);
    // Each wake-up starts again from the top, which covers spurious wake-ups, a stop, and a new
    // task due before the one being waited for.
    for (;;) {
      if (stopping) {
        worker_done = true;
        qcv.notify_all();
        return;
      }
      if (queue.empty()) {
        qcv.wait(lock);
        continue;
      }
      auto due = queue.top().due;
      if (std::chrono::steady_clock::now() < due) {
        qcv.wait_until(lock, due);
        continue;
      }
      // Copied because top() gives const access. The task then runs without qmu, as it may
      // schedule more work, which takes the same lock.
      Task t = queue.top();
      queue.pop();
      lock.unlock();
      try {
        t.fn();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "[core] worker task failed: %s\n", e.what());
      }
      lock.lock();
    }
  }

  void schedule(std::chrono::milliseconds delay, std::function<void()> fn) {
    {
      std::lock_guard lock(qmu);
      if (stopping) return;
      queue.push({std::chrono::steady_clock::now() + delay, seq++, std::move(fn)});
    }
    qcv.notify_one();
  }

  void record(const CallInfo& info, const Args& args) {
    Json entry = Json::object();
    entry["call"] = info.name;
    entry["args"] = args;
    if (trace) {
      std::string line = "[core] ";
      line += info.name;
      line += '(';
      for (size_t i = 0; i < args.size(); ++i) {
        if (i) line += ", ";
        const char* name = i < info.arg_names.size() ? info.arg_names[i] : "";
        line += traced_argument(name, args[i]);
      }
      line += ")\n";
      // Written in one go, so lines traced from several threads do not mix.
      std::fputs(line.c_str(), stderr);
    }
    std::lock_guard lock(mu);
    // At the cap each new entry pushes out the oldest, and the count tells a reader how many are
    // gone.
    if (journal.size() >= kJournalCap) {
      journal.pop_front();
      ++journal_dropped;
    }
    journal.push_back(std::move(entry));
  }

  // One-time scripts come first, then the fixed script, the handler and the default, so scripts
  // override installed behaviour. The handler is copied under mu and called after its release: it
  // may use functions that lock mu, and a concurrent replacement cannot destroy it during the
  // call.
  Answer resolve(const Call& call) {
    Handler h;
    {
      std::lock_guard lock(mu);
      auto it = scripts.find(call.info->index);
      if (it != scripts.end()) {
        if (!it->second.once.empty()) {
          Json j = std::move(it->second.once.front());
          it->second.once.pop_front();
          return scripted(j);
        }
        if (it->second.has_fixed) return scripted(it->second.fixed);
      }
      h = handlers[static_cast<size_t>(call.info->index)];
    }
    if (h) return h(call);
    // A stream without a handler stays silent; it gets no default value.
    if (call.info->kind == CallKind::Stream) return Answer::deferred();
    return Answer::of(default_answer(call.info->result));
  }

  static Answer scripted(const Json& j) {
    // Never answered: the caller's own time limit is what ends the wait.
    if (j.is_object() && j.size() == 1 && j.contains("never") && j["never"] == true) return Answer::deferred();
    // The form is {"error":[code, message, details]} with no other member; an object with a second
    // member is sent as a plain value. A missing code or message reads "", and one that is not a
    // string becomes its JSON text, so 404 gives "404".
    if (j.is_object() && j.size() == 1 && j.contains("error") && j["error"].is_array()) {
      const Json& e = j["error"];
      auto text = [&](size_t i) {
        return i < e.size() ? (e[i].is_string() ? e[i].get<std::string>() : dump(e[i])) : std::string();
      };
      return Answer::fail(text(0), text(1), e.size() > 2 ? e[2] : Json(nullptr));
    }
    return Answer::of(j);
  }
};

}  // namespace

void ensure_started() {
  static std::once_flag once;
  // State is loaded before the install functions run, so they find it in place. They must not call
  // ensure_started themselves, since entering the same once_flag again would deadlock; handle and
  // on_reset use Engine::get() for that reason.
  std::call_once(once, [] {
    Engine::get();
    load_state();
    Engine::get().install_modules();
  });
}

void handle(std::string_view call, Handler handler) {
  const int i = call_index(call);
  // An unknown name is a programming mistake and ends the process at once, where a handler that no
  // call reaches would go unnoticed.
  if (i < 0) {
    std::fprintf(stderr, "[core] no call named %.*s\n", static_cast<int>(call.size()), call.data());
    std::abort();
  }
  auto& e = Engine::get();
  std::lock_guard lock(e.mu);
  e.handlers[static_cast<size_t>(i)] = std::move(handler);
}

Json default_answer(Result r) {
  switch (r) {
    case Result::String: return "";
    case Result::Bool: return false;
    case Result::I32:
    case Result::I64:
    case Result::Usize: return 0;
    case Result::F64: return 0.0;
    case Result::StringList: return Json::array();
    default: return nullptr;
  }
}

namespace {
bool post_json(kr_port_t port, const Json& msg, Result hint) {
  // Loaded once into a local, so the pointer tested is the one called.
  kr_post_fn fn = Engine::get().post.load();
  if (!fn || g_stopping) return false;
  // Only the payload (item 1) takes the result's shape.
  kr_msg* m = new kr_msg{};
  m->kind = KR_ARRAY;
  m->value.as_array.length = static_cast<int64_t>(msg.size());
  m->value.as_array.values = new kr_msg*[msg.size() + 1];
  for (size_t i = 0; i < msg.size(); ++i)
    m->value.as_array.values[i] = msg_from_json(msg[i], i == 1 ? hint : Result::Nothing);
  const bool ok = fn(port, m);
  // Freed as soon as fn returns, accepted or not, so the post function must not keep pointers into
  // the message.
  msg_free(m);
  return ok;
}
}  // namespace

bool post_value(kr_port_t port, const Json& value, Result hint) {
  return post_json(port, Json::array({KR_ACTION_VALUE, value}), hint);
}

bool post_error(kr_port_t port, const std::string& code, const std::string& message, const Json& details) {
  return post_json(port, Json::array({KR_ACTION_ERROR, code, message, details}), Result::Nothing);
}

bool post_end(kr_port_t port) { return post_json(port, Json::array({KR_ACTION_END}), Result::Nothing); }

bool post_answer(kr_port_t port, const Answer& a, Result hint) {
  switch (a.type) {
    case Answer::Type::Value: return post_value(port, a.value, hint);
    case Answer::Type::Error: return post_error(port, a.code, a.message, a.details);
    case Answer::Type::Deferred: return true;
  }
  return false;
}

void run_soon(std::function<void()> fn) { Engine::get().schedule(std::chrono::milliseconds(0), std::move(fn)); }
void run_later(std::chrono::milliseconds delay, std::function<void()> fn) {
  Engine::get().schedule(delay, std::move(fn));
}

void on_reset(std::function<void()> fn) {
  auto& e = Engine::get();
  std::lock_guard lock(e.mu);
  e.reset_hooks.push_back(std::move(fn));
}

WireSyncReturn call_sync(int index, Args args) {
  ensure_started();
  auto& e = Engine::get();
  Call call;
  call.info = &call_info(index);
  call.args = std::move(args);
  e.record(*call.info, call.args);
  Answer a;
  try {
    a = e.resolve(call);
  } catch (const std::exception& ex) {
    a = Answer::fail("standin", ex.what());
  }
  Json ret;
  Result hint = call.info->result;
  // The host receives a pair of payload and success flag. An error carries just its message,
  // without code or details, and the hint is dropped because the payload is now a string.
  if (a.type == Answer::Type::Error) {
    ret = Json::array({a.message, false});
    hint = Result::Nothing;
  } else {
    // A sync call has no port to answer on later, so a deferred answer returns null marked as
    // success.
    ret = Json::array({a.type == Answer::Type::Value ? a.value : Json(nullptr), true});
  }
  kr_msg* m = new kr_msg{};
  m->kind = KR_ARRAY;
  m->value.as_array.length = 2;
  m->value.as_array.values = new kr_msg*[2];
  m->value.as_array.values[0] = msg_from_json(ret[0], hint);
  m->value.as_array.values[1] = msg_from_json(ret[1]);
  ++g_sync_live;
  return m;
}

void call_async(int index, kr_port_t port, Args args) {
  ensure_started();
  auto& e = Engine::get();
  // Shared, so the arguments outlive this function and copying the queued task does not copy them.
  auto call = std::make_shared<Call>();
  call->info = &call_info(index);
  call->port = port;
  call->args = std::move(args);
  e.record(*call->info, call->args);
  e.schedule(std::chrono::milliseconds(0), [call] {
    Answer a;
    try {
      a = Engine::get().resolve(*call);
    } catch (const std::exception& ex) {
      a = Answer::fail("standin", ex.what());
    }
    post_answer(call->port, a, call->info->result);
  });
}

// ---------------------------------------------------------------------------------------------
// Used by the control API.

Json take_journal() {
  auto& e = Engine::get();
  std::lock_guard lock(e.mu);
  Json j = Json::array();
  // Taking the journal empties it but leaves journal_dropped as it is; reset_engine sets that back
  // to 0.
  for (auto& entry : e.journal) j.push_back(std::move(entry));
  e.journal.clear();
  return j;
}

bool script_answer(std::string_view call, const Json& answer, bool once) {
  const int i = call_index(call);
  if (i < 0) return false;
  auto& e = Engine::get();
  std::lock_guard lock(e.mu);
  auto& s = e.scripts[i];
  if (once) {
    // One-time answers queue up in order, while a fixed one replaces its predecessor. A call can
    // hold both.
    s.once.push_back(answer);
  } else {
    s.has_fixed = true;
    s.fixed = answer;
  }
  return true;
}

bool clear_answer(std::string_view call) {
  const int i = call_index(call);
  if (i < 0) return false;
  auto& e = Engine::get();
  std::lock_guard lock(e.mu);
  e.scripts.erase(i);
  return true;
}

void reset_engine() {
  ensure_started();
  auto& e = Engine::get();
  std::vector<std::function<void()>> hooks;
  {
    std::lock_guard lock(e.mu);
    e.scripts.clear();
    e.journal.clear();
    e.journal_dropped = 0;
    // Copied so the hooks run after mu is released, since they may call functions that lock it.
    // Handlers and the hooks themselves survive a reset.
    hooks = e.reset_hooks;
  }
  reset_state();
  for (auto& h : hooks) h();
}

uint64_t journal_dropped() {
  auto& e = Engine::get();
  std::lock_guard lock(e.mu);
  return e.journal_dropped;
}

void set_post_fn(kr_post_fn fn) { Engine::get().post.store(fn); }

void note_sync_freed() { --g_sync_live; }
void note_list_allocated() { ++g_lists_live; }

}  // namespace standin

// ---------------------------------------------------------------------------------------------
// The bridge's own symbols.

extern "C" {

wire_uint_8_list* new_uint_8_list_0(int32_t len) {
  if (len < 0) return nullptr;
  // The trailing () zeroes the buffer. The host fills it and passes it to a call, whose decoding
  // frees it.
  auto* l = new wire_uint_8_list{new uint8_t[static_cast<size_t>(len) + 1](), len};
  standin::note_list_allocated();
  return l;
}

wire_int_32_list* new_int_32_list_0(int32_t len) {
  if (len < 0) return nullptr;
  auto* l = new wire_int_32_list{new int32_t[static_cast<size_t>(len) + 1](), len};
  standin::note_list_allocated();
  return l;
}

wire_StringList* new_StringList_0(int32_t len) {
  if (len < 0) return nullptr;
  // Zeroed slots matter here: one the host leaves unfilled decodes as null and is not followed as
  // a stray pointer.
  auto* l = new wire_StringList{new wire_uint_8_list*[static_cast<size_t>(len) + 1](), len};
  standin::note_list_allocated();
  return l;
}

void free_WireSyncReturn(WireSyncReturn ret) {
  if (!ret) return;
  standin::msg_free(ret);
  standin::note_sync_freed();
}

void store_post_message_fn(kr_post_fn post) {
  // Handlers are installed before the function is stored; until then post_json returns false.
  standin::ensure_started();
  standin::set_post_fn(post);
}

}  // extern "C"
