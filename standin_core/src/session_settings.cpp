// Per-session settings a running session reads and flips: toggle options read back after
// each flip, the session's peer options, image quality, edge-scroll thickness, codecs, and
// privacy mode with its implementations. Values live in the session's peer options, so a
// test can preset one with main_set_peer_option before the session starts.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine.h"
#include "stores.h"
#include "streams.h"

namespace standin {
namespace {

Answer text(std::string s) { return Answer::of(std::move(s)); }
Answer nothing() { return Answer::of(nullptr); }

std::string get(const Call& c, const std::string& key) { return session_value(session_peer(c.text(0)), key); }
void set(const Call& c, const std::string& key, const std::string& value) {
  const std::string peer = session_peer(c.text(0));
  if (!peer.empty()) peer_set("peer", peer, key, value);
}
bool toggled(const Call& c, const std::string& key) { return get(c, key) == "Y"; }

// The peer answers a privacy-mode request with its new state, a moment later.
void privacy_mode_event(const std::string& uuid) {
  run_later(std::chrono::milliseconds(20), [uuid] {
    Json ev = Json::object();
    ev["name"] = "update_privacy_mode";
    post_session_event(uuid, dump(ev));
  });
}

// The first of KR_STANDIN_DISPLAYS (as main_get_displays reads it); unknown ("") without it.
std::string main_display() {
  const char* env = std::getenv("KR_STANDIN_DISPLAYS");
  int w = 0, h = 0;
  if (!env || std::sscanf(env, "%dx%d", &w, &h) != 2 || w <= 0 || h <= 0) return "";
  Json d = Json::object();
  d["x"] = 0;
  d["y"] = 0;
  d["w"] = w;
  d["h"] = h;
  return dump(d);
}

void install() {
  handle("main_get_main_display", [](const Call&) { return text(main_display()); });
  auto read_toggle = [](const Call& c) { return Answer::of(toggled(c, c.text(1))); };
  handle("session_get_toggle_option", read_toggle);
  handle("session_get_toggle_option_sync", read_toggle);
  handle("session_toggle_option", [](const Call& c) {
    const std::string key = c.text(1);
    // Block and unblock are commands to the peer, not switches.
    if (key == "block-input" || key == "unblock-input") {
      set(c, "block-input", key == "block-input" ? "Y" : "N");
      return nothing();
    }
    const bool on = !toggled(c, key);
    set(c, key, on ? "Y" : "N");
    if (key == "privacy-mode") {
      set(c, "privacy-mode-impl-key", on ? "privacy_mode_impl_mag" : "");
      privacy_mode_event(c.text(0));
    }
    return nothing();
  });
  handle("session_toggle_privacy_mode", [](const Call& c) {
    const bool on = c.flag(2);
    set(c, "privacy-mode", on ? "Y" : "N");
    set(c, "privacy-mode-impl-key", on ? c.text(1) : "");
    privacy_mode_event(c.text(0));
    return nothing();
  });

  handle("session_get_image_quality", [](const Call& c) {
    const std::string v = get(c, "image_quality");
    return text(v.empty() ? "balanced" : v);
  });
  handle("session_set_image_quality", [](const Call& c) {
    set(c, "image_quality", c.text(1));
    return nothing();
  });
  handle("session_get_custom_image_quality", [](const Call& c) {
    const std::string v = get(c, "custom_image_quality");
    if (v.empty()) return nothing();
    Json list = Json::array();
    list.push_back(std::atoi(v.c_str()));
    return Answer::of(list);
  });
  handle("session_set_custom_image_quality", [](const Call& c) {
    set(c, "custom_image_quality", std::to_string(c.number(1)));
    return nothing();
  });
  handle("session_set_custom_fps", [](const Call& c) {
    set(c, "custom-fps", std::to_string(c.number(1)));
    return nothing();
  });
  handle("session_get_edge_scroll_edge_thickness", [](const Call& c) {
    const std::string v = get(c, "edge-scroll-edge-thickness");
    try {
      return Answer::of(v.empty() ? 100 : std::stoi(v));
    } catch (const std::exception&) {
      return Answer::of(100);
    }
  });
  handle("session_set_edge_scroll_edge_thickness", [](const Call& c) {
    set(c, "edge-scroll-edge-thickness", std::to_string(c.number(1)));
    return nothing();
  });

  // Codecs the simulated peer decodes besides VP9 (a test scripts other answers).
  handle("session_alternative_codecs",
         [](const Call&) { return text(R"({"vp8":true,"av1":true,"h264":false,"h265":false})"); });
  // The peer switches to the preferred codec and says so in its quality status.
  handle("session_change_prefer_codec", [](const Call& c) {
    std::string p = get(c, "codec-preference");
    if (p.empty() || p == "auto") p = "vp9";
    for (auto& ch : p) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    Json ev = Json::object();
    ev["name"] = "update_quality_status";
    ev["codec_format"] = p;
    post_session_event(c.text(0), dump(ev));
    return nothing();
  });

  handle("session_get_displays_as_individual_windows",
         [](const Call& c) { return text(get(c, "displays_as_individual_windows")); });
  handle("session_set_displays_as_individual_windows", [](const Call& c) {
    set(c, "displays_as_individual_windows", c.text(1));
    return nothing();
  });
  handle("session_get_use_all_my_displays_for_the_remote_session",
         [](const Call& c) { return text(get(c, "use_all_my_displays_for_the_remote_session")); });
  handle("session_set_use_all_my_displays_for_the_remote_session", [](const Call& c) {
    set(c, "use_all_my_displays_for_the_remote_session", c.text(1));
    return nothing();
  });
}

ModuleRegistration reg("session_settings", install, 150);

}  // namespace
}  // namespace standin
