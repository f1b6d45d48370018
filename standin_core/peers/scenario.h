// What a simulated peer does: its displays, its log-in and its extra events. Built-in
// peers are chosen by id; a scenario file ("<peer id>.json" in the scenario folder)
// replaces the built-in choice for that id.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace standin::peers {

struct DisplaySpec {
  int x = 0, y = 0, width = 1280, height = 720;
  // Size of the frames actually painted; differs from width x height only when a
  // scenario wants frames that do not match what the peer announced.
  int frame_width = 1280, frame_height = 720;
  // Reported in peer_info as they are: the native size (absent when unset) and the width
  // the display is scaled to (a scale above 1 when smaller than width).
  std::optional<int> original_width, original_height, scaled_width;
  bool cursor_embedded = false;
  // False: painted when a notice asks for it, but left out of peer_info (a display the
  // UI does not know of).
  bool listed = true;
};

// A stream item outside the peer's frame loop: a frame-ready notice of any display index
// (one the peer has gets a freshly painted frame; -1 or an unknown one gets none), or a
// texture notice with its GPU flag.
struct Notice {
  int after_ms = 0;
  int display = 0;
  bool texture = false;
  bool gpu = false;
};

struct TimedEvent {
  int after_ms = 0;  // after the permission event (or after the log-in)
  std::string json;  // compact JSON object text with its "name"
};

struct Scenario {
  std::string peer_id;
  std::vector<DisplaySpec> displays{DisplaySpec{}};
  int current_display = 0;
  std::string version = "1.4.6", username = "demo", hostname = "standin", platform = "Linux";
  std::optional<std::string> password;      // asks for it until it is given
  // An account on the peer's system ("session-login") asked after the password, until
  // both match; a two-factor code ("input-2fa") asked after that, until it matches.
  std::optional<std::string> os_username, os_password;
  std::optional<std::string> tfa_code;
  // The remote user accepts this long after the log-in ("wait-remote-accept-nook" meanwhile).
  int wait_accept_ms = 0;
  std::optional<std::string> offline_text;  // a "Connection Error" box and nothing else
  bool silent = false;                      // never answers: the connection stays pending
  std::vector<TimedEvent> events;
  std::vector<Notice> notices;
  std::optional<double> fps;
  std::optional<int> first_frame_delay_ms;
  bool sas_enabled = false;
  // The connection as "connection_ready" reports it: encrypted or not, direct or relayed.
  bool secure = true;
  bool direct = true;
  // Sent as a "fingerprint" event once connected, whatever its length.
  std::optional<std::string> fingerprint;
  bool privacy_mode = false;       // peer_info's features say it offers privacy mode
  std::string platform_additions;  // JSON text of peer_info's "platform_additions"
  std::string resolutions = "[]";  // JSON text of peer_info's "resolutions"
  // File transfer: entries added to the peer's listing of a folder (names no real folder
  // can hold), by the folder's path; each a JSON text of a list of listing entries.
  std::map<std::string, std::string> raw_entries;
  // The connection's audit record, known from the start (otherwise the UI asks the audit
  // server and tells the core); whether closing a session of this peer ends its connection.
  std::optional<std::string> audit_guid;
  bool closes_session = true;
};

// The built-in peer for an id: "222222222" two displays side by side, "333333333" asks
// for the password "demo", "555555555" for the system account "kr" / "secret",
// "666666666" for the two-factor code "123456", "777777777" lets its user accept after
// 1.5 s, "999999999" is offline, an id shorter than 4 characters never
// answers (no such device: tests of the bare stream use one), every other id one 1280x720
// display.
Scenario builtin_scenario(const std::string& peer_id);

// Reads a scenario from JSON text; members left out keep the default peer's values.
// Gives nothing and sets *error for text that is not a valid scenario.
std::optional<Scenario> parse_scenario(const std::string& peer_id, const std::string& text,
                                       std::string* error);

}  // namespace standin::peers
