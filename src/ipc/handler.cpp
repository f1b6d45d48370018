/*
 * Carries out one decoded IPC message by testing its variant type and running the matching branch.
 * For several types an absent value asks for the current state and a present one stores a new
 * state, though not every store is answered. Branches that change options or the proxy record the
 * earlier state first, then store, then start the follow-up work that depends on the difference.
 * Click and mouse times and pending side switches live in process-wide objects shared by all
 * connections.
 */
#include "ipc/handler.h"

#include <sodium.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

#include "close/close_sequence.h"
#include "ipc/config_items.h"
#include "ipc/connection_registry.h"
#include "platform/system.h"
#include "privacy_mode/privacy_mode.h"
#include "probes/nat_probe.h"
#include "probes/server_latency.h"
#include "qzx_common/config/config.h"
#include "qzx_common/log.h"
#include "settings/option_side_effects.h"
#include "tessik/hwcodec.h"
#include "qzx_common/config/option_keys.h"

namespace service {
namespace {

namespace cfg = qzx::config;
namespace d = ipc_wire::data;
constexpr const char* kTarget = "libkestrune::ipc";

// --- process-wide values of the handler
std::atomic<int64_t>& last_click_time() { static auto* v = new std::atomic<int64_t>(0); return *v; }
// Allocated once and never destroyed, so code still running during process exit can use it; the
// same holds for the other process-wide values here.
std::atomic<int64_t>& last_mouse_move_time() { static auto* v = new std::atomic<int64_t>(0); return *v; }

// Pending side switches by the string sent in the request, each with its creation time and the
// UUID handed out. The mutex guards the map.
struct SwitchSides {
  std::mutex mu;
  std::map<std::string, std::pair<std::chrono::steady_clock::time_point, std::string>> requests;
};
SwitchSides& switch_sides() { static auto* s = new SwitchSides; return *s; }

// Builds a random UUID from 16 bytes, then overwrites the version and variant bits.
std::string new_uuid_v4() {
  // sodium_init returns 1 when the library is already initialised, so only a negative result is a
  // failure and repeated calls are fine.
  if (sodium_init() < 0) std::abort();
  uint8_t b[16];
  randombytes_buf(b, sizeof b);
  // The high nibble becomes 4, the version: 0xab turns into 0x4b. In the next line the top two
  // bits become binary 10, the variant: 0xff turns into 0xbf.
  b[6] = (b[6] & 0x0F) | 0x40;
  b[8] = (b[8] & 0x3F) | 0x80;
  // 32 hex digits, 4 dashes and the terminating NUL make 37.
  char out[37];
  std::snprintf(out, sizeof out,
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0],
                b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                b[14], b[15]);
  return out;
}

// A path that is not valid UTF-8 is left out as an empty string, so the rest of the system
// information can still be sent as text.
std::string utf8_or_empty(const std::filesystem::path& p) {
  std::string s = p.string();
  return platform::is_utf8(s) ? s : std::string();
}

// Sends a reply; a failure is only worth a Debug line, the request is done either way.
// GCC 12 may destroy temporaries of a co_await expression twice: coroutine arguments
// here are always named values passed by reference.
asio::awaitable<void> reply(ipc_wire::IpcConnection& conn, const ipc_wire::Data& message,
                            const char* file, int line) {
  auto sent = co_await ipc_wire::ipc_send(conn, message);
  if (!sent) LOG_DEBUG(kTarget, "{}, {}:{}", sent.error().to_string(), file, line);
}
// A macro so that __FILE__ and __LINE__ name the branch that replied. The message is a named local
// that outlives the awaited send. Arguments with commas inside braces need an extra pair of
// parentheses, because the preprocessor does not treat braces as grouping, though __VA_ARGS__
// would rejoin them.
#define REPLY(conn, ...)                                     \
  do {                                                       \
    const ipc_wire::Data reply_message(__VA_ARGS__);         \
    co_await reply(conn, reply_message, __FILE__, __LINE__); \
  } while (0)

}  // namespace

asio::awaitable<void> handle_ipc_request(const ipc_wire::Data& message,
                                         ipc_wire::IpcConnection& conn) {
  if (std::holds_alternative<d::SystemInfo>(message)) {
    std::string text = "log_path: " + utf8_or_empty(cfg::log_path()) +
                       ", config: " + utf8_or_empty(cfg::config_file_path("")) +
                       ", username: " + platform::effective_user_name();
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
    // A read is answered even for an unknown name, with no value in the reply. A write gets no
    // reply, whether or not it succeeded.
    if (!c->value) {
      REPLY(conn, (d::Config{c->name, read_config_item(c->name)}));
    } else if (write_config_item(c->name, *c->value)) {
      // Only the name is logged, since the value may be a password or PIN.
      LOG_INFO(kTarget, "{} updated", c->name);
    }
  } else if (auto* o = std::get_if<d::Options>(&message)) {
    if (!o->value) {
      REPLY(conn, d::Options{cfg::get_options()});
    } else {
      // Both must be taken before set_options: afterwards the old values are gone and a change
      // could no longer be detected.
      auto snapshot = snapshot_watched_options();
      const bool direct_before = direct_udp_possible();
      // The privacy mode implementation is switched before the options are stored, and only if the
      // request carries that key.
      if (auto it = o->value->find(cfg::keys::kPrivacyModeImplKey); it != o->value->end())
        switch_privacy_mode_impl(it->second);
      cfg::set_options(*o->value);
      // The empty reply goes out once the options are stored, so the client does not wait for the
      // probes and side effects below.
      REPLY(conn, d::Options{});
      start_network_probes(direct_before);
      apply_option_side_effects(std::move(snapshot));
    }
  } else if (std::holds_alternative<d::NatType>(message)) {
    REPLY(conn, d::NatType{cfg::get_nat_type()});
  } else if (auto* k = std::get_if<d::ConfirmedKey>(&message)) {
    if (!k->value) {
      // The answer stays without a value until the key is confirmed, so an unconfirmed key pair is
      // not given out here. A message that arrives with a value is ignored.
      d::ConfirmedKey answer;
      if (cfg::get_key_confirmed()) answer.value = cfg::get_key_pair();
      REPLY(conn, std::move(answer));
    }
  } else if (auto* s = std::get_if<d::Socks>(&message)) {
    if (!s->value) {
      REPLY(conn, d::Socks{cfg::get_socks()});
    } else {
      const bool direct_before = direct_udp_possible();
      // An empty proxy address means no proxy, so the whole setting is cleared instead of being
      // stored with a blank address.
      if (s->value->proxy.empty()) cfg::set_socks(std::nullopt);
      else cfg::set_socks(*s->value);
      // Comes after the store so that the restart does not begin with the old proxy setting.
      restart_rendezvous();
      LOG_INFO(kTarget, "socks updated");
      start_network_probes(direct_before);
    }
  } else if (auto* sc = std::get_if<d::SyncConfig>(&message)) {
    if (!sc->value) {
      REPLY(conn, (d::SyncConfig{ipc_wire::Box<ipc_wire::SyncConfigPair>(
                      ipc_wire::SyncConfigPair{cfg::get_config(), cfg::get_config2()})}));
    } else {
      // Taken before either half is replaced, so that the side effects compare against the state
      // before the whole sync.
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
      // The inner scope releases the mutex before the reply is awaited; a lock held across a
      // suspension could block other requests or be released on another thread.
      std::lock_guard l(switch_sides().mu);
      // A second request with the same key replaces the earlier time and UUID.
      switch_sides().requests[sw->value] = {std::chrono::steady_clock::now(), uuid};
    }
    REPLY(conn, d::SwitchSidesRequest{std::move(uuid)});
  } else if (std::holds_alternative<d::CheckHwcodec>(message)) {
    tessik::check_hwcodec();
  } else if (auto* v = std::get_if<d::VideoConnCount>(&message)) {
    if (!v->value) REPLY(conn, d::VideoConnCount{video_connection_count()});
  } else if (auto* w = std::get_if<d::WaylandScreencastRestoreToken>(&message)) {
    // The pair is (key, action).
    if (w->second == "get") {
      // Reads through the punch default, so an unset punch option can come back as "N" while other
      // unset names come back as stored.
      std::string value = punch_option_default(w->first);
      REPLY(conn, (d::WaylandScreencastRestoreToken{w->first, std::move(value)}));
    } else if (w->second == "clear") {
      cfg::set_local_option(w->first, "");
      REPLY(conn, (d::WaylandScreencastRestoreToken{w->first, ""}));
    }
  } else if (auto* h = std::get_if<d::HwCodecConfig>(&message)) {
    if (!h->value) {
      auto config = tessik::get_hwcodec_config();
      // None when there is no configuration; "" when it cannot be written out.
      std::optional<std::string> text;
      if (config) text = tessik::encode_hwcodec_config(*config);
      REPLY(conn, d::HwCodecConfig{std::move(text)});
    } else {
      tessik::set_hwcodec_config(*h->value);
    }
  } else if (auto* r = std::get_if<d::RemoveTrustedDevices>(&message)) {
    cfg::remove_trusted_devices(r->ids);
  } else if (std::holds_alternative<d::ClearTrustedDevices>(message)) {
    cfg::set_trusted_devices({});
  } else if (auto* sws = std::get_if<d::SocksWs>(&message)) {
    // Only the read form is handled; a message with a value has no effect and gets no reply.
    if (!sws->value) {
      auto socks = cfg::get_socks();
      auto ws = cfg::get_option(cfg::keys::kAllowWebsocket);
      REPLY(conn, (d::SocksWs{ipc_wire::Box<ipc_wire::SocksWsPair>(
                      ipc_wire::SocksWsPair{std::move(socks), std::move(ws)})}));
    }
  } else if (std::holds_alternative<d::ControlPermissionsRemoteModify>(message)) {
    REPLY(conn, d::ControlPermissionsRemoteModify{remote_modify_permission()});
  }
  // Every other variant (InstallOption included) is dropped without effect or reply.
}

}  // namespace service
