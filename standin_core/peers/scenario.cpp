/*
 * Supplies the script a simulated peer plays, either picked by id from a fixed set or read from
 * JSON text. Both ways start from a default scenario and change some of its members, so whatever
 * is left unsaid has the same value in both. The JSON reader checks kinds and ranges as it goes
 * and throws at the first problem; one handler at the end turns that into an empty result and an
 * error text, so a caller never gets a half-read script. Nested JSON that is merely passed on is
 * kept as text.
 */
#include "scenario.h"

#include <nlohmann/json.hpp>
#include "kestrune/json_depth.h"

namespace standin::peers {

// The scenario already holds one 1280x720 display, so branches add to it or alter it. Unmatched
// ids of four or more characters keep the defaults: "12345" is a plain peer without a password.
Scenario builtin_scenario(const std::string& peer_id) {
  Scenario s;
  s.peer_id = peer_id;
  if (peer_id == "222222222") {
    DisplaySpec second;
    // Starts where the first display ends: the first covers x 0 to 1279, this one 1280 to 2559.
    second.x = 1280;
    s.displays.push_back(second);
  } else if (peer_id == "333333333") {
    s.password = "demo";
  } else if (peer_id == "444444444") {
    // A Windows peer with a scaled main display and a smaller one above its right edge,
    // whose state changes while it runs.
    s.platform = "Windows";
    s.displays[0].width = 1920, s.displays[0].height = 1080;
    // The frame size does not follow the display size by itself; left at 1280x720, the painted
    // frames would not match the announced display.
    s.displays[0].frame_width = 1920, s.displays[0].frame_height = 1080;
    // 1920 wide shown as 1280 makes a scale of 1.5.
    s.displays[0].scaled_width = 1280;
    DisplaySpec second;
    // Covers x 1920 to 2943 and y -300 to 467, so it touches the main display's right edge and
    // part of it has negative coordinates.
    second.x = 1920, second.y = -300, second.width = 1024, second.height = 768;
    second.frame_width = 1024, second.frame_height = 768;
    second.original_width = 1280, second.original_height = 960;
    s.displays.push_back(second);
    s.resolutions = R"([{"width":1920,"height":1080},{"width":1280,"height":720}])";
    // Times count from one common start, not from the previous entry: the keyboard permission is
    // off from 900 to 1800 ms. The first entry is two adjacent literals that join into one JSON
    // text, in which "fps" is itself JSON inside a string.
    s.events = {
        {0, R"({"name":"update_quality_status","speed":"1.20 MB/s","fps":"{\"0\":30}","delay":"18",)"
            R"("target_bitrate":"2400","codec_format":"VP9","chroma":"4:2:0"})"},
        {0, R"({"name":"fingerprint","fingerprint":"3f:a2:09:c4:77:1e:5b:d0"})"},
        {300, R"({"name":"clipboard","content":"copied on the peer"})"},
        {600, R"({"name":"record_status","start":"true"})"},
        {900, R"({"name":"permission","keyboard":"false"})"},
        {1800, R"({"name":"permission","keyboard":"true"})"},
        {2400, R"({"name":"record_status","start":"false"})"},
    };
  } else if (peer_id == "555555555") {
    s.os_username = "kr";
    s.os_password = "secret";
  } else if (peer_id == "666666666") {
    s.tfa_code = "123456";
  } else if (peer_id == "777777777") {
    s.wait_accept_ms = 1500;
  } else if (peer_id == "999999999") {
    s.offline_text = "Remote desktop is offline";
  } else if (peer_id.size() < 4) {
    s.silent = true;
  }
  return s;
}

namespace {

// The fallback is for a missing key alone. A key that is present with null, a text or 1.0 throws,
// so a typing mistake in a scenario is reported rather than replaced by a default.
int int_member(const nlohmann::json& o, const char* key, int fallback) {
  auto it = o.find(key);
  if (it == o.end()) return fallback;
  if (!it->is_number_integer()) throw std::runtime_error(std::string("\"") + key + "\" is not an integer");
  return it->get<int>();
}

std::string text_member(const nlohmann::json& o, const char* key, const std::string& fallback) {
  auto it = o.find(key);
  if (it == o.end()) return fallback;
  if (!it->is_string()) throw std::runtime_error(std::string("\"") + key + "\" is not a text");
  return it->get<std::string>();
}

}  // namespace

// Keys it does not know are ignored. On success *error is left untouched, so callers should judge
// by the returned value; error may be null.
std::optional<Scenario> parse_scenario(const std::string& peer_id, const std::string& text,
                                       std::string* error) {
  try {
    auto j = kestrune::parseJson(text);
    if (!j.is_object()) throw std::runtime_error("not a JSON object");
    Scenario s;
    s.peer_id = peer_id;
    if (auto it = j.find("displays"); it != j.end()) {
      if (!it->is_array() || it->empty()) throw std::runtime_error("\"displays\" is not a non-empty list");
      // The listed displays replace the default one instead of joining it. The check above ensures
      // that at least one remains.
      s.displays.clear();
      for (const auto& d : *it) {
        if (!d.is_object()) throw std::runtime_error("a display is not an object");
        DisplaySpec spec;
        spec.x = int_member(d, "x", 0);
        spec.y = int_member(d, "y", 0);
        spec.width = int_member(d, "width", 1280);
        spec.height = int_member(d, "height", 720);
        // Read after width and height because those are its fallbacks: {"width":800,"height":600}
        // alone also gives 800x600 frames.
        spec.frame_width = int_member(d, "frame_width", spec.width);
        spec.frame_height = int_member(d, "frame_height", spec.height);
        // The key test keeps a missing member unset, which is not the same as 0; the fallback of 0
        // is therefore never used.
        for (auto [key, field] : {std::pair{"original_width", &spec.original_width},
                                  std::pair{"original_height", &spec.original_height},
                                  std::pair{"scaled_width", &spec.scaled_width}})
          if (d.contains(key)) *field = int_member(d, key, 0);
        // Written as a number in the file: 1 means true, other integers false, and a JSON true is
        // refused as not an integer.
        if (d.contains("cursor_embedded")) spec.cursor_embedded = int_member(d, "cursor_embedded", 0) == 1;
        if (auto l = d.find("listed"); l != d.end()) {
          if (!l->is_boolean()) throw std::runtime_error("\"listed\" is not a bool");
          spec.listed = l->get<bool>();
        }
        // The announced size need only be positive, while the frame size is also capped, since it
        // decides how much is painted: at 16384x16384 one BGRA frame takes 1 GiB.
        if (spec.width <= 0 || spec.height <= 0 || spec.frame_width <= 0 || spec.frame_height <= 0 ||
            spec.frame_width > 16384 || spec.frame_height > 16384)
          throw std::runtime_error("display size out of range");
        s.displays.push_back(spec);
      }
    }
    s.current_display = int_member(j, "current_display", 0);
    s.version = text_member(j, "version", s.version);
    s.username = text_member(j, "username", s.username);
    s.hostname = text_member(j, "hostname", s.hostname);
    s.platform = text_member(j, "platform", s.platform);
    if (auto it = j.find("sas_enabled"); it != j.end()) {
      if (!it->is_boolean()) throw std::runtime_error("\"sas_enabled\" is not a bool");
      s.sas_enabled = it->get<bool>();
    }
    // Pairing each key with a pointer to its member lets both share one check; a missing key
    // leaves the default of true.
    for (auto [key, field] : {std::pair{"secure", &s.secure}, std::pair{"direct", &s.direct}}) {
      if (auto it = j.find(key); it != j.end()) {
        if (!it->is_boolean()) throw std::runtime_error(std::string("\"") + key + "\" is not a bool");
        *field = it->get<bool>();
      }
    }
    if (j.contains("fingerprint")) s.fingerprint = text_member(j, "fingerprint", "");
    if (auto it = j.find("privacy_mode"); it != j.end()) {
      if (!it->is_boolean()) throw std::runtime_error("\"privacy_mode\" is not a bool");
      s.privacy_mode = it->get<bool>();
    }
    if (auto it = j.find("platform_additions"); it != j.end()) {
      if (!it->is_object()) throw std::runtime_error("\"platform_additions\" is not an object");
      // Dumped from parsed JSON, so the kept text is known to be a valid object and can be placed
      // in peer_info as it is.
      s.platform_additions = it->dump();
    }
    if (auto it = j.find("resolutions"); it != j.end()) {
      if (!it->is_array()) throw std::runtime_error("\"resolutions\" is not a list");
      s.resolutions = it->dump();
    }
    if (auto it = j.find("raw_entries"); it != j.end()) {
      if (!it->is_object()) throw std::runtime_error("\"raw_entries\" is not an object");
      for (const auto& [dir, list] : it->items()) {
        if (!list.is_array()) throw std::runtime_error("\"raw_entries\" of " + dir + " is not a list");
        // Entries inside the list are not checked, so a scenario can hold listing entries of any
        // shape.
        s.raw_entries[dir] = list.dump();
      }
    }
    if (j.contains("audit_guid")) s.audit_guid = text_member(j, "audit_guid", "");
    if (auto it = j.find("closes_session"); it != j.end()) {
      if (!it->is_boolean()) throw std::runtime_error("\"closes_session\" is not a bool");
      s.closes_session = it->get<bool>();
    }
    // Presence decides whether the peer asks: a key with an empty text still sets the option, and
    // leaving the key out means no such step. The same holds for the account and the two-factor
    // code.
    if (j.contains("password")) s.password = text_member(j, "password", "");
    if (j.contains("os_username")) s.os_username = text_member(j, "os_username", "");
    if (j.contains("os_password")) s.os_password = text_member(j, "os_password", "");
    if (j.contains("tfa_code")) s.tfa_code = text_member(j, "tfa_code", "");
    s.wait_accept_ms = int_member(j, "wait_accept_ms", 0);
    if (s.wait_accept_ms < 0) throw std::runtime_error("\"wait_accept_ms\" is below 0");
    if (j.contains("offline")) s.offline_text = text_member(j, "offline", "");
    if (auto it = j.find("silent"); it != j.end()) {
      if (!it->is_boolean()) throw std::runtime_error("\"silent\" is not a bool");
      s.silent = it->get<bool>();
    }
    if (auto it = j.find("fps"); it != j.end()) {
      // Whole and fractional numbers pass, and 0 is allowed because it has its own meaning as a
      // rate: no pause of the peer's own.
      if (!it->is_number() || it->get<double>() < 0) throw std::runtime_error("\"fps\" is not a number >= 0");
      s.fps = it->get<double>();
    }
    if (j.contains("first_frame_delay_ms")) s.first_frame_delay_ms = int_member(j, "first_frame_delay_ms", 0);
    if (auto it = j.find("events"); it != j.end()) {
      if (!it->is_array()) throw std::runtime_error("\"events\" is not a list");
      for (const auto& e : *it) {
        // The order of these tests matters: indexing a constant JSON object by a missing key is
        // undefined, so contains() must come before e["event"].
        if (!e.is_object() || !e.contains("event") || !e["event"].is_object())
          throw std::runtime_error("an event entry needs an \"event\" object");
        s.events.push_back({int_member(e, "after_ms", 0), e["event"].dump()});
      }
    }
    if (auto it = j.find("notices"); it != j.end()) {
      if (!it->is_array()) throw std::runtime_error("\"notices\" is not a list");
      for (const auto& n : *it) {
        if (!n.is_object()) throw std::runtime_error("a notice is not an object");
        Notice notice;
        notice.after_ms = int_member(n, "after_ms", 0);
        // Not checked against the display list, because a notice may name -1 or a display the peer
        // lacks on purpose.
        notice.display = int_member(n, "display", 0);
        const std::string kind = text_member(n, "kind", "rgba");
        // "gpu_texture" sets both flags, "texture" the first alone, and "rgba", the default,
        // neither. Other words are refused.
        if (kind == "texture" || kind == "gpu_texture") {
          notice.texture = true;
          notice.gpu = kind == "gpu_texture";
        } else if (kind != "rgba") {
          throw std::runtime_error("a notice's \"kind\" is rgba, texture or gpu_texture");
        }
        s.notices.push_back(notice);
      }
    }
    return s;
  } catch (const std::exception& e) {
    // Errors thrown by the JSON library land here too, so malformed text and wrong members are
    // reported the same way.
    if (error) *error = e.what();
    return std::nullopt;
  }
}

}  // namespace standin::peers
