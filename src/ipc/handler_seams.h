// What the request handler calls of work that lives in other modules. Each function is
// declared here so the handler reads as the sequence of steps it performs; the stand-ins
// in handler_seams.cpp are replaced by the real work as it lands (move the definition to
// its module and delete the stand-in).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/option_side_effects.h"

namespace service {

// --- option-change side effects and restart flags (common/option_side_effects.h)
void switch_privacy_mode_impl(const std::string& key);

// --- privacy mode: the shared flag read by the "hide_cm" item
bool privacy_shared_flag();

// --- network probes (NAT type, public IPv6), restarted when the direct state changed
void start_network_probes(bool direct_udp_before);

// --- rendezvous-server latency test (common/latency_test.cpp)
void test_rendezvous_servers();

// --- hardware codecs
void check_hwcodec();
// None when there is no configuration; else its JSON text ("" when encoding fails).
std::optional<std::string> hwcodec_config_json();
void set_hwcodec_config(const std::string& text);

}  // namespace service
