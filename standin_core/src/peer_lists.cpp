// The peer lists behind the main window's peer tabs: favourites (kept as the "fav" list's
// records), removing recent and discovered peers, remembered passwords, aliases, discovery,
// wake-on-LAN, the public-server answer and each peer's online state. A seed of twelve
// recent peers (some also favourites or discovered) for trying the tabs by hand and for
// end-to-end runs.
#include <cstdlib>
#include <mutex>
#include <set>
#include <map>

#include "engine.h"
#include "internal.h"
#include "stores.h"
#include "streams.h"
#include "kestrune/json_depth.h"

namespace standin {

namespace {

// Serves the peer-tab calls from two places: the lists are JSON array text in the "peer_lists"
// store, while remembered passwords, online flags and the public-server answer sit in one
// in-memory State guarded by g_mu. A list handler reads a whole array, edits the copy and writes
// it back, and records are copied between lists by value, so one peer can have a separate record
// in each. Environment variables fill the State at install and again after a reset. Control
// commands change the same State, and note_recent_session reorders the recent list from outside.
struct State {
  std::set<std::string> passwords;          // peers with a remembered password
  std::map<std::string, bool> online;       // none: online
  bool public_server = false;
};

// Both objects are allocated and never deleted, so they stay usable by threads still running while
// static objects are destroyed at exit.
std::mutex& g_mu = *new std::mutex;
State& g_state = *new State;

// Text that does not parse, or parses to something other than an array, reads as an empty list, so
// callers can iterate without checks.
Json list(const std::string& name) {
  try {
    Json j = kestrune::parseJson<Json>(store_get("peer_lists", name));
    if (j.is_array()) return j;
  } catch (const std::exception&) {
  }
  return Json::array();
}

void set_list(const std::string& name, const Json& peers) { store_set("peer_lists", name, dump(peers)); }

// A record that is no object, or whose id is missing or not a string, yields "".
std::string id_of(const Json& p) { return p.is_object() && p.contains("id") && p["id"].is_string() ? p["id"].get<std::string>() : ""; }

// Keeps the order and drops every record with the id, duplicates included.
Json without(const Json& peers, const std::string& id) {
  Json out = Json::array();
  for (const auto& p : peers)
    if (id_of(p) != id) out.push_back(p);
  return out;
}

// The first match wins in the order fav, recent, lan. An id found nowhere gives a bare record
// holding only "id", which note_recent_session recognises by its missing "hash".
Json find_record(const std::string& id) {
  for (const char* name : {"fav", "recent", "lan"})
    for (const auto& p : list(name))
      if (id_of(p) == id) return p;
  Json bare = Json::object();
  bare["id"] = id;
  return bare;
}

void emit_list(const char* event, const char* name) {
  Json e = Json::object();
  e["name"] = event;
  // The list goes out as its stored text, so "peers" is a JSON string inside the event and the
  // receiver has to parse it a second time.
  e["peers"] = store_get("peer_lists", name);
  emit_global("main", dump(e));
}

Json peer(const char* id, const char* alias, const char* user, const char* host, const char* platform,
          std::initializer_list<const char*> tags = {}) {
  Json p = Json::object();
  p["id"] = id;
  p["hash"] = "";
  p["password"] = "";
  p["username"] = user;
  p["hostname"] = host;
  p["platform"] = platform;
  p["alias"] = alias;
  Json t = Json::array();
  for (const char* tag : tags) t.push_back(tag);
  p["tags"] = t;
  return p;
}

// The seed's remembered passwords and offline peers; they live in memory only, so a start
// over lists stored earlier takes them again.
void seed_states() {
  // Both assignments replace the whole collection, dropping entries added since. The lock is taken
  // here, so callers must not hold g_mu, which is not recursive.
  std::lock_guard lock(g_mu);
  g_state.passwords = {"123456789", "912345678"};
  g_state.online = {{"456789123", false}, {"678912345", false}, {"102345678", false}, {"304567891", false}};
}

void seed() {
  const Json recent = Json::array({
      peer("123456789", "Office", "alice", "office-pc", "Windows"),
      peer("234567891", "", "bob", "build-box", "Linux"),
      peer("345678912", "Laptop", "carol", "mbp", "Mac OS"),
      peer("456789123", "", "dave", "pixel", "Android"),
      peer("567891234", "Render farm", "render", "farm-01", "Linux"),
      peer("678912345", "", "", "kiosk", "Windows"),
      peer("789123456", "Mum", "mum", "", "Mac OS"),
      peer("891234567", "", "erin", "nas", "Linux"),
      peer("912345678", "Lab scope", "lab", "scope-2", "Windows"),
      peer("102345678", "", "frank", "tablet", "Android"),
      peer("203456789", "Home server", "root", "homeserver", "Linux"),
      peer("304567891", "", "grace", "studio", "Mac OS"),
  });
  // Stored before fav and lan are built, because find_record copies their full records from it.
  set_list("recent", recent);
  // An alias is the peer's option (the rename dialog and the tab labels read it there).
  for (const auto& p : recent)
    if (!p["alias"].get<std::string>().empty()) peer_set("peer", id_of(p), "alias", p["alias"].get<std::string>());
  Json fav = Json::array();
  for (const char* id : {"123456789", "345678912", "567891234"}) fav.push_back(find_record(id));
  set_list("fav", fav);
  Json lan = Json::array();
  for (const char* id : {"234567891", "891234567", "203456789"}) lan.push_back(find_record(id));
  set_list("lan", lan);
  seed_states();
}

bool seed_from_env() {
  const char* v = std::getenv("KR_STANDIN_SEED_PEERS");
  return v && std::string(v) == "1";
}

void install() {
  handle("main_get_fav", [](const Call&) {
    Json ids = Json::array();
    for (const auto& p : list("fav")) ids.push_back(id_of(p));
    return Answer::of(ids);
  });
  // The favourites become the records of the given ids, in that order.
  handle("main_store_fav", [](const Call& c) {
    // The old favourites stay stored until the loop ends, so a peer known only there keeps its
    // record. With the seed, ["345678912", "999"] stores the full "Laptop" record and then {"id":
    // "999"}.
    Json fav = Json::array();
    if (c.args[0].is_array())
      for (const auto& id : c.args[0])
        if (id.is_string()) fav.push_back(find_record(id.get<std::string>()));
    set_list("fav", fav);
    return Answer::of(nullptr);
  });
  handle("main_remove_peer", [](const Call& c) {
    // Only the recent record and the remembered password go; copies in fav and lan, the alias
    // option and the online flag remain.
    set_list("recent", without(list("recent"), c.text(0)));
    std::lock_guard lock(g_mu);
    g_state.passwords.erase(c.text(0));
    return Answer::of(nullptr);
  });
  handle("main_remove_discovered", [](const Call& c) {
    set_list("lan", without(list("lan"), c.text(0)));
    return Answer::of(nullptr);
  });
  handle("main_forget_password", [](const Call& c) {
    std::lock_guard lock(g_mu);
    g_state.passwords.erase(c.text(0));
    return Answer::of(nullptr);
  });
  handle("main_peer_has_password", [](const Call& c) {
    std::lock_guard lock(g_mu);
    return Answer::of(g_state.passwords.count(c.text(0)) > 0);
  });
  // The alias is the peer's option, and the lists show it.
  handle("main_set_peer_alias", [](const Call& c) {
    const std::string id = c.text(0), alias = c.text(1);
    // The option is written even when no list holds the id, so note_recent_session can pick the
    // alias up later.
    peer_set("peer", id, "alias", alias);
    for (const char* name : {"recent", "fav", "lan"}) {
      Json peers = list(name);
      for (auto& p : peers)
        if (id_of(p) == id) p["alias"] = alias;
      set_list(name, peers);
    }
    return Answer::of(nullptr);
  });
  // Discovery finds the discovered list again a moment later.
  handle("main_discover", [](const Call&) {
    // The call returns at once, and the list is read when the timer fires, so changes made within
    // the 300 ms are included.
    run_later(std::chrono::milliseconds(300), [] { emit_list("load_lan_peers", "lan"); });
    return Answer::of(nullptr);
  });
  handle("main_wol", [](const Call&) { return Answer::of(nullptr); });
  handle("main_is_using_public_server", [](const Call&) {
    std::lock_guard lock(g_mu);
    return Answer::of(g_state.public_server);
  });
  handle("query_onlines", [](const Call& c) {
    // The call itself answers null; the result travels in the event as two comma-separated
    // strings. With the seed, ["123456789", "456789123"] gives onlines "123456789" and offlines
    // "456789123".
    std::string on, off;
    {
      std::lock_guard lock(g_mu);
      if (c.args[0].is_array())
        for (const auto& v : c.args[0]) {
          const std::string id = v.is_string() ? v.get<std::string>() : "";
          auto it = g_state.online.find(id);
          // The condition groups as (no entry, or entry true), so a peer without an entry counts
          // as online.
          std::string& to = it == g_state.online.end() || it->second ? on : off;
          if (!to.empty()) to += ',';
          to += id;
        }
    }
    // Built after the inner block has released g_mu, so the lock is not held while the event is
    // sent.
    Json e = Json::object();
    e["name"] = "callback_query_onlines";
    e["onlines"] = on;
    e["offlines"] = off;
    emit_global("main", dump(e));
    return Answer::of(nullptr);
  });
  {
    const char* v = std::getenv("KR_STANDIN_PUBLIC_SERVER");
    std::lock_guard lock(g_mu);
    g_state.public_server = v && std::string(v) == "1";
  }
  if (seed_from_env()) {
    // Stored recent peers are kept as they are and only the in-memory part is filled again; an
    // empty list gets the full seed.
    if (list("recent").empty())
      seed();
    else
      seed_states();
  }
  on_reset([] {
    {
      std::lock_guard lock(g_mu);
      // Clears passwords and online flags too, so the public-server answer has to be read from the
      // environment again. The block ends before seed(), which locks g_mu itself.
      g_state = State{};
      const char* v = std::getenv("KR_STANDIN_PUBLIC_SERVER");
      g_state.public_server = v && std::string(v) == "1";
    }
    if (seed_from_env()) seed();
  });
}

ModuleRegistration reg("peer_lists", install, 3);

}  // namespace

void note_recent_session(const std::string& id) {
  if (id.empty()) return;
  Json recent = list("recent");
  Json record = find_record(id);
  // A bare record is filled out with empty fields, and its alias is taken from the peer's option.
  if (!record.contains("hash")) {
    record = peer(id.c_str(), "", "", "", "");
    record["alias"] = peer_get("peer", id, "alias");
  }
  // Removing the id from the old list keeps it there once: opening C in [A, B, C] gives [C, A, B],
  // and a new id makes the list one longer.
  Json out = Json::array({record});
  for (const auto& p : without(recent, id)) out.push_back(p);
  set_list("recent", out);
  emit_list("load_recent_peers", "recent");
}

std::string peer_lists_command(const std::string& cmd, std::string rest) {
  // Takes the next space-separated word off the front of rest, or "" when none is left, so
  // successive calls walk through the arguments.
  const auto word = [&rest]() {
    size_t b = rest.find_first_not_of(' ');
    if (b == std::string::npos) return std::string();
    size_t e = rest.find(' ', b);
    std::string w = rest.substr(b, e == std::string::npos ? std::string::npos : e - b);
    rest = e == std::string::npos ? "" : rest.substr(e + 1);
    return w;
  };
  if (cmd == "seed-peers") {
    seed();
    return "ok";
  }
  if (cmd == "online" || cmd == "peer-password") {
    // The declarators are initialised left to right, so "456789123 N" gives the id first and then
    // "N". Words after the second are ignored, and a lowercase y or n is an error.
    const std::string id = word(), yn = word();
    if (id.empty() || (yn != "Y" && yn != "N")) return "error: " + cmd + " <id> <Y|N>";
    std::lock_guard lock(g_mu);
    if (cmd == "online")
      g_state.online[id] = yn == "Y";
    else if (yn == "Y")
      g_state.passwords.insert(id);
    else
      g_state.passwords.erase(id);
    return "ok";
  }
  if (cmd == "public-server") {
    const std::string yn = word();
    if (yn != "Y" && yn != "N") return "error: public-server <Y|N>";
    std::lock_guard lock(g_mu);
    g_state.public_server = yn == "Y";
    return "ok";
  }
  // The empty reply marks a command not handled here, which sets it apart from "ok" and the error
  // texts.
  return "";
}

}  // namespace standin
