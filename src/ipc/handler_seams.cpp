#include "ipc/handler_seams.h"

#include <atomic>
#include <mutex>

#include "qzx_common/config/config.h"
#include "qzx_common/log.h"

namespace service {
namespace {
std::atomic<bool>& restart_flag_a() { static auto* f = new std::atomic<bool>(false); return *f; }
std::atomic<bool>& restart_flag_b() { static auto* f = new std::atomic<bool>(false); return *f; }
std::atomic<bool>& audio_restart_flag() { static auto* f = new std::atomic<bool>(false); return *f; }
struct VoiceDevice {
  std::mutex mu;
  std::optional<std::string> device;
};
VoiceDevice& voice_device() { static auto* v = new VoiceDevice; return *v; }

void restart_audio() {
  LOG_INFO("libkestrune::server::audio_service", "restart the audio service, freezing now...");
  bool expected = false;
  audio_restart_flag().compare_exchange_strong(expected, true, std::memory_order_release);
}
}  // namespace

WatchedOptions snapshot_watched_options() {
  using qzx::config::get_option;
  return {get_option("stop-service"),    qzx::config::get_rendezvous_servers(),
          get_option("audio-input"),     get_option("voice-call-input"),
          get_option("allow-websocket"), get_option("disable-udp"),
          get_option("allow-insecure-tls-fallback"), get_option("api-server")};
}

// Stand-in: the side effects arrive with the TLS caches' owner.
void apply_option_side_effects(WatchedOptions) {}

void restart_rendezvous() {
  restart_flag_a().store(true, std::memory_order_release);
  restart_flag_b().store(true, std::memory_order_release);
  LOG_INFO("libkestrune::rendezvous_mediator", "server restart");
}

bool direct_udp_possible() {
  if (qzx::config::get_socks()) return false;
  return qzx::config::get_option("allow-websocket") != "Y";
}

std::optional<std::string> voice_call_input_device() {
  std::lock_guard l(voice_device().mu);
  return voice_device().device;
}

void set_voice_call_input_device(std::optional<std::string> device, bool forced) {
  {
    std::lock_guard l(voice_device().mu);
    if (!forced && voice_device().device) return;
  }
  {
    std::lock_guard l(voice_device().mu);
    if (voice_device().device == device) return;
  }
  {
    std::lock_guard l(voice_device().mu);
    voice_device().device = std::move(device);
  }
  restart_audio();
}

// Stand-in: the probes arrive with the NAT-type test.
void start_network_probes(bool) {}

// Stand-in: the latency test arrives with the TCP transport.
void test_rendezvous_servers() {}


}  // namespace service
