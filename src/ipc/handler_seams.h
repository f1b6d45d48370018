// What the request handler calls of work that lives in other modules. Each function is
// declared here so the handler reads as the sequence of steps it performs; the stand-ins
// in handler_seams.cpp are replaced by the real work as it lands (move the definition to
// its module and delete the stand-in).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace service {

// --- option-change side effects and restart flags
struct WatchedOptions {
  std::string stop_service;
  std::vector<std::string> rendezvous_servers;
  std::string audio_input;
  std::string voice_call_input;
  std::string allow_websocket;
  std::string disable_udp;
  std::string allow_insecure_tls_fallback;
  std::string api_server;
};
WatchedOptions snapshot_watched_options();
void apply_option_side_effects(WatchedOptions snapshot);
void restart_rendezvous();
// True when no proxy is configured and "allow-websocket" is not "Y".
bool direct_udp_possible();
std::optional<std::string> voice_call_input_device();
void set_voice_call_input_device(std::optional<std::string> device, bool forced);
void switch_privacy_mode_impl(const std::string& key);

// --- privacy mode: the shared flag read by the "hide_cm" item
bool privacy_shared_flag();

// --- network probes (NAT type, public IPv6), restarted when the direct state changed
void start_network_probes(bool direct_udp_before);

// --- rendezvous-server latency test
void test_rendezvous_servers();

// --- hardware codecs
void check_hwcodec();
// None when there is no configuration; else its JSON text ("" when encoding fails).
std::optional<std::string> hwcodec_config_json();
void set_hwcodec_config(const std::string& text);

}  // namespace service
