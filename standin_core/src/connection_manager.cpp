// The connection manager's side of the core: the incoming clients that tests add, accept,
// disconnect and chat from (control commands cm-*), the cm_* calls that act on them, the
// machine's sound inputs, and simulated peers that answer a chat line and a voice call.
#include <cstdlib>
#include <mutex>
#include <sstream>

#include "engine.h"
#include "internal.h"
#include "kestrune/json_depth.h"
#include "stores.h"
#include "streams.h"

namespace standin {

namespace {

// Guards g_clients and g_click_time. All three outlive static destruction or need none, since the
// two objects are allocated and never freed, so a thread still running at exit does not meet a
// destroyed lock or list.
std::mutex& g_mu = *new std::mutex;
Json& g_clients = *new Json(Json::array());
double g_click_time = 0;

// Starts an event with its "name" member; the callers add the rest and send it as text through
// dump.
Json event(const char* name) {
  Json e = Json::object();
  e["name"] = name;
  return e;
}

// The fallback stands in only for an unset variable. One that is set but empty comes back as "",
// which is how sound_inputs can end up with an empty list.
std::string env_or(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v ? v : fallback;
}

// Compares only integer ids: a client whose id is missing, or is text such as "7", matches no
// number and so cannot be reached by any call that takes an id.
bool id_of(const Json& client, int64_t id) {
  return client.is_object() && client.contains("id") && client["id"].is_number_integer() &&
         client["id"].get<int64_t>() == id;
}

// The client with that id (under g_mu); null when there is none.
Json* find_client(int64_t id) {
  // The pointer leads into g_clients itself, so it is good only while g_mu stays held and until
  // the list is next appended to or rebuilt by remove_client.
  for (auto& c : g_clients)
    if (id_of(c, id)) return &c;
  return nullptr;
}

// Needs g_mu held by the caller. It moves every other client into a new array in the same order,
// so pointers from find_client are dead afterwards; an id that is not in the list changes nothing.
// The window hears nothing from here: that is left to emit_removed.
void remove_client(int64_t id) {
  Json kept = Json::array();
  for (auto& c : g_clients)
    if (!id_of(c, id)) kept.push_back(std::move(c));
  g_clients = std::move(kept);
}

// Changes the client's members and tells the window with "update_voice_call_state".
bool update_voice(int64_t id, bool in_call, bool incoming) {
  Json e = event("update_voice_call_state");
  {
    // Both flags change and the client is turned into text under one lock, so the event cannot
    // show half of the change. An unknown id returns false before anything is sent.
    std::lock_guard lock(g_mu);
    Json* c = find_client(id);
    if (!c) return false;
    (*c)["in_voice_call"] = in_call;
    (*c)["incoming_voice_call"] = incoming;
    // The client travels as JSON text inside the event, not as a nested object, so the receiver
    // has to parse twice.
    e["client"] = dump(*c);
  }
  // Sent once the lock is released, so g_mu is not held during delivery. The other senders in this
  // module keep to the same order.
  emit_global("cm", dump(e));
  return true;
}

// Both the id and the close flag go out as text ("7", "true"), not as a JSON number and boolean.
// Call it without g_mu.
void emit_removed(int64_t id, bool close) {
  Json e = event("on_client_remove");
  e["id"] = std::to_string(id);
  e["close"] = close ? "true" : "false";
  emit_global("cm", dump(e));
}

// KR_STANDIN_SOUND_INPUTS="A,B" (default two microphones; "" for none).
Json sound_inputs() {
  Json names = Json::array();
  std::istringstream in(env_or("KR_STANDIN_SOUND_INPUTS", "Built-in Microphone,USB Headset"));
  std::string name;
  // Empty parts are dropped: "A,,B" gives ["A","B"].
  while (std::getline(in, name, ','))
    if (!name.empty()) names.push_back(name);
  return names;
}

// The connection manager and an ordinary session keep their chosen microphone under separate keys
// of the "local" store, so setting one leaves the other as it was.
std::string voice_key(bool is_cm) { return is_cm ? "voice-call-input-cm" : "voice-call-input"; }

void install() {
  handle("cm_get_clients_length", [](const Call&) {
    std::lock_guard lock(g_mu);
    return Answer::of(static_cast<uint64_t>(g_clients.size()));
  });
  handle("cm_get_clients_state", [](const Call&) {
    std::lock_guard lock(g_mu);
    return Answer::of(dump(g_clients));
  });
  handle("cm_check_clients_length", [](const Call& c) {
    std::lock_guard lock(g_mu);
    // Null means the caller's count is still right; any other count is answered with a text, so
    // the caller need only test for null.
    if (static_cast<int64_t>(g_clients.size()) == c.number(0)) return Answer::of(nullptr);
    return Answer::of("clients not match!");
  });
  handle("cm_login_res", [](const Call& c) {
    std::lock_guard lock(g_mu);
    // An accepted log-in marks the client and keeps it; a refused one drops it from the list.
    // Neither sends an event, unlike cm_close_connection.
    if (c.flag(1)) {
      if (Json* cl = find_client(c.number(0))) (*cl)["authorized"] = true;
    } else {
      remove_client(c.number(0));
    }
    return Answer::of(nullptr);
  });
  // Scripted to fail ("once cm_switch_permission {\"error\":[...]}"), the state stays.
  handle("cm_switch_permission", [](const Call& c) {
    std::lock_guard lock(g_mu);
    Json* cl = find_client(c.number(0));
    const std::string name = c.text(1);
    // Only a member the client already has as a boolean can be switched, so a misspelt name is
    // refused instead of being added as a new permission.
    if (!cl || !cl->contains(name) || !(*cl)[name].is_boolean())
      return Answer::fail("1", "no such connection or permission");
    (*cl)[name] = c.flag(2);
    return Answer::of(nullptr);
  });
  handle("cm_remove_disconnected_connection", [](const Call& c) {
    std::lock_guard lock(g_mu);
    // A client without the "disconnected" member counts as connected and stays. The flag is set by
    // "cm-remove" without "close".
    if (Json* cl = find_client(c.number(0)); cl && cl->value("disconnected", false)) remove_client(c.number(0));
    return Answer::of(nullptr);
  });
  handle("cm_close_connection", [](const Call& c) {
    const int64_t id = c.number(0);
    {
      std::lock_guard lock(g_mu);
      // Returning here for an unknown id means that closing the same connection twice sends
      // on_client_remove only once.
      if (!find_client(id)) return Answer::of(nullptr);
      remove_client(id);
    }
    emit_removed(id, true);
    return Answer::of(nullptr);
  });
  handle("cm_get_click_time", [](const Call&) {
    std::lock_guard lock(g_mu);
    return Answer::of(g_click_time);
  });
  handle("cm_handle_incoming_voice_call", [](const Call& c) {
    // The flag is the user's answer: true puts the client in the call, false leaves it out, and
    // the incoming mark is cleared either way. An unknown id is ignored without an event.
    update_voice(c.number(0), c.flag(1), false);
    return Answer::of(nullptr);
  });
  handle("cm_close_voice_call", [](const Call& c) {
    update_voice(c.number(0), false, false);
    return Answer::of(nullptr);
  });

  // Sound.
  handle("main_get_sound_inputs", [](const Call&) { return Answer::of(sound_inputs()); });
  // Only the exact value "0" turns loopback off; an empty value still counts as supported.
  handle("main_audio_support_loopback",
         [](const Call&) { return Answer::of(env_or("KR_STANDIN_LOOPBACK", "1") != "0"); });
  handle("get_voice_call_input_device",
         [](const Call& c) { return Answer::of(store_get("local", voice_key(c.flag(0)))); });
  handle("set_voice_call_input_device", [](const Call& c) {
    store_set("local", voice_key(c.flag(0)), c.text(1));
    return Answer::of(nullptr);
  });

  // A simulated peer answers each chat line, and takes a voice call after a ring.
  handle("session_send_chat", [](const Call& c) {
    const std::string sid = c.text(0), text = c.text(1);
    // The call returns before the reply is due, so the session id and the text are captured by
    // value.
    run_later(std::chrono::milliseconds(200), [sid, text] {
      Json e = event("chat_client_mode");
      e["text"] = "Got it: " + text;
      post_session_event(sid, dump(e));
    });
    return Answer::of(nullptr);
  });
  handle("session_request_voice_call", [](const Call& c) {
    const std::string sid = c.text(0);
    // Two separate events, waiting at once and started a second later, leave the UI a ringing
    // state to show in between.
    run_soon([sid] { post_session_event(sid, dump(event("on_voice_call_waiting"))); });
    run_later(std::chrono::milliseconds(1000),
              [sid] { post_session_event(sid, dump(event("on_voice_call_started"))); });
    return Answer::of(nullptr);
  });
  handle("session_close_voice_call", [](const Call& c) {
    const std::string sid = c.text(0);
    run_soon([sid] {
      Json e = event("on_voice_call_closed");
      e["reason"] = "";
      post_session_event(sid, dump(e));
    });
    return Answer::of(nullptr);
  });

  // The state is emptied without telling the window: no on_client_remove goes out for the clients
  // dropped here.
  on_reset([] {
    std::lock_guard lock(g_mu);
    g_clients = Json::array();
    g_click_time = 0;
  });
}

ModuleRegistration reg("connection-manager", install, 100);

// Throws on text that is no number or is too large, and on trailing characters: for "12x" stoll
// uses 2 of 3 characters. run_command turns the exception into an "error: ..." reply.
int64_t parse_id(const std::string& word) {
  size_t used = 0;
  const long long id = std::stoll(word, &used);
  if (used != word.size()) throw std::invalid_argument("not a connection id: " + word);
  return id;
}

// Takes the word and the one space behind it out of the text; further spaces stay. " 7  hi"
// returns "7" and leaves " hi", so a chat line keeps its inner spacing.
std::string first_word(std::string& rest) {
  const size_t b = rest.find_first_not_of(' ');
  if (b == std::string::npos) {
    rest.clear();
    return "";
  }
  const size_t e = rest.find(' ', b);
  std::string w = rest.substr(b, e == std::string::npos ? std::string::npos : e - b);
  rest = e == std::string::npos ? "" : rest.substr(e + 1);
  return w;
}

}  // namespace

bool cm_add_client(const std::string& client_json) {
  Json client;
  try {
    client = kestrune::parseJson<Json>(client_json);
  } catch (const std::exception&) {
    return false;
  }
  if (!client.is_object()) return false;
  {
    std::lock_guard lock(g_mu);
    // A known id is the same connection with news (say, its log-in).
    if (Json* known = client.contains("id") && client["id"].is_number_integer()
                          ? find_client(client["id"].get<int64_t>())
                          : nullptr)
      *known = client;
    else
      g_clients.push_back(client);
  }
  // The same event announces a new client and news about a known one, so the window has to match
  // them by id.
  Json e = event("add_connection");
  e["client"] = dump(client);
  emit_global("cm", dump(e));
  return true;
}

std::string cm_command(const std::string& cmd, std::string rest) {
  if (cmd == "cm-add") return cm_add_client(rest) ? "ok" : "error: cm-add <client json object>";
  if (cmd == "cm-click") {
    const std::string word = first_word(rest);
    size_t used = 0;
    // stod stops at the first character it cannot use, so "12ms" parses with 2 of 4 characters
    // used and is refused below; text with no number at all throws.
    const double ms = word.empty() ? 0 : std::stod(word, &used);
    if (word.empty() || used != word.size()) return "error: cm-click <ms since the epoch>";
    std::lock_guard lock(g_mu);
    g_click_time = ms;
    return "ok";
  }
  if (cmd == "cm-file-log") {
    // {"transfer": <job or list>, ...}: each payload goes as the JSON text the core sends.
    const Json log = kestrune::parseJson<Json>(rest);
    if (!log.is_object()) return "error: cm-file-log <json object>";
    Json e = event("cm_file_transfer_log");
    // Members that are text already go unchanged, others are serialized: {"transfer":[1]} is sent
    // with "transfer" as the text "[1]".
    for (const auto& [k, v] : log.items()) e[k] = v.is_string() ? v : Json(dump(v));
    return "ok " + std::to_string(emit_global("cm", dump(e)));
  }
  // Every command from here on starts with a client id. The ones above take something else, so
  // they must be handled before this line.
  const std::string word = first_word(rest);
  if (word.empty()) return "error: " + cmd + " <id> ...";
  const int64_t id = parse_id(word);
  if (cmd == "cm-auth") {
    Json client;
    {
      std::lock_guard lock(g_mu);
      Json* c = find_client(id);
      if (!c) return "error: no client " + word;
      (*c)["authorized"] = true;
      // A copy, because the pointer may not be used once the lock is gone and the event is built
      // after that.
      client = *c;
    }
    Json e = event("add_connection");
    e["client"] = dump(client);
    emit_global("cm", dump(e));
    return "ok";
  }
  if (cmd == "cm-remove") {
    // With "close" the client leaves the list; without it the client stays, marked disconnected,
    // until cm_remove_disconnected_connection takes it away.
    const bool close = first_word(rest) == "close";
    {
      std::lock_guard lock(g_mu);
      Json* c = find_client(id);
      if (!c) return "error: no client " + word;
      if (close)
        remove_client(id);
      else
        (*c)["disconnected"] = true;
    }
    emit_removed(id, close);
    return "ok";
  }
  if (cmd == "cm-chat") {
    Json e = event("chat_server_mode");
    e["id"] = std::to_string(id);
    // The id is not looked up, so the line is sent for a client that is not in the list too.
    e["text"] = rest;
    return "ok " + std::to_string(emit_global("cm", dump(e)));
  }
  if (cmd == "cm-voice") {
    const std::string what = first_word(rest);
    if (what != "incoming" && what != "started" && what != "closed")
      return "error: cm-voice <id> incoming|started|closed";
    // "incoming" sets in_voice_call false and incoming_voice_call true, "started" the reverse,
    // "closed" both false. The state event goes out before the named one below, and an unknown
    // client gets neither.
    if (!update_voice(id, what == "started", what == "incoming")) return "error: no client " + word;
    const char* name = what == "incoming" ? "on_voice_call_incoming"
                       : what == "started" ? "on_voice_call_started"
                                           : "on_voice_call_closed";
    emit_global("cm", dump(event(name)));
    return "ok";
  }
  return "error: unknown command '" + cmd + "'";
}

}  // namespace standin
