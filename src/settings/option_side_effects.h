// Side effects of option changes: after the request handler changed options or whole
// records, the watched options taken before the change are compared with the current ones
// and the TLS memory, the rendezvous and audio restart flags and the voice-call input
// device are updated.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace service {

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

// Sets both rendezvous restart flags and logs "server restart".
void restart_rendezvous();
// No proxy configured and option "allow-websocket" not "Y".
bool direct_udp_possible();

std::optional<std::string> voice_call_input_device();
void set_voice_call_input_device(std::optional<std::string> device, bool force);

// The flags have no reader in the service; these let callers and tests look.
bool rendezvous_restart_flag(int which);  // which: 0 or 1
bool audio_restart_flag();

}  // namespace service
