/*
 * Tracks the ports of the global and session streams, handles the calls that open and close them,
 * and posts events to them. For a session, add records the peer, start records the port, and close
 * tells hooks and engine before ending the stream and erasing the record. g_mu guards the stream
 * list and the session map, g_engine_mu the engine pointer and the engine's add, start, close and
 * reset. The two are never held together here, and posts are made without g_mu, so an engine can
 * look up its session or post to it from inside a call.
 */
#include "streams.h"

#include <map>
#include <mutex>

#include "internal.h"

namespace standin {

namespace {

struct GlobalStream {
  std::string app_type;
  kr_port_t port;
};

struct Session {
  std::string peer;
  kr_port_t port = 0;  // 0 until started
  // Filled by session_add_sync only; session_add_existed_sync leaves it as it was.
  Args add_args;
};

// Never destroyed: the worker and the peer threads may still run while the process exits.
std::mutex& g_mu = *new std::mutex;
std::vector<GlobalStream>& g_globals = *new std::vector<GlobalStream>;
std::map<std::string, Session>& g_sessions = *new std::map<std::string, Session>;
using SessionHook = std::function<void(const std::string&)>;
std::vector<SessionHook>& g_start_hooks = *new std::vector<SessionHook>;
std::vector<SessionHook>& g_close_hooks = *new std::vector<SessionHook>;

// Hooks are installed while the engine starts, before any call runs.
void run_hooks(const std::vector<SessionHook>& hooks, const std::string& uuid) {
  // Neither mutex is held here, so a hook may query the session or post to it.
  for (const auto& h : hooks) h(uuid);
}

// Accepts every session by answering "", which means no error, so sessions can be added and
// started before a real engine is set.
class DefaultSessionEngine : public SessionEngine {
 public:
  Answer add(const Call&) override { return Answer::of(""); }
  void start(const Call&) override {}
  void close(const std::string&) override {}
  const uint8_t* rgba(const std::string&, int) override { return nullptr; }
  void reset() override {}
};

std::mutex& g_engine_mu = *new std::mutex;
std::unique_ptr<SessionEngine>& g_engine = *new std::unique_ptr<SessionEngine>(std::make_unique<DefaultSessionEngine>());

// Posts to every matching stream outside the lock; drops the ones whose port is gone.
template <typename Match>
int emit_matching(Match match, const std::string& json_text) {
  // Works on a copy: a stream opened while the posts are running does not get this event.
  std::vector<GlobalStream> targets;
  {
    std::lock_guard lock(g_mu);
    for (const auto& g : g_globals)
      if (match(g.app_type)) targets.push_back(g);
  }
  int n = 0;
  for (const auto& t : targets) {
    if (post_value(t.port, json_text)) {
      ++n;
      continue;
    }
    std::lock_guard lock(g_mu);
    // Matches by port, not position, since the list may have changed after the copy was taken.
    std::erase_if(g_globals, [&](const GlobalStream& g) { return g.port == t.port; });
  }
  return n;
}

// 0 covers both an unknown session and one not started yet; post_item returns false for either.
kr_port_t session_port(const std::string& uuid) {
  std::lock_guard lock(g_mu);
  auto it = g_sessions.find(uuid);
  return it == g_sessions.end() ? 0 : it->second.port;
}

bool post_item(const std::string& uuid, const Json& item) {
  const kr_port_t port = session_port(uuid);
  return port != 0 && post_value(port, item);
}

void install() {
  handle("start_global_event_stream", [](const Call& c) {
    std::lock_guard lock(g_mu);
    g_globals.push_back({c.text(0), c.port});
    return Answer::deferred();
  });

  // The two add calls take the same leading arguments in opposite order, so the positions are
  // passed in: uuid 0 and peer 1 for session_add_sync, the reverse for session_add_existed_sync.
  auto add = [](size_t uuid_at, size_t peer_at) {
    return [=](const Call& c) {
      const std::string uuid = c.text(uuid_at);
      {
        std::lock_guard lock(g_mu);
        Session& s = g_sessions[uuid];
        s.peer = c.text(peer_at);
        if (uuid_at == 0) s.add_args = c.args;
      }
      // A connection the user started; a tab moved to another window is none.
      if (peer_at == 1) {
        note_remote_id(c.text(peer_at));
        note_recent_session(c.text(peer_at));
      }
      std::lock_guard lock(g_engine_mu);
      return g_engine->add(c);
    };
  };
  handle("session_add_sync", add(0, 1));
  handle("session_add_existed_sync", add(1, 0));

  auto start = [](const Call& c) {
    const std::string uuid = c.text(0);
    {
      std::lock_guard lock(g_mu);
      Session& s = g_sessions[uuid];
      // A peer recorded at add time wins; the argument is used only for a session that was started
      // without being added.
      if (s.peer.empty()) s.peer = c.text(1);
      // Must be stored before the engine starts, or events the engine posts from start would find
      // no port.
      s.port = c.port;
    }
    {
      std::lock_guard lock(g_engine_mu);
      g_engine->start(c);
    }
    run_hooks(g_start_hooks, uuid);
    return Answer::deferred();
  };
  handle("session_start", start);
  handle("session_start_with_displays", start);

  handle("session_close", [](const Call& c) {
    const std::string uuid = c.text(0);
    // Hooks run first because they still need the record: the terminal module reads the session's
    // peer to decide whether to keep its shells.
    run_hooks(g_close_hooks, uuid);
    {
      std::lock_guard lock(g_engine_mu);
      g_engine->close(uuid);
    }
    // Has to come before end_session_stream, which zeroes the port; after that the event would go
    // nowhere.
    post_session_event(uuid, "close");
    end_session_stream(uuid);
    // Taken only now, because the calls above lock g_mu themselves and std::mutex is not
    // recursive.
    std::lock_guard lock(g_mu);
    g_sessions.erase(uuid);
    return Answer::of(nullptr);
  });

  on_reset([] {
    {
      std::lock_guard lock(g_mu);
      g_globals.clear();
      g_sessions.clear();
    }
    std::lock_guard lock(g_engine_mu);
    g_engine->reset();
  });
}

ModuleRegistration reg("streams", install, 0);

}  // namespace

int emit_global(const std::string& app_type, const std::string& json_text) {
  // A remote window's stream is "remote,<window id>"; the bare kind reaches all of them.
  const auto kind_of = [&](const std::string& t) {
    // The size check keeps the index in range. For "remote", the stream "remote,12" has ',' at
    // index 6 and matches. For "remote,1", index 8 of "remote,12" is '2', so window 12 is not
    // reached.
    return t.size() > app_type.size() && t[app_type.size()] == ',' && t.compare(0, app_type.size(), app_type) == 0;
  };
  return emit_matching([&](const std::string& t) { return app_type == "*" || t == app_type || kind_of(t); },
                       json_text);
}

int emit_global_except(const std::string& except, const std::string& json_text) {
  // Compares the full type, so excluding "remote" still posts to "remote,3".
  return emit_matching([&](const std::string& t) { return t != except; }, json_text);
}

// Unlike emit_global, a bare kind does not match its windows here: "remote" leaves "remote,3"
// open. Entries leave the list before their end is posted, and the result counts those removed,
// whether or not post_end succeeded.
int end_global_streams(const std::string& app_type) {
  std::vector<GlobalStream> ended;
  {
    std::lock_guard lock(g_mu);
    for (auto it = g_globals.begin(); it != g_globals.end();) {
      if (app_type == "*" || it->app_type == app_type) {
        ended.push_back(*it);
        it = g_globals.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const auto& g : ended) post_end(g.port);
  return static_cast<int>(ended.size());
}

std::vector<std::string> global_stream_types() {
  std::lock_guard lock(g_mu);
  std::vector<std::string> out;
  for (const auto& g : g_globals) out.push_back(g.app_type);
  return out;
}

// The engine must not be null, as the handlers use it unchecked. The old one is destroyed while
// g_engine_mu is held, so its destructor must not call session_engine.
void set_session_engine(std::unique_ptr<SessionEngine> engine) {
  std::lock_guard lock(g_engine_mu);
  g_engine = std::move(engine);
}

// The reference is valid until set_session_engine replaces the engine.
SessionEngine& session_engine() {
  std::lock_guard lock(g_engine_mu);
  return *g_engine;
}

std::string session_peer(const std::string& uuid) {
  std::lock_guard lock(g_mu);
  auto it = g_sessions.find(uuid);
  return it == g_sessions.end() ? "" : it->second.peer;
}

bool session_known(const std::string& uuid) {
  std::lock_guard lock(g_mu);
  return g_sessions.count(uuid) != 0;
}

bool post_session_event(const std::string& uuid, const std::string& json_text) {
  // The first element tells the UI the kind of item: 0 for event text, 1 for an rgba notice, 2 for
  // a texture notice. Closing a session sends [0, "close"].
  return post_item(uuid, Json::array({0, json_text}));
}

bool post_session_rgba(const std::string& uuid, int display) {
  return post_item(uuid, Json::array({1, display}));
}

bool post_session_texture(const std::string& uuid, int display, bool gpu) {
  return post_item(uuid, Json::array({2, display, gpu}));
}

Args session_add_args(const std::string& uuid) {
  std::lock_guard lock(g_mu);
  auto it = g_sessions.find(uuid);
  return it == g_sessions.end() ? Args{} : it->second.add_args;
}

// A reset does not clear the hooks, so a module registers them once, at install.
void on_session_start(std::function<void(const std::string& uuid)> fn) { g_start_hooks.push_back(std::move(fn)); }
void on_session_close(std::function<void(const std::string& uuid)> fn) { g_close_hooks.push_back(std::move(fn)); }

bool end_session_stream(const std::string& uuid) {
  kr_port_t port = 0;
  {
    std::lock_guard lock(g_mu);
    auto it = g_sessions.find(uuid);
    if (it == g_sessions.end() || it->second.port == 0) return false;
    port = it->second.port;
    // Cleared under the lock before posting, so of two racing callers only one ends the stream and
    // the other gets false. The record itself stays, and the peer can still be read.
    it->second.port = 0;
  }
  return post_end(port);
}

}  // namespace standin

extern "C" const uint8_t* session_get_rgba(const char* session_uuid_text, int32_t display) {
  if (!session_uuid_text) return nullptr;
  standin::ensure_started();
  // g_engine_mu is already released when rgba runs, so this can overlap add, start or close; an
  // engine has to guard its own frames.
  return standin::session_engine().rgba(session_uuid_text, display);
}
