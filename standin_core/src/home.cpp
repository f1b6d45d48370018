// What the main window's home page polls: the connect status (connecting for a moment after
// start, then ready, or what a test set), the error text, the last remote ID, starting the
// service, and the system permissions the help cards ask for.
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>

#include "identity.h"
#include "internal.h"
#include "service.h"
#include "stores.h"
#include "streams.h"

namespace standin {

namespace {

using Clock = std::chrono::steady_clock;

// How long the core reports "connecting" after it started.
constexpr auto kConnectingFor = std::chrono::milliseconds(500);

struct HomeState {
  Clock::time_point started = Clock::now();
  std::optional<int> status;  // set by a test; none: over time
  int video_conn_count = 0;
  std::string error;
  // Permission name to "Y" (granted), "N" (refused) or "ask" (granted once prompted).
  std::map<std::string, std::string> permissions;
};

std::mutex& g_mu = *new std::mutex;
HomeState& g_state = *new HomeState;

const char* const kPermissions[] = {"screen", "accessibility", "input", "daemon", "installed"};

bool known_permission(const std::string& name) {
  for (const char* p : kPermissions)
    if (name == p) return true;
  return false;
}

// The permission's state; a prompt grants an "ask" one (the user said yes).
Answer permission(const std::string& name, bool prompt) {
  std::lock_guard lock(g_mu);
  auto it = g_state.permissions.find(name);
  // KR_STANDIN_INSTALLED=1 starts as an installed system.
  const char* installed = std::getenv("KR_STANDIN_INSTALLED");
  const std::string installedDefault = installed && std::string(installed) == "1" ? "Y" : "N";
  std::string v = it == g_state.permissions.end() ? (name == "installed" ? installedDefault : "Y") : it->second;
  if (v == "ask" && prompt) g_state.permissions[name] = v = "Y";
  return Answer::of(v == "Y");
}

void install() {
  handle("main_get_connect_status", [](const Call&) {
    std::lock_guard lock(g_mu);
    int num = g_state.status ? *g_state.status : (Clock::now() - g_state.started < kConnectingFor ? 0 : 1);
    if (service_lost()) num = -1;  // nothing can reach this device without its service
    Json j = Json::object();
    j["status_num"] = num;
    j["video_conn_count"] = g_state.video_conn_count;
    return Answer::of(dump(j));
  });
  handle("main_get_error", [](const Call&) {
    std::lock_guard lock(g_mu);
    return Answer::of(g_state.error);
  });
  // An ID with the relay marker ("/r") comes back without it; the caller then forces relay.
  handle("main_handle_relay_id", [](const Call& c) {
    std::string id = c.text(0);
    if (id.size() > 2 && (id.compare(id.size() - 2, 2, "/r") == 0 || id.compare(id.size() - 2, 2, "\\r") == 0))
      id.resize(id.size() - 2);
    return Answer::of(id);
  });
  handle("main_get_last_remote_id", [](const Call&) { return Answer::of(store_get("home", "last-remote-id")); });
  // Starting the service lifts the user's stop.
  handle("main_start_service", [](const Call&) {
    main_option_set("stop-service", "");
    return Answer::of(nullptr);
  });
  handle("main_is_can_screen_recording", [](const Call& c) { return permission("screen", c.flag(0)); });
  handle("main_is_process_trusted", [](const Call& c) { return permission("accessibility", c.flag(0)); });
  handle("main_is_can_input_monitoring", [](const Call& c) { return permission("input", c.flag(0)); });
  handle("main_is_installed_daemon", [](const Call& c) { return permission("daemon", c.flag(0)); });
  handle("main_is_installed", [](const Call&) { return permission("installed", false); });

  on_reset([] {
    std::lock_guard lock(g_mu);
    g_state = HomeState{};
  });
}

ModuleRegistration reg("home", install, 2);

}  // namespace

void note_remote_id(const std::string& peer_id) { store_set("home", "last-remote-id", peer_id); }

std::string home_command(const std::string& cmd, const std::string& arg1, const std::string& rest) {
  std::lock_guard lock(g_mu);
  if (cmd == "connect-status") {
    const std::string usage = "error: connect-status <n|auto> [video connections]";
    // A whole number or nothing: "x" or "1x" is a typing slip, not a status.
    auto number = [](const std::string& s) -> std::optional<int> {
      try {
        size_t used = 0;
        const int n = std::stoi(s, &used);
        if (used == s.size()) return n;
      } catch (const std::exception&) {
      }
      return std::nullopt;
    };
    std::optional<int> status, count;
    if (arg1 != "auto" && !(status = number(arg1))) return usage;
    if (!rest.empty() && !(count = number(rest))) return usage;
    g_state.status = status;
    if (count) g_state.video_conn_count = *count;
    return "ok";
  }
  if (cmd == "system-error") {
    g_state.error = arg1.empty() ? "" : rest.empty() ? arg1 : arg1 + " " + rest;
    return "ok";
  }
  if (cmd == "permission") {
    if (!known_permission(arg1) || (rest != "Y" && rest != "N" && rest != "ask"))
      return "error: permission <screen|accessibility|input|daemon|installed> <Y|N|ask>";
    g_state.permissions[arg1] = rest;
    return "ok";
  }
  return "";
}

}  // namespace standin
