/*
 * Finds changes by reading the watched options again and comparing them with a snapshot, so
 * snapshot_watched_options has to run before the options are written. What follows from a change
 * is kept in process-wide state: two rendezvous flags, one audio flag and the voice-call device
 * under its mutex. The flags only go from false to true here, so repeated requests merge into one.
 */
#include "settings/option_side_effects.h"

#include <atomic>
#include <mutex>

#include "qzx_common/config/config.h"
#include "qzx_common/log.h"
#include "qzx_common/tls.h"
#include "qzx_common/config/option_keys.h"

namespace service {

namespace keys = qzx::config::keys;
namespace {

constexpr const char* kAudioTarget = "libkestrune::server::audio_service";

std::atomic<bool>& restart_flag(int which) {
  // Allocated once and not freed, so the flags stay valid for threads still running while static
  // objects are destroyed.
  static auto* flags = new std::atomic<bool>[2]{false, false};
  return flags[which == 0 ? 0 : 1];
}

std::atomic<bool>& audio_flag() {
  static auto* flag = new std::atomic<bool>(false);
  return *flag;
}

struct Device {
  std::mutex mutex;
  std::optional<std::string> value;
};
Device& device() {
  static auto* d = new Device;
  return *d;
}

void restart_audio() {
  LOG_INFO(kAudioTarget, "restart the audio service, freezing now...");
  if (!audio_flag().load(std::memory_order_acquire)) audio_flag().store(true, std::memory_order_release);
}

std::string option(const char* key) { return qzx::config::get_option(key); }

}  // namespace

WatchedOptions snapshot_watched_options() {
  WatchedOptions w;
  w.stop_service = option("stop-service");
  w.rendezvous_servers = qzx::config::get_rendezvous_servers();
  w.audio_input = option("audio-input");
  w.voice_call_input = option(keys::kVoiceCallInput);
  w.allow_websocket = option(keys::kAllowWebsocket);
  w.disable_udp = option(keys::kDisableUdp);
  w.allow_insecure_tls_fallback = option(keys::kAllowInsecureTlsFallback);
  w.api_server = option(keys::kApiServer);
  return w;
}

void apply_option_side_effects(WatchedOptions old) {
  bool restart = false;
  if (option(keys::kAllowInsecureTlsFallback) != old.allow_insecure_tls_fallback) {
    // Reset before the flags are set, so code that reacts to a flag finds the cache already reset.
    qzx::tls::reset_tls_cache();
    restart = true;
  } else {
    // The server lists are compared in order, so the same servers in another order also count as a
    // change.
    restart = option("stop-service") != old.stop_service ||
              qzx::config::get_rendezvous_servers() != old.rendezvous_servers ||
              option(keys::kAllowWebsocket) != old.allow_websocket ||
              option(keys::kDisableUdp) != old.disable_udp ||
              option(keys::kApiServer) != old.api_server;
  }
  if (restart) restart_rendezvous();
  if (option("audio-input") != old.audio_input) restart_audio();
  // Forced, because a changed option has to replace a device that is already set; an empty option
  // stores an empty string, which still counts as set.
  if (option(keys::kVoiceCallInput) != old.voice_call_input)
    set_voice_call_input_device(option(keys::kVoiceCallInput), true);
}

void restart_rendezvous() {
  restart_flag(0).store(true, std::memory_order_release);
  restart_flag(1).store(true, std::memory_order_release);
  LOG_INFO("libkestrune::rendezvous_mediator", "server restart");
}

bool direct_udp_possible() {
  if (qzx::config::get_socks()) return false;
  return option(keys::kAllowWebsocket) != "Y";
}

std::optional<std::string> voice_call_input_device() {
  std::lock_guard lock(device().mutex);
  return device().value;
}

void set_voice_call_input_device(std::optional<std::string> value, bool force) {
  {
    std::lock_guard lock(device().mutex);
    if (!force && device().value) return;
    if (device().value == value) return;
    device().value = std::move(value);
  }
  // Outside the lock, so logging does not hold up readers of the device; an unchanged value has
  // returned above without a restart.
  restart_audio();
}

bool rendezvous_restart_flag(int which) {
  return restart_flag(which).load(std::memory_order_acquire);
}

bool audio_restart_flag() { return audio_flag().load(std::memory_order_acquire); }

}  // namespace service
