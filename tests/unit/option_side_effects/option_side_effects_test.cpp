/*
 * Checks what happens after options change: which restarts are logged, which flags go up and which
 * cached state is dropped. The fixture gives a test its own scoped home and catches log lines in
 * records through the log observer. Tests pass an edit to change(), which takes a snapshot, runs
 * the edit and applies the side effects, and then count exact messages. Records pile up within a
 * test until it clears them, so later counts include earlier changes. The last test sets options
 * directly, because it asks only for a computed answer.
 */
#include <gtest/gtest.h>

#include <functional>

#include "settings/option_side_effects.h"
#include "qzx_common/config/config.h"
#include "qzx_common/log.h"
#include "qzx_common/tls.h"
#include "test_support.h"

using namespace service;

namespace {

struct Record {
  std::string target;
  std::string message;
};

struct SideEffects : ::testing::Test {
  testing_support::ScopedHome home;
  std::vector<Record> records;
  void SetUp() override {
    qzx::log::set_observer([this](qzx::log::Level, std::string_view t, std::string_view m) {
      records.push_back({std::string(t), std::string(m)});
    });
  }
  // The observer captured this fixture, so it must be detached before records is destroyed; a log
  // line after that would write into a dead vector.
  void TearDown() override { qzx::log::set_observer(nullptr); }
  // Runs a change between a snapshot and the side effects, as the request handler does.
  void change(const std::function<void()>& f) {
    // The snapshot has to come before f(): it holds the old values that the side effects are
    // judged against.
    auto snap = snapshot_watched_options();
    f();
    apply_option_side_effects(std::move(snap));
  }
  // Compares the whole message, so a text that merely contains the wanted one is not counted.
  int count(const std::string& message) const {
    int n = 0;
    for (auto& r : records) n += r.message == message;
    return n;
  }
};

constexpr const char* kRestart = "server restart";
constexpr const char* kAudio = "restart the audio service, freezing now...";

TEST_F(SideEffects, WatchedOptionChangesRestartTheRendezvousOnce) {
  struct Case {
    const char* key;
    const char* value;
    bool restart;
  } cases[] = {
      {"stop-service", "Y", true},
      {"allow-websocket", "Y", true},
      {"disable-udp", "Y", true},
      {"api-server", "https://api.example", true},
      {"custom-rendezvous-server", "rs.example:21116", true},  // changes the server list
      {"allow-insecure-tls-fallback", "Y", true},
      {"enable-file-transfer", "N", false},  // not watched
  };
  // Options set by earlier rows stay set, so a row is tested on top of them and must really change
  // its own key.
  for (const auto& c : cases) {
    records.clear();
    change([&] { qzx::config::set_option(c.key, c.value); });
    EXPECT_EQ(count(kRestart), c.restart ? 1 : 0) << c.key;
    EXPECT_EQ(count(kAudio), 0) << c.key;
    if (c.restart) {
      // Exactly one record in total, so a change that also alters the server list still leads to a
      // single restart line.
      ASSERT_EQ(records.size(), 1u) << c.key;
      EXPECT_EQ(records[0].target, "libkestrune::rendezvous_mediator");
    }
  }
  EXPECT_TRUE(rendezvous_restart_flag(0));
  EXPECT_TRUE(rendezvous_restart_flag(1));
  records.clear();
  // With no edit, the options still hold the values set above; only differences from the snapshot
  // count, not values that are set.
  change([] {});
  EXPECT_TRUE(records.empty()) << "a change of nothing logs nothing";
}

TEST_F(SideEffects, TlsFallbackChangeClearsTheTlsMemory) {
  qzx::tls::upsert_tls_cache("wss://rs.example", qzx::tls::TlsType::NativeTls, true);
  change([] { qzx::config::set_option("api-server", "https://x.example"); });
  EXPECT_EQ(qzx::tls::get_cached_tls_type("wss://rs.example"), qzx::tls::TlsType::NativeTls)
      << "other changes keep it";
  change([] { qzx::config::set_option("allow-insecure-tls-fallback", "Y"); });
  EXPECT_EQ(qzx::tls::get_cached_tls_type("wss://rs.example"), std::nullopt);
  EXPECT_EQ(qzx::tls::get_cached_tls_accept_invalid_cert("wss://rs.example"), std::nullopt);
  // Records were not cleared in between, so this is one restart for api-server and one for the TLS
  // option.
  EXPECT_EQ(count(kRestart), 2);
}

TEST_F(SideEffects, AudioInputAloneRestartsOnlyTheAudio) {
  // Read before the change, so the true value below can only come from the audio-input change.
  EXPECT_FALSE(audio_restart_flag());
  change([] { qzx::config::set_option("audio-input", "Mic 2"); });
  EXPECT_EQ(count(kAudio), 1);
  EXPECT_EQ(count(kRestart), 0);
  EXPECT_EQ(records.at(0).target, "libkestrune::server::audio_service");
  EXPECT_TRUE(audio_restart_flag());
  EXPECT_FALSE(rendezvous_restart_flag(0));
}

TEST_F(SideEffects, VoiceCallInputDevice) {
  EXPECT_EQ(voice_call_input_device(), std::nullopt);
  change([] { qzx::config::set_option("voice-call-input", "Headset"); });
  EXPECT_EQ(voice_call_input_device(), "Headset");
  EXPECT_EQ(count(kAudio), 1);
  // Unforced: a stored device stays.
  set_voice_call_input_device(std::string("Other"), false);
  EXPECT_EQ(voice_call_input_device(), "Headset");
  // The same device again changes and logs nothing.
  set_voice_call_input_device(std::string("Headset"), true);
  EXPECT_EQ(count(kAudio), 1);
  // Cleared through the options: stored as the empty text, not none.
  change([] { qzx::config::set_option("voice-call-input", ""); });
  EXPECT_EQ(voice_call_input_device(), std::string(""));
  // The count goes from 1 to 2, so going from "Headset" to the empty text is a device change like
  // any other.
  EXPECT_EQ(count(kAudio), 2);
}

TEST_F(SideEffects, VoiceCallOptionEqualToStoredDeviceLogsNothing) {
  set_voice_call_input_device(std::string("Headset"), true);
  // Drops whatever the direct call logged, leaving only the effect of the option change to be
  // counted.
  records.clear();
  // The option itself goes from unset to "Headset", yet nothing is logged: what counts is the
  // stored device, which already has that value.
  change([] { qzx::config::set_option("voice-call-input", "Headset"); });
  EXPECT_EQ(count(kAudio), 0);
}

TEST_F(SideEffects, DirectUdpPossible) {
  EXPECT_TRUE(direct_udp_possible());
  // Only the capital "Y" switches the option on; the lower-case letter leaves direct UDP possible.
  qzx::config::set_option("allow-websocket", "y");
  EXPECT_TRUE(direct_udp_possible());
  qzx::config::set_option("allow-websocket", "Y");
  EXPECT_FALSE(direct_udp_possible());
  // Websocket is taken back first, so the SOCKS proxy alone explains the next false.
  qzx::config::set_option("allow-websocket", "");
  qzx::config::set_socks(qzx::config::Socks5Server{"127.0.0.1:1080", "", ""});
  EXPECT_FALSE(direct_udp_possible());
}

}  // namespace
