// Event streams the core keeps open: the global event streams of the windows (one per
// start_global_event_stream call, keyed by app type) and the session streams.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine.h"

namespace standin {

// Global events: a JSON text (an object with a "name" member). `app_type` "*" reaches every
// stream; a kind without a window id ("remote") reaches every "remote,<id>" stream too. Ports whose post fails (closed by the UI) are dropped. Returns how many got it.
int emit_global(const std::string& app_type, const std::string& json_text);
// Every stream except those of `except` ("theme" and "language" skip the main window).
int emit_global_except(const std::string& except, const std::string& json_text);
// Ends the global streams of an app type ("*" for all) with the end-of-stream action.
int end_global_streams(const std::string& app_type);
// The app types with an open stream, one entry per stream.
std::vector<std::string> global_stream_types();

// Simulated sessions. The engine behind session_add_sync / session_add_existed_sync,
// session_start / session_start_with_displays, session_close and session_get_rgba. The
// default engine keeps the session's peer and stream port and posts nothing on its own; the
// simulated peers replace it (set_session_engine from a module's install function).
class SessionEngine {
 public:
  virtual ~SessionEngine() = default;
  // session_add_sync and session_add_existed_sync: "" or an error text.
  virtual Answer add(const Call& call) = 0;
  // session_start / session_start_with_displays; the stream port is call.port and was
  // already recorded (post with post_session_*). Runs on the worker thread.
  virtual void start(const Call& call) = 0;
  // session_close; the engine's default posts "close" and ends the stream after this.
  virtual void close(const std::string& uuid) = 0;
  // session_get_rgba: the display's announced frame, or nullptr.
  virtual const uint8_t* rgba(const std::string& uuid, int display) = 0;
  // standin_reset.
  virtual void reset() = 0;
};

void set_session_engine(std::unique_ptr<SessionEngine> engine);
SessionEngine& session_engine();

// Session records kept by the engine around the SessionEngine: the peer ID given at add time
// and the stream port given at start.
std::string session_peer(const std::string& uuid);
bool session_known(const std::string& uuid);

// Session stream items (EventToUI): event text, rgba notice, texture notice.
bool post_session_event(const std::string& uuid, const std::string& json_text);
bool post_session_rgba(const std::string& uuid, int display);
bool post_session_texture(const std::string& uuid, int display, bool gpu);
// Ends the session's stream (action 2) and forgets its port.
bool end_session_stream(const std::string& uuid);

// The arguments the session was added with (session_add_sync's, in native order); empty for
// a session never added.
Args session_add_args(const std::string& uuid);
// Hooks of the modules that keep per-session resources (shells, listeners): run on the worker
// thread after the stream started, and at session_close before its stream ends.
void on_session_start(std::function<void(const std::string& uuid)> fn);
void on_session_close(std::function<void(const std::string& uuid)> fn);

}  // namespace standin
