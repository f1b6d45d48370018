// Option stores behind the option, peer-option, UI-option, common-value and environment calls.
#include <atomic>
#include <map>
#include <string>

#include "engine.h"
#include "stores.h"
#include "streams.h"

namespace standin {

// A session default never set reads as this core's own: a new session fits the picture in,
// scrolls automatically, balances quality and picks its codec; any other unset key reads as "".
std::string user_default(const std::string& key) {
  std::string v = store_get("user_default", key);
  if (!v.empty()) return v;
  static const std::map<std::string, std::string> kDefaults = {
      {"view_style", "adaptive"}, {"scroll_style", "scrollauto"}, {"image_quality", "balanced"}, {"codec-preference", "auto"}};
  const auto it = kDefaults.find(key);
  return it == kDefaults.end() ? v : it->second;
}

std::string session_value(const std::string& peer, const std::string& key) {
  std::string v = peer_get("peer", peer, key);
  return v.empty() ? user_default(key) : v;
}

namespace {

Answer text(std::string s) { return Answer::of(std::move(s)); }
Answer nothing() { return Answer::of(nullptr); }

std::atomic<int64_t> g_transfer_job_id{0};

std::string common_get(const std::string& key) {
  // The next file-transfer job number.
  if (key == "transfer-job-id") return std::to_string(++g_transfer_job_id);
  return store_get("common", key);
}

void flat(const char* getter, const char* getter_sync, const char* setter, const char* store) {
  auto get = [store](const Call& c) { return text(store_get(store, c.text(0))); };
  if (getter) handle(getter, get);
  if (getter_sync) handle(getter_sync, get);
  if (setter)
    handle(setter, [store](const Call& c) {
      store_set(store, c.text(0), c.text(1));
      return nothing();
    });
}

void install() {
  // Main options: identity.cpp (they go to the service when it answers).
  flat(nullptr, "main_get_local_option", "main_set_local_option", "local");
  flat(nullptr, nullptr, "main_set_user_default_option", "user_default");
  handle("main_get_user_default_option", [](const Call& c) { return text(user_default(c.text(0))); });
  flat(nullptr, "get_local_ui_option", "set_local_ui_option", "local_ui");
  flat(nullptr, "main_get_buildin_option", nullptr, "buildin");


  auto common = [](const Call& c) { return text(common_get(c.text(0))); };
  handle("main_get_common", common);
  handle("main_get_common_sync", common);
  handle("main_set_common", [](const Call& c) {
    store_set("common", c.text(0), c.text(1));
    return nothing();
  });

  handle("main_get_env", [](const Call& c) { return text(env_get(c.text(0))); });
  handle("main_set_env", [](const Call& c) {
    env_set(c.text(0), c.text(1));
    return nothing();
  });

  // Peer options by peer ID, and through a session by the session's peer.
  auto peer_get_h = [](const Call& c) { return text(peer_get("peer", c.text(0), c.text(1))); };
  handle("main_get_peer_option", peer_get_h);
  handle("main_get_peer_option_sync", peer_get_h);
  handle("main_set_peer_option", [](const Call& c) {
    peer_set("peer", c.text(0), c.text(1), c.text(2));
    return nothing();
  });
  handle("main_get_peer_ui_option_sync",
         [](const Call& c) { return text(peer_get("peer_ui", c.text(0), c.text(1))); });
  handle("main_set_peer_ui_option_sync", [](const Call& c) {
    peer_set("peer_ui", c.text(0), c.text(1), c.text(2));
    return nothing();
  });
  handle("session_get_peer_option", [](const Call& c) {
    return text(peer_get("peer", session_peer(c.text(0)), c.text(1)));
  });
  handle("session_peer_option", [](const Call& c) {
    const std::string peer = session_peer(c.text(0));
    if (!peer.empty()) peer_set("peer", peer, c.text(1), c.text(2));
    return nothing();
  });
  // A session's options are its peer's options, else the user's defaults for new sessions;
  // one set nowhere reads as none.
  handle("session_get_option", [](const Call& c) {
    std::string v = session_value(session_peer(c.text(0)), c.text(1));
    return v.empty() ? nothing() : text(std::move(v));
  });
  // View and scroll styles are peer options; a session without one takes the defaults of
  // Settings › Display.
  handle("session_get_view_style", [](const Call& c) {
    return text(session_value(session_peer(c.text(0)), "view_style"));
  });
  handle("session_set_view_style", [](const Call& c) {
    const std::string peer = session_peer(c.text(0));
    if (!peer.empty()) peer_set("peer", peer, "view_style", c.text(1));
    return nothing();
  });
  handle("session_get_scroll_style", [](const Call& c) {
    return text(session_value(session_peer(c.text(0)), "scroll_style"));
  });
  handle("session_set_scroll_style", [](const Call& c) {
    const std::string peer = session_peer(c.text(0));
    if (!peer.empty()) peer_set("peer", peer, "scroll_style", c.text(1));
    return nothing();
  });
  handle("session_get_ui_option", [](const Call& c) {
    return text(peer_get("peer_ui", session_peer(c.text(0)), c.text(1)));
  });
  handle("session_set_ui_option", [](const Call& c) {
    const std::string peer = session_peer(c.text(0));
    if (!peer.empty()) peer_set("peer_ui", peer, c.text(1), c.text(2));
    return nothing();
  });

  // Windows follow the main window's theme and language.
  handle("main_change_theme", [](const Call& c) {
    Json ev = Json::object();
    ev["name"] = "theme";
    ev["dark"] = c.text(0);
    emit_global_except("main", dump(ev));
    return nothing();
  });
  handle("main_change_language", [](const Call& c) {
    Json ev = Json::object();
    ev["name"] = "language";
    ev["lang"] = c.text(0);
    emit_global_except("main", dump(ev));
    return nothing();
  });

  on_reset([] { g_transfer_job_id = 0; });
}

ModuleRegistration reg("options", install, 0);

}  // namespace
}  // namespace standin
