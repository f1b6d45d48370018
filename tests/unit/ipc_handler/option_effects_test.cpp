// The request handler runs the option-change side effects after its reply.
#include <gtest/gtest.h>

#include "settings/option_side_effects.h"
#include "ipc/handler.h"
#include "ipc_test_util.h"
#include "qzx_common/log.h"
#include "qzx_common/tls.h"
#include "test_support.h"

using namespace ipc_test;

namespace {

struct OptionEffects : ::testing::Test {
  testing_support::ScopedHome home;
  Pair pair;
  std::vector<std::string> logs;
  void SetUp() override {
    qzx::log::set_observer([this](qzx::log::Level, std::string_view target, std::string_view m) {
      logs.push_back(std::string(target) + " " + std::string(m));
    });
  }
  void TearDown() override { qzx::log::set_observer(nullptr); }
  void send(const std::string& json) {
    auto msg = ipc_wire::decode_data(json);
    ASSERT_TRUE(msg) << json;
    run(pair.io, service::handle_ipc_request(*msg, *pair.conn));
  }
  int count(const std::string& line) const { return int(std::count(logs.begin(), logs.end(), line)); }
};

TEST_F(OptionEffects, TlsFallbackOptionClearsTheTlsMemoryAndRestarts) {
  qzx::tls::upsert_tls_cache("wss://rs.example", qzx::tls::TlsType::BuiltinTls, true);
  send(R"({"t":"Options","c":{"allow-insecure-tls-fallback":"Y"}})");
  EXPECT_EQ(qzx::tls::get_cached_tls_type("wss://rs.example"), std::nullopt);
  EXPECT_EQ(count("libkestrune::rendezvous_mediator server restart"), 1);
  EXPECT_TRUE(service::rendezvous_restart_flag(0));
}

TEST_F(OptionEffects, AudioAndVoiceCallThroughOptionsAndConfig) {
  send(R"({"t":"Options","c":{"allow-insecure-tls-fallback":"","audio-input":"Mic"}})");
  EXPECT_EQ(count("libkestrune::server::audio_service restart the audio service, freezing now..."), 1);
  EXPECT_EQ(count("libkestrune::rendezvous_mediator server restart"), 0);
  send(R"({"t":"Config","c":["voice-call-input","Headset"]})");
  EXPECT_EQ(service::voice_call_input_device(), "Headset");
  EXPECT_EQ(count("libkestrune::server::audio_service restart the audio service, freezing now..."), 2);
}

}  // namespace
