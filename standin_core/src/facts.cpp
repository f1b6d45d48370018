// Facts and flags of this build and machine, identity and its jobs, and the calls whose
// answers arrive as global events on the windows' streams.
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <mutex>
#include <random>
#include <sstream>

#include "engine.h"
#include "identity.h"
#include "stores.h"
#include "streams.h"
#include "kestrune/json_depth.h"

namespace standin {

namespace {

Answer text(std::string s) { return Answer::of(std::move(s)); }
Answer flag(bool b) { return Answer::of(b); }
Answer nothing() { return Answer::of(nullptr); }

std::string env_or(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  // A variable set to the empty string counts as unset and gives the fallback.
  return v && *v ? v : fallback;
}

// KR_STANDIN_FLAGS="custom_client,incoming_only,..."
bool build_flag(const std::string& name) {
  // Commas around both the list and the name force whole-word matches: "disable_ab" is not found
  // in "disable_abc". Spaces are not trimmed, so "a, b" does not contain the flag "b".
  const std::string flags = "," + env_or("KR_STANDIN_FLAGS", "") + ",";
  return flags.find("," + name + ",") != std::string::npos;
}

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

Json event(const char* name) {
  Json e = Json::object();
  e["name"] = name;
  return e;
}

std::string displays_json() {
  // KR_STANDIN_DISPLAYS="1920x1080" or "1920x1080,1280x720" (side by side).
  const std::string spec = env_or("KR_STANDIN_DISPLAYS", "1920x1080");
  Json list = Json::array();
  // The running left edge: "1920x1080,1280x720" puts the first display at x 0 and the second at x
  // 1920.
  int x = 0;
  std::istringstream in(spec);
  std::string item;
  while (std::getline(in, item, ',')) {
    int w = 0, h = 0;
    // An item that does not parse or has a size of zero or less is skipped without moving x, so
    // the remaining displays still touch. If none is left, the single default display below is
    // used.
    if (std::sscanf(item.c_str(), "%dx%d", &w, &h) != 2 || w <= 0 || h <= 0) continue;
    Json d = Json::object();
    d["x"] = x;
    d["y"] = 0;
    d["w"] = w;
    d["h"] = h;
    list.push_back(d);
    x += w;
  }
  if (list.empty()) list = Json::parse(R"([{"x":0,"y":0,"w":1920,"h":1080}])");
  return dump(list);
}

std::atomic<int32_t> g_texture_key{0};
// Allocated and never destroyed, so a handler still running on the worker during exit can use the
// lock and the string.
std::mutex& g_input_source_mu = *new std::mutex;
std::string& g_input_source = *new std::string;

// Environment variables are read inside the handlers, at call time and not here, so a change made
// in the running process shows at the next call. Handlers capture by value what they need from the
// tables below.
void install() {
  // Facts.
  auto app_name = [](const Call&) { return text(env_or("KR_STANDIN_APP_NAME", "Kestrune")); };
  handle("main_get_app_name", app_name);
  handle("main_get_app_name_sync", app_name);
  handle("main_get_version", [](const Call&) { return text(env_or("KR_STANDIN_VERSION", "0.0.0-standin")); });
  handle("main_get_build_date", [](const Call&) { return text("2026-12-01 00:00"); });
  handle("main_uri_prefix_sync",
         [](const Call&) { return text(lower(env_or("KR_STANDIN_APP_NAME", "Kestrune")) + "://"); });
  handle("main_get_langs",
         [](const Call&) { return text(R"([["en","English"],["de","Deutsch"],["xx","Pseudo"]])"); });
  handle("main_get_home_dir", [](const Call&) { return text(env_or("HOME", "")); });
  handle("version_to_number", [](const Call& c) { return Answer::of(version_number(c.text(0))); });

  // Client-build flags.
  struct FlagCall {
    const char* call;
    const char* flag;
  };
  static const FlagCall flags[] = {
      {"is_custom_client", "custom_client"},     {"is_incoming_only", "incoming_only"},
      {"is_outgoing_only", "outgoing_only"},     {"is_disable_ab", "disable_ab"},
      {"is_disable_account", "disable_account"}, {"is_disable_group_panel", "disable_group_panel"},
      {"is_disable_settings", "disable_settings"},
  };
  for (const auto& f : flags) {
    const std::string name = f.flag;
    handle(f.call, [name](const Call&) { return flag(build_flag(name)); });
  }
  handle("cm_get_config", [](const Call& c) {
    // Other keys read as empty.
    if (c.text(0) == "hide_cm") return text(env_or("KR_STANDIN_HIDE_CM", ""));
    return text("");
  });

  // Machine.
  handle("main_get_displays", [](const Call&) { return text(displays_json()); });
  handle("main_has_gpu_texture_render", [](const Call&) { return flag(false); });
  handle("main_get_use_texture_render",
         [](const Call&) { return flag(env_or("KR_STANDIN_TEXTURE_RENDER", "") == "1"); });
  // The input source: the last one set, else KR_STANDIN_INPUT_SOURCE, else source 2. This
  // core captures no keyboard of its own, so only source 2 (keys taken by the App's
  // windows) lets typing reach a peer.
  handle("main_get_input_source", [](const Call&) {
    std::lock_guard lock(g_input_source_mu);
    return text(g_input_source.empty() ? env_or("KR_STANDIN_INPUT_SOURCE", "Input source 2") : g_input_source);
  });
  handle("main_set_input_source", [](const Call& c) {
    std::lock_guard lock(g_input_source_mu);
    // The value is argument 1. Setting an empty string brings back the environment variable or the
    // built-in default, because the getter takes empty as not set.
    g_input_source = c.text(1);
    return nothing();
  });
  handle("main_supported_input_source", [](const Call&) {
    return text(R"([["Input source 1","Input source 1"],["Input source 2","Input source 2"]])");
  });
  // A relay marker at the end of the ID ("/r", or a backslash and "r") is taken off.
  handle("main_handle_relay_id", [](const Call& c) {
    std::string id = c.text(0);
    // The length test leaves a bare marker alone, so the ID cannot become empty: "123/r" gives
    // "123", but "/r" stays "/r".
    if (id.size() > 2 && (id.ends_with("/r") || id.ends_with("\\r"))) id.resize(id.size() - 2);
    return text(id);
  });
  handle("get_double_click_time", [](const Call&) { return Answer::of(500); });
  // Options a deployment locks: KR_STANDIN_FIXED="key,key".
  handle("main_is_option_fixed", [](const Call& c) {
    const std::string fixed = "," + env_or("KR_STANDIN_FIXED", "") + ",";
    // The empty key needs its own test: with nothing fixed, the list is ",,", which is also what
    // an empty key searches for, so it would count as fixed.
    return flag(!c.text(0).empty() && fixed.find("," + c.text(0) + ",") != std::string::npos);
  });
  // The local keyboard's layout type, kept with the local options; none stored reads "".
  handle("get_local_kb_layout_type", [](const Call&) { return text(store_get("local", "kb_layout_type")); });
  handle("set_local_kb_layout_type", [](const Call& c) {
    store_set("local", "kb_layout_type", c.text(0));
    return nothing();
  });
  // Incremented before it is read, so the first key is 1. The counter is atomic because handlers
  // can run on different threads at once.
  handle("get_next_texture_key", [](const Call&) { return Answer::of(++g_texture_key); });
  handle("main_check_super_user_permission", [](const Call&) { return flag(true); });

  // Answers that arrive as global events.
  handle("main_get_software_update_url", [](const Call&) {
    // Read now and captured, so the event carries the address in force at the time of the call.
    // The call itself returns null at once, and the event goes out 50 ms later even when the
    // address is empty.
    const std::string url = env_or("KR_STANDIN_UPDATE_URL", "");
    run_later(std::chrono::milliseconds(50), [url] {
      Json e = event("check_software_update_finish");
      e["url"] = url;
      emit_global("main", dump(e));
    });
    return nothing();
  });
  struct PeerList {
    const char* call;
    const char* event;
    const char* list;
  };
  static const PeerList lists[] = {
      {"main_load_recent_peers", "load_recent_peers", "recent"},
      {"main_load_fav_peers", "load_fav_peers", "fav"},
      {"main_load_lan_peers", "load_lan_peers", "lan"},
  };
  for (const auto& l : lists) {
    // Copied into strings that the handler owns, one pair for each entry of the table.
    const std::string ev = l.event, list = l.list;
    handle(l.call, [ev, list](const Call&) {
      Json e = event(ev.c_str());
      e["peers"] = store_get("peer_lists", list);
      // Emitted before the handler returns, so the event is sent ahead of the call's own null
      // answer.
      emit_global("main", dump(e));
      return nothing();
    });
  }
  handle("query_onlines", [](const Call& c) {
    std::string ids;
    // Each ID asked about is reported online and none offline: ["1","2"] gives onlines "1,2". An
    // argument that is not a list gives an empty text, and the event is still sent.
    if (c.args[0].is_array())
      for (const auto& id : c.args[0]) {
        if (!ids.empty()) ids += ',';
        ids += id.is_string() ? id.get<std::string>() : "";
      }
    Json e = event("callback_query_onlines");
    e["onlines"] = ids;
    e["offlines"] = "";
    emit_global("main", dump(e));
    return nothing();
  });
  handle("plugin_list_reload", [](const Call&) {
    Json e = event("plugin_manager");
    e["plugin_list"] = "[]";
    emit_global("main", dump(e));
    return nothing();
  });
  handle("plugin_sync_ui", [](const Call& c) {
    // Argument 0 names the target of the event, where the other handlers here send to "main".
    emit_global(c.text(0), dump(event("plugin_reload")));
    return nothing();
  });
  // After a reset the next texture key is 1 again.
  on_reset([] { g_texture_key = 0; });
  // Takes the same lock as the getter and setter, since a sync call may be reading the string on
  // another thread.
  on_reset([] {
    std::lock_guard lock(g_input_source_mu);
    g_input_source.clear();
  });
}

// Runs at load time and just queues install; the handlers are set when the engine starts.
ModuleRegistration reg("facts", install, 0);

}  // namespace

int64_t version_number(const std::string& v) {
  int64_t parts[3] = {0, 0, 0};
  std::istringstream in(v);
  std::string part;
  // Parts after the third are ignored, and missing ones keep their 0: "1.10" gives 1010000.
  for (int i = 0; i < 3 && std::getline(in, part, '.'); ++i) {
    int64_t n = 0;
    for (char c : part) {
      // Stops at the first character that is not a digit, so "3-beta" counts as 3 and "beta" as 0.
      if (!std::isdigit(static_cast<unsigned char>(c))) break;
      n = n * 10 + (c - '0');
      // Ends a long run of digits before n can overflow; a part is at most 9999999, and the
      // weighted sum of three such parts still fits in 64 bits.
      if (n > 999999) break;
    }
    parts[i] = n;
  }
  return parts[0] * 1000000 + parts[1] * 1000 + parts[2];
}

}  // namespace standin
