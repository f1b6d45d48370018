// The request handler runs the option-change side effects after its reply.
#include <gtest/gtest.h>

#include "settings/option_side_effects.h"
#include "ipc/handler.h"
#include "ipc_test_util.h"
#include "qzx_common/config/config.h"
#include "qzx_common/log.h"
#include "qzx_common/tls.h"
#include "test_support.h"

using namespace ipc_test;

namespace {

// Replies stay unread at the peer here. The tests judge the side effects by exact counts of log
// lines, which grow over a whole test, and by the state the effects leave behind.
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
  // A failed ASSERT_ leaves only this helper, and the test that called it goes on.
  void send(const std::string& json) {
    auto msg = ipc_wire::decode_data(json);
    ASSERT_TRUE(msg) << json;
    run(pair.io, service::handle_ipc_request(*msg, *pair.conn));
  }
  int count(const std::string& line) const { return int(std::count(logs.begin(), logs.end(), line)); }
};

TEST_F(OptionEffects, TlsFallbackOptionClearsTheTlsMemoryAndRestarts) {
  // Puts an entry in the cache first, so that finding none afterwards shows it was cleared.
  qzx::tls::upsert_tls_cache("wss://rs.example", qzx::tls::TlsType::BuiltinTls, true);
  send(R"({"t":"Options","c":{"allow-insecure-tls-fallback":"Y"}})");
  EXPECT_EQ(qzx::tls::get_cached_tls_type("wss://rs.example"), std::nullopt);
  EXPECT_EQ(count("libkestrune::rendezvous_mediator server restart"), 1);
  EXPECT_TRUE(service::rendezvous_restart_flag(0));
}

TEST_F(OptionEffects, AudioAndVoiceCallThroughOptionsAndConfig) {
  // In a fresh home the fallback option has no value, so sending it empty is no change and the
  // server does not restart. The audio input does change, which restarts the audio service once.
  send(R"({"t":"Options","c":{"allow-insecure-tls-fallback":"","audio-input":"Mic"}})");
  EXPECT_EQ(count("libkestrune::server::audio_service restart the audio service, freezing now..."), 1);
  EXPECT_EQ(count("libkestrune::rendezvous_mediator server restart"), 0);
  send(R"({"t":"Config","c":["voice-call-input","Headset"]})");
  EXPECT_EQ(service::voice_call_input_device(), "Headset");
  // One restart from the audio input above and one from this device, which arrives through Config
  // instead of Options.
  EXPECT_EQ(count("libkestrune::server::audio_service restart the audio service, freezing now..."), 2);
}

// A SyncConfig write stores both records, replies, then runs the same side effects as an
// option change, judged by the options before and after the write.
TEST_F(OptionEffects, SyncConfigWriteRunsTheSideEffectsOfWhatChanged) {
  namespace cfg = qzx::config;
  qzx::tls::upsert_tls_cache("wss://rs.example", qzx::tls::TlsType::BuiltinTls, true);
  // Pairs the current first record with the given second one, so the options are the only thing a
  // write can change. The request is built as a value, without going through JSON.
  auto write = [&](cfg::Config2 c2) {
    ipc_wire::SyncConfigPair p{cfg::get_config(), std::move(c2)};
    run(pair.io, service::handle_ipc_request(
                     ipc_wire::Data(ipc_wire::data::SyncConfig{ipc_wire::Box<ipc_wire::SyncConfigPair>(p)}),
                     *pair.conn));
  };
  // Nothing watched changes: no restart, the TLS memory stays.
  auto c2 = cfg::get_config2();
  c2.options["unwatched"] = "1";
  write(c2);
  EXPECT_EQ(cfg::get_option("unwatched"), "1");
  EXPECT_EQ(qzx::tls::get_cached_tls_type("wss://rs.example"), qzx::tls::TlsType::BuiltinTls);
  EXPECT_EQ(count("libkestrune::rendezvous_mediator server restart"), 0);
  EXPECT_EQ(count("libkestrune::server::audio_service restart the audio service, freezing now..."), 0);

  // Read again so that the write starts from what is stored now, "unwatched" included; the three
  // options set next are then the whole difference.
  c2 = cfg::get_config2();
  c2.options["allow-insecure-tls-fallback"] = "Y";
  c2.options["audio-input"] = "Mic";
  c2.options["voice-call-input"] = "Headset";
  write(c2);
  EXPECT_EQ(cfg::get_option("allow-insecure-tls-fallback"), "Y");
  EXPECT_EQ(qzx::tls::get_cached_tls_type("wss://rs.example"), std::nullopt);
  EXPECT_EQ(count("libkestrune::rendezvous_mediator server restart"), 1);
  EXPECT_TRUE(service::rendezvous_restart_flag(0));
  EXPECT_TRUE(service::rendezvous_restart_flag(1));
  EXPECT_EQ(count("libkestrune::server::audio_service restart the audio service, freezing now..."), 2)
      << "the input and the voice-call device each restart it";
  EXPECT_EQ(service::voice_call_input_device(), "Headset");

  // The reply comes before the effects, and it is the empty SyncConfig.
  std::string buf;
  char tmp[256];
  boost::system::error_code ec;
  // Reading only while bytes are waiting keeps the loop from blocking on an idle socket. The
  // replies of both writes, with their frame headers, end up in `buf`, which is why the check
  // searches for the text instead of comparing the whole buffer.
  while (pair.peer.available() > 0) {
    auto n = pair.peer.read_some(boost::asio::buffer(tmp), ec);
    if (ec) break;
    buf.append(tmp, n);
  }
  EXPECT_NE(buf.find(R"({"t":"SyncConfig","c":null})"), std::string::npos);
}

}  // namespace
