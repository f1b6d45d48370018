#include "ipc/handler.h"

#include <sodium.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

#include <boost/asio/post.hpp>

#include "platform/system.h"
#include "ipc/handler_seams.h"
#include "platform/macos/app_runtime.h"
#include "platform/macos/service_main.h"
#include "qzx_common/config/config.h"
#include "qzx_common/log.h"
#include "server/close_steps.h"
#include "server/service_flags.h"

namespace service {
namespace {

namespace cfg = qzx::config;
namespace d = ipc_wire::data;
constexpr const char* kTarget = "libkestrune::ipc";
constexpr const char* kDefaultAppName = "Kestrune";

// --- process-wide values of the handler
std::atomic<int64_t>& last_click_time() { static auto* v = new std::atomic<int64_t>(0); return *v; }
std::atomic<int64_t>& last_mouse_move_time() { static auto* v = new std::atomic<int64_t>(0); return *v; }

struct SwitchSides {
  std::mutex mu;
  std::map<std::string, std::pair<std::chrono::steady_clock::time_point, std::string>> requests;
};
SwitchSides& switch_sides() { static auto* s = new SwitchSides; return *s; }

struct Connections {
  std::mutex mu;
  std::vector<AuthorizedConnection> authorized;
  std::vector<uint64_t> control_permissions;
};
Connections& connections() { static auto* c = new Connections; return *c; }

std::string new_uuid_v4() {
  if (sodium_init() < 0) std::abort();
  uint8_t b[16];
  randombytes_buf(b, sizeof b);
  b[6] = (b[6] & 0x0F) | 0x40;
  b[8] = (b[8] & 0x3F) | 0x80;
  char out[37];
  std::snprintf(out, sizeof out,
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0],
                b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                b[14], b[15]);
  return out;
}

std::string join(const std::vector<std::string>& parts, const char* sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

std::string utf8_or_empty(const std::filesystem::path& p) {
  std::string s = p.string();
  return platform::is_utf8(s) ? s : std::string();
}

std::optional<std::string> read_config_item(const std::string& name) {
  if (name == "id") return cfg::get_id();
  if (name == "salt") return cfg::get_salt();
  if (name == "hide_cm") {
    if (privacy_shared_flag() || is_custom_client()) return cfg::hide_cm() ? "true" : "false";
    return std::nullopt;
  }
  if (name == "unlock-pin") return cfg::get_unlock_pin();
  if (name == "fingerprint") {
    if (!cfg::get_key_confirmed()) return std::nullopt;
    return key_fingerprint(cfg::get_key_pair().second);
  }
  if (name == "trusted-devices") return cfg::get_trusted_devices_json();
  if (name == "voice-call-input") return voice_call_input_device();
  if (name == "rendezvous_server")
    return cfg::get_rendezvous_server() + "," + join(cfg::get_rendezvous_servers(), ",");
  if (name == "rendezvous_servers") return join(cfg::get_rendezvous_servers(), ",");
  if (name == "temporary-password") return cfg::temporary_password();
  if (name == "permanent-password") return cfg::get_permanent_password();
  return std::nullopt;
}

bool write_config_item(const std::string& name, const std::string& value) {
  if (name == "id") {
    cfg::set_key_confirmed(false);
    cfg::set_id(value);
  } else if (name == "salt") {
    cfg::set_salt(value);
  } else if (name == "unlock-pin") {
    cfg::set_unlock_pin(value);
  } else if (name == "voice-call-input") {
    set_voice_call_input_device(value, true);
  } else if (name == "temporary-password") {
    cfg::update_temporary_password();
  } else if (name == "permanent-password") {
    cfg::set_permanent_password(value);
  } else {
    return false;
  }
  return true;
}

std::optional<bool> remote_modify_permission() {
  std::lock_guard l(connections().mu);
  bool any_enabled = false;
  for (uint64_t word : connections().control_permissions) {
    const unsigned state = (word >> 22) & 3;
    if (state == 1) return false;
    if (state == 2) any_enabled = true;
  }
  if (any_enabled) return true;
  return std::nullopt;
}

uint64_t video_connection_count() {
  std::lock_guard l(connections().mu);
  uint64_t n = 0;
  for (const auto& c : connections().authorized)
    if (c.conn_type == 0) ++n;
  return n;
}

// Sends a reply; a failure is only worth a Debug line, the request is done either way.
// GCC 12 may destroy temporaries of a co_await expression twice: coroutine arguments
// here are always named values passed by reference.
asio::awaitable<void> reply(ipc_wire::IpcConnection& conn, const ipc_wire::Data& message,
                            const char* file, int line) {
  auto sent = co_await ipc_wire::ipc_send(conn, message);
  if (!sent) LOG_DEBUG(kTarget, "{}, {}:{}", sent.error().to_string(), file, line);
}
#define REPLY(conn, ...)                                     \
  do {                                                       \
    const ipc_wire::Data reply_message(__VA_ARGS__);         \
    co_await reply(conn, reply_message, __FILE__, __LINE__); \
  } while (0)

asio::awaitable<void> close_sequence() {
  LOG_INFO(kTarget, "Receive close message");
  fix_key_down_timeout_at_exit();
  // The key-ups were queued on the main queue, which is this loop: let them run before the
  // process can end.
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  if (started_as_server()) turn_off_privacy_mode_on_close();
  if (started_without_option()) {
    ::unlink(cfg::ipc_path("").c_str());
    const float first_wait = 1.5f, second_wait = 0.3f;
    co_await sleep_secs(first_wait);
    platform::app_runtime().launch("open", {"-n", "/Applications/" + cfg::app_name() + ".app"});
    co_await sleep_secs(second_wait);
    platform::app_runtime().terminate_application();
  }
  std::exit(kCloseExitStatus);
}

}  // namespace

int64_t online_state() {
  int64_t best = 0;
  bool any = false;
  for (const auto& [server, latency] : cfg::get_latencies()) {
    if (!any || latency > best) best = latency;
    any = true;
  }
  return any ? best : 0;
}

std::string public_service_domain() { return KESTRUNE_PUBLIC_DOMAIN; }

bool is_custom_client() { return cfg::app_name() != kDefaultAppName; }

std::string key_fingerprint(std::span<const uint8_t> key) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < key.size(); ++i) {
    if (i && i % 2 == 0) out += ' ';
    out += kHex[key[i] >> 4];
    out += kHex[key[i] & 15];
  }
  return out;
}

std::string punch_option_default(const std::string& name) {
  std::string value = cfg::get_local_option(name);
  if ((name == "enable-udp-punch" || name == "enable-ipv6-punch") && value.empty()) {
    const std::string server = cfg::get_rendezvous_server();
    const std::string domain = public_service_domain();
    const bool public_service =
        server.find(domain + "/") != std::string::npos ||
        (server.size() >= domain.size() &&
         server.compare(server.size() - domain.size(), domain.size(), domain) == 0);
    if (!public_service) value = "N";
  }
  return value;
}

asio::awaitable<void> sleep_secs(float seconds) {
  if (!std::isfinite(seconds) || seconds < 0) std::abort();  // a programming error
  asio::steady_timer timer(co_await asio::this_coro::executor,
                           std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                               std::chrono::duration<double>(seconds)));
  boost::system::error_code ec;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

void add_authorized_connection(AuthorizedConnection c) {
  std::lock_guard l(connections().mu);
  connections().authorized.push_back(c);
}

void add_control_permissions(uint64_t permissions) {
  std::lock_guard l(connections().mu);
  connections().control_permissions.push_back(permissions);
}

asio::awaitable<void> handle_ipc_request(const ipc_wire::Data& message,
                                         ipc_wire::IpcConnection& conn) {
  if (std::holds_alternative<d::SystemInfo>(message)) {
    std::string text = "log_path: " + utf8_or_empty(cfg::log_path()) +
                       ", config: " + utf8_or_empty(cfg::config_file_path("")) +
                       ", username: " + current_user_name();
    REPLY(conn, d::SystemInfo{std::move(text)});
  } else if (std::holds_alternative<d::ClickTime>(message)) {
    REPLY(conn, d::ClickTime{last_click_time().load()});
  } else if (std::holds_alternative<d::MouseMoveTime>(message)) {
    REPLY(conn, d::MouseMoveTime{last_mouse_move_time().load()});
  } else if (std::holds_alternative<d::Close>(message)) {
    co_await close_sequence();
  } else if (std::holds_alternative<d::OnlineStatus>(message)) {
    REPLY(conn, d::OnlineStatus{std::pair<int64_t, bool>(online_state(), cfg::get_key_confirmed())});
  } else if (auto* c = std::get_if<d::Config>(&message)) {
    if (!c->value) {
      REPLY(conn, (d::Config{c->name, read_config_item(c->name)}));
    } else if (write_config_item(c->name, *c->value)) {
      LOG_INFO(kTarget, "{} updated", c->name);
    }
  } else if (auto* o = std::get_if<d::Options>(&message)) {
    if (!o->value) {
      REPLY(conn, d::Options{cfg::get_options()});
    } else {
      auto snapshot = snapshot_watched_options();
      const bool direct_before = direct_udp_possible();
      if (auto it = o->value->find("privacy-mode-impl-key"); it != o->value->end())
        switch_privacy_mode_impl(it->second);
      cfg::set_options(*o->value);
      REPLY(conn, d::Options{});
      start_network_probes(direct_before);
      apply_option_side_effects(std::move(snapshot));
    }
  } else if (std::holds_alternative<d::NatType>(message)) {
    REPLY(conn, d::NatType{cfg::get_nat_type()});
  } else if (auto* k = std::get_if<d::ConfirmedKey>(&message)) {
    if (!k->value) {
      d::ConfirmedKey answer;
      if (cfg::get_key_confirmed()) answer.value = cfg::get_key_pair();
      REPLY(conn, std::move(answer));
    }
  } else if (auto* s = std::get_if<d::Socks>(&message)) {
    if (!s->value) {
      REPLY(conn, d::Socks{cfg::get_socks()});
    } else {
      const bool direct_before = direct_udp_possible();
      if (s->value->proxy.empty()) cfg::set_socks(std::nullopt);
      else cfg::set_socks(*s->value);
      restart_rendezvous();
      LOG_INFO(kTarget, "socks updated");
      start_network_probes(direct_before);
    }
  } else if (auto* sc = std::get_if<d::SyncConfig>(&message)) {
    if (!sc->value) {
      REPLY(conn, (d::SyncConfig{ipc_wire::Box<ipc_wire::SyncConfigPair>(
                      ipc_wire::SyncConfigPair{cfg::get_config(), cfg::get_config2()})}));
    } else {
      auto snapshot = snapshot_watched_options();
      cfg::set_config(sc->value->config);
      cfg::set_config2(sc->value->config2);
      REPLY(conn, d::SyncConfig{});
      apply_option_side_effects(std::move(snapshot));
    }
  } else if (std::holds_alternative<d::TestRendezvousServer>(message)) {
    test_rendezvous_servers();
  } else if (auto* sw = std::get_if<d::SwitchSidesRequest>(&message)) {
    std::string uuid = new_uuid_v4();
    {
      std::lock_guard l(switch_sides().mu);
      switch_sides().requests[sw->value] = {std::chrono::steady_clock::now(), uuid};
    }
    REPLY(conn, d::SwitchSidesRequest{std::move(uuid)});
  } else if (std::holds_alternative<d::CheckHwcodec>(message)) {
    check_hwcodec();
  } else if (auto* v = std::get_if<d::VideoConnCount>(&message)) {
    if (!v->value) REPLY(conn, d::VideoConnCount{video_connection_count()});
  } else if (auto* w = std::get_if<d::WaylandScreencastRestoreToken>(&message)) {
    // The pair is (key, action).
    if (w->second == "get") {
      std::string value = punch_option_default(w->first);
      REPLY(conn, (d::WaylandScreencastRestoreToken{w->first, std::move(value)}));
    } else if (w->second == "clear") {
      cfg::set_local_option(w->first, "");
      REPLY(conn, (d::WaylandScreencastRestoreToken{w->first, ""}));
    }
  } else if (auto* h = std::get_if<d::HwCodecConfig>(&message)) {
    if (!h->value) REPLY(conn, d::HwCodecConfig{hwcodec_config_json()});
    else set_hwcodec_config(*h->value);
  } else if (auto* r = std::get_if<d::RemoveTrustedDevices>(&message)) {
    cfg::remove_trusted_devices(r->ids);
  } else if (std::holds_alternative<d::ClearTrustedDevices>(message)) {
    cfg::set_trusted_devices({});
  } else if (auto* sws = std::get_if<d::SocksWs>(&message)) {
    if (!sws->value) {
      auto socks = cfg::get_socks();
      auto ws = cfg::get_option("allow-websocket");
      REPLY(conn, (d::SocksWs{ipc_wire::Box<ipc_wire::SocksWsPair>(
                      ipc_wire::SocksWsPair{std::move(socks), std::move(ws)})}));
    }
  } else if (std::holds_alternative<d::ControlPermissionsRemoteModify>(message)) {
    REPLY(conn, d::ControlPermissionsRemoteModify{remote_modify_permission()});
  }
  // Every other variant (InstallOption included) is dropped without effect or reply.
}

}  // namespace service
