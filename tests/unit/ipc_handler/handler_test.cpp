/*
 * Sends JSON requests through service::handle_ipc_request and checks three things: the framed
 * reply, the log lines and the state left behind. The handler runs to its end on one side of a
 * socket pair before the reply is read from the other, while a log observer collects lines. Much
 * of the state is reached through free functions, not the fixture, so tests put it in place first
 * and the order of requests within a test matters. The last tests call the helpers directly and
 * check the process exit.
 */
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <boost/asio/read.hpp>
#include <regex>

#include "ipc/handler.h"
#include "platform/system.h"
#include "privacy_mode/privacy_mode.h"
#include "qzx_common/config/second_record.h"
#include "qzx_common/config/trusted_devices.h"
#include "qzx_common/password_security.h"
#include "ipc/config_items.h"
#include "ipc/connection_registry.h"
#include "ipc_test_util.h"
#include "qzx_common/config/config.h"
#include "qzx_common/log.h"
#include "close/process_args.h"
#include "tessik/hwcodec.h"
#include "test_support.h"

using namespace ipc_test;
using ipc_wire::Data;
namespace cfg = qzx::config;

namespace {

// Runs requests through the handler on one connection and reads what came back.
class Handler : public ::testing::Test {
 protected:
  testing_support::ScopedHome home;
  Pair pair;
  std::vector<std::string> logs;

  void SetUp() override {
    // The check would start this test program again; a harmless child stands in.
    tessik::set_hwcodec_check_settings({std::filesystem::path("/bin/true")});
    qzx::log::set_observer([this](qzx::log::Level, std::string_view target, std::string_view m) {
      logs.push_back(std::string(target) + " " + std::string(m));
    });
  }
  // The observer holds `this`, so it must be gone before the fixture is destroyed; a later log
  // line would otherwise write into a dead vector.
  void TearDown() override { qzx::log::set_observer(nullptr); }

  // The reply text, or "none" when the handler sent nothing.
  std::string request(const std::string& json) {
    auto msg = ipc_wire::decode_data(json);
    // A distinct text keeps a mistyped request in a test from passing as a handler that stayed
    // silent.
    if (!msg) return "undecodable";
    run(pair.io, service::handle_ipc_request(*msg, *pair.conn));
    // The handler has finished by now, so a reply already waits in the socket buffer and nothing
    // waiting means nothing was sent. is_open() comes first because available() throws on a closed
    // socket, and one test closes the peer on purpose.
    if (!pair.peer.is_open() || pair.peer.available() == 0) return "none";
    uint8_t h0;
    boost::asio::read(pair.peer, boost::asio::buffer(&h0, 1));
    // The low two bits of the first byte hold the header length minus one, and the remaining bits
    // of the little-endian header hold the payload length. A payload of 100 bytes gives 100 * 4 +
    // 1 = 401, sent as 0x91 0x01: 0x91 & 3 is 1, so two header bytes are read, and 401 >> 2 is 100
    // again.
    size_t hl = (h0 & 3) + 1;
    uint32_t value = h0;
    for (size_t i = 1; i < hl; ++i) {
      uint8_t b;
      boost::asio::read(pair.peer, boost::asio::buffer(&b, 1));
      value |= uint32_t(b) << (8 * i);
    }
    std::string payload(value >> 2, '\0');
    boost::asio::read(pair.peer, boost::asio::buffer(payload));
    return payload;
  }
  bool logged(const std::string& line) const {
    return std::find(logs.begin(), logs.end(), line) != logs.end();
  }
};

struct Row {
  std::string request;
  std::string reply;
};

}  // namespace

// The rows run in order on one connection and one fresh store, so a new row that changes stored
// state can alter the replies after it. Several rows send a value where null would do: ClickTime
// with 5 and NatType with 3 both answer 0, which shows that the number sent is neither echoed nor
// stored.
TEST_F(Handler, RequestTable) {
  const std::vector<Row> rows = {
      {R"({"t":"ClickTime","c":5})", R"({"t":"ClickTime","c":0})"},
      {R"({"t":"MouseMoveTime","c":9})", R"({"t":"MouseMoveTime","c":0})"},
      {R"({"t":"OnlineStatus","c":null})", R"({"t":"OnlineStatus","c":[0,false]})"},
      {R"({"t":"OnlineStatus"})", R"({"t":"OnlineStatus","c":[0,false]})"},
      {R"({"t":"Config","c":["lang",null]})", R"({"t":"Config","c":["lang",null]})"},
      {R"({"t":"Config","c":["hide_cm",null]})", R"({"t":"Config","c":["hide_cm",null]})"},
      {R"({"t":"Config","c":["fingerprint",null]})", R"({"t":"Config","c":["fingerprint",null]})"},
      {R"({"t":"Config","c":["voice-call-input",null]})", R"({"t":"Config","c":["voice-call-input",null]})"},
      {R"({"t":"Config","c":["lang","fr"]})", "none"},
      {R"({"t":"NatType","c":null})", R"({"t":"NatType","c":0})"},
      {R"({"t":"NatType","c":3})", R"({"t":"NatType","c":0})"},
      {R"({"t":"ConfirmedKey","c":null})", R"({"t":"ConfirmedKey","c":null})"},
      {R"({"t":"ConfirmedKey","c":[[1],[2]]})", "none"},
      {R"({"t":"Socks","c":null})", R"({"t":"Socks","c":null})"},
      {R"({"t":"VideoConnCount","c":null})", R"({"t":"VideoConnCount","c":0})"},
      {R"({"t":"VideoConnCount","c":4})", "none"},
      {R"({"t":"ControlPermissionsRemoteModify","c":null})", R"({"t":"ControlPermissionsRemoteModify","c":null})"},
      {R"({"t":"ControlPermissionsRemoteModify","c":true})", R"({"t":"ControlPermissionsRemoteModify","c":null})"},
      {R"({"t":"InstallOption","c":null})", "none"},
      {R"({"t":"InstallOption","c":["a","b"]})", "none"},
      {R"({"t":"Test"})", "none"},
      {R"({"t":"ChatMessage","c":{"text":"hi"}})", "none"},
      {R"({"t":"Theme","c":"dark"})", "none"},
      {R"({"t":"TestRendezvousServer"})", "none"},
      {R"({"t":"HwCodecConfig","c":null})", R"({"t":"HwCodecConfig","c":null})"},
      {R"({"t":"RemoveTrustedDevices","c":[[1,2]]})", "none"},
      {R"({"t":"ClearTrustedDevices"})", "none"},
      {R"({"t":"SocksWs","c":null})", R"({"t":"SocksWs","c":[null,""]})"},
      {R"({"t":"SocksWs","c":[null,"Y"]})", "none"},
      {R"({"t":"WaylandScreencastRestoreToken","c":["enable-udp-punch","get"]})",
       R"({"t":"WaylandScreencastRestoreToken","c":["enable-udp-punch","N"]})"},
      {R"({"t":"WaylandScreencastRestoreToken","c":["lang","get"]})",
       R"({"t":"WaylandScreencastRestoreToken","c":["lang",""]})"},
      {R"({"t":"WaylandScreencastRestoreToken","c":["lang","clear"]})",
       R"({"t":"WaylandScreencastRestoreToken","c":["lang",""]})"},
      {R"({"t":"WaylandScreencastRestoreToken","c":["lang","set"]})", "none"},
  };
  for (const auto& row : rows) EXPECT_EQ(request(row.request), row.reply) << row.request;
  // The store's own first-use lines (a new id in a fresh home) are not the handler's.
  std::vector<std::string> own;
  for (const auto& l : logs)
    if (l.rfind("qzx_common::config ", 0) != 0) own.push_back(l);
  // The streamed own.front() is evaluated only when the expectation fails, and then `own` holds at
  // least one line.
  EXPECT_TRUE(own.empty()) << own.front();
}

TEST_F(Handler, SystemInfoNamesPathsAndUser) {
  const passwd* me = getpwuid(geteuid());
  ASSERT_NE(me, nullptr);
  const std::string h = home.path().string();
  EXPECT_EQ(request(R"({"t":"SystemInfo","c":null})"),
            R"({"t":"SystemInfo","c":"log_path: )" + h + "/Library/Logs/Kestrune, config: " + h +
                "/Library/Preferences/com.brivane.Kestrune/Kestrune.toml, username: " +
                me->pw_name + R"("})");
}

TEST_F(Handler, ConfigItemsReadAndWritten) {
  const std::string id = request(R"({"t":"Config","c":["id",null]})");
  EXPECT_EQ(request(R"({"t":"Config","c":["id",null]})"), id) << "the id stays once made";

  EXPECT_EQ(request(R"({"t":"Config","c":["permanent-password","Secret1"]})"), "none");
  EXPECT_TRUE(logged("libkestrune::ipc permanent-password updated"));
  EXPECT_EQ(request(R"({"t":"Config","c":["permanent-password",null]})"),
            R"({"t":"Config","c":["permanent-password","Secret1"]})");

  const std::string before = cfg::temporary_password();
  EXPECT_EQ(request(R"({"t":"Config","c":["temporary-password","ignored"]})"), "none");
  EXPECT_TRUE(logged("libkestrune::ipc temporary-password updated"));
  // The request only triggers a new password; the text it carries must not become the password.
  EXPECT_NE(cfg::temporary_password(), "ignored");

  EXPECT_EQ(request(R"({"t":"Config","c":["voice-call-input","Mic 2"]})"), "none");
  EXPECT_TRUE(logged("libkestrune::server::audio_service restart the audio service, freezing now..."));
  EXPECT_EQ(request(R"({"t":"Config","c":["voice-call-input",null]})"),
            R"({"t":"Config","c":["voice-call-input","Mic 2"]})");

  // Set to true first, so that finding it false afterwards can only come from the id change.
  cfg::set_key_confirmed(true);
  EXPECT_EQ(request(R"({"t":"Config","c":["id","123456789"]})"), "none");
  EXPECT_FALSE(cfg::get_key_confirmed()) << "a new id unconfirms the key";
  EXPECT_TRUE(logged("libkestrune::ipc id updated"));

  // Emptied so that the check below sees the lines of this one request.
  logs.clear();
  EXPECT_EQ(request(R"({"t":"Config","c":["lang","fr"]})"), "none");
  EXPECT_TRUE(logs.empty());
}

// The singular item joins the server in use, with its port, and the configured list by a comma;
// the plural item is the list alone. With one host configured the same address therefore appears
// twice in the first reply.
TEST_F(Handler, RendezvousServerItems) {
  cfg::set_option_map_value(cfg::OptionMap::Override, "custom-rendezvous-server", "127.0.0.1");
  EXPECT_EQ(request(R"({"t":"Config","c":["rendezvous_server",null]})"),
            R"({"t":"Config","c":["rendezvous_server","127.0.0.1:21116,127.0.0.1"]})");
  EXPECT_EQ(request(R"({"t":"Config","c":["rendezvous_servers",null]})"),
            R"({"t":"Config","c":["rendezvous_servers","127.0.0.1"]})");
}

// The request table gets null for the same item under the default app name; another name turns the
// answer into a real value.
TEST_F(Handler, HideCmOnlyForCustomClients) {
  cfg::set_app_name("Acme");
  EXPECT_EQ(request(R"({"t":"Config","c":["hide_cm",null]})"),
            R"({"t":"Config","c":["hide_cm","false"]})");
}

TEST_F(Handler, FingerprintOnceTheKeyIsConfirmed) {
  // Asks for the pair before confirming it, so the flag is not set on a home that has no key yet.
  cfg::get_key_pair();
  cfg::set_key_confirmed(true);
  auto reply = request(R"({"t":"Config","c":["fingerprint",null]})");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(reply, m, std::regex(R"re(\{"t":"Config","c":\["fingerprint","(.*)"\]\})re")))
      << reply;
  EXPECT_EQ(m[1].str(), service::key_fingerprint(cfg::get_key_pair().second));
}

TEST_F(Handler, ConfirmedKeyIsTheSecretThenThePublicHalf) {
  const auto kp = cfg::get_key_pair();
  ASSERT_FALSE(kp.first.empty());
  ASSERT_FALSE(kp.second.empty());
  // Were the two halves equal, the order checks further down would pass even with the halves
  // swapped.
  ASSERT_NE(kp.first, kp.second);
  // The pair exists at this point, so the null reply depends on the confirmation flag and not on a
  // missing key.
  cfg::set_key_confirmed(false);
  EXPECT_EQ(request(R"({"t":"ConfirmedKey","c":null})"), R"({"t":"ConfirmedKey","c":null})");
  cfg::set_key_confirmed(true);
  auto reply = ipc_wire::decode_data(request(R"({"t":"ConfirmedKey","c":null})"));
  ASSERT_TRUE(reply);
  auto* ck = std::get_if<ipc_wire::data::ConfirmedKey>(&*reply);
  ASSERT_NE(ck, nullptr);
  ASSERT_TRUE(ck->value);
  EXPECT_EQ(ck->value->first, kp.first) << "secret key first";
  EXPECT_EQ(ck->value->second, kp.second) << "public key second";
  // A pair sent to the service is not an ask: no reply, nothing changes.
  EXPECT_EQ(request(R"({"t":"ConfirmedKey","c":[[1,2],[3,4]]})"), "none");
  EXPECT_EQ(cfg::get_key_pair(), kp);
}

// The trusted-device list as the record file holds it, read back the way the next start would.
std::vector<cfg::TrustedDevice> stored_trusted_devices() {
  // Goes from the record file through decryption to the JSON parser, so a change that
  // get_trusted_devices shows but that was never written is noticed. Text that does not parse
  // gives an empty list.
  auto opened = qzx::password_security::decrypt_str_or_original(cfg::load_config2().trusted_devices);
  EXPECT_TRUE(opened.opened);
  return cfg::parse_trusted_devices_json(opened.text).value_or(std::vector<cfg::TrustedDevice>{});
}

TEST_F(Handler, TrustedDevicesRemovedAndClearedInTheStore) {
  const int64_t now = platform::now_ms();
  const cfg::TrustedDevice a{{1, 2, 3}, now, "100", "a", "Linux"};
  // This id is the two bytes 104 and 119, which the request below names by the string "hw"; the
  // other ids hold unprintable bytes and are sent as integer arrays.
  const cfg::TrustedDevice b{{'h', 'w'}, now, "200", "b", "Mac OS"};
  const cfg::TrustedDevice c{{9}, now, "300", "c", "Windows"};
  cfg::set_trusted_devices({a, b, c});
  ASSERT_EQ(stored_trusted_devices(), (std::vector<cfg::TrustedDevice>{a, b, c}));

  // Ids as integer arrays or as strings; an id that is not there is skipped.
  EXPECT_EQ(request(R"({"t":"RemoveTrustedDevices","c":[[1,2,3],"hw",[7,7]]})"), "none");
  EXPECT_EQ(cfg::get_trusted_devices(), std::vector<cfg::TrustedDevice>{c});
  EXPECT_EQ(stored_trusted_devices(), std::vector<cfg::TrustedDevice>{c});

  EXPECT_EQ(request(R"({"t":"ClearTrustedDevices"})"), "none");
  EXPECT_TRUE(cfg::get_trusted_devices().empty());
  EXPECT_TRUE(stored_trusted_devices().empty());
}

TEST_F(Handler, PrivacyModeImplementationChosenInsideOptions) {
  {
    auto& reg = service::privacy_mode_creators();
    // The guard ends with the block. Held any longer, it would block a request that takes the same
    // mutex to look up a creator.
    std::lock_guard lock(reg.mutex);
    reg.creators["privacy_mode_impl_test"] = [](const std::string& key) {
      return std::make_unique<service::PrivacyModeImpl>(key);
    };
  }
  // Builds the string while the holder's mutex is held, so the key stays valid after the mode is
  // replaced. A holder without a mode reads as "none".
  auto current_key = [] {
    auto holder = service::current_privacy_mode();
    std::lock_guard lock(holder->mutex);
    return holder->mode ? holder->mode->impl_key() : std::string("none");
  };
  // Pins the starting point, so that the key seen after the request is known to be a change.
  ASSERT_EQ(current_key(), service::kPrivacyModeImplMacos);
  EXPECT_EQ(request(R"({"t":"Options","c":{"privacy-mode-impl-key":"privacy_mode_impl_test","a":"b"}})"),
            R"({"t":"Options","c":null})");
  EXPECT_EQ(current_key(), "privacy_mode_impl_test");
  EXPECT_EQ(cfg::get_option("privacy-mode-impl-key"), "privacy_mode_impl_test");
  EXPECT_EQ(cfg::get_option("a"), "b");
  // An unknown implementation leaves the current one.
  EXPECT_EQ(request(R"({"t":"Options","c":{"privacy-mode-impl-key":"no_such_impl"}})"),
            R"({"t":"Options","c":null})");
  EXPECT_EQ(current_key(), "privacy_mode_impl_test");
  // Options without the key do not touch the implementation.
  EXPECT_EQ(request(R"({"t":"Options","c":{"c":"d"}})"), R"({"t":"Options","c":null})");
  EXPECT_EQ(current_key(), "privacy_mode_impl_test");
}

TEST_F(Handler, OptionsChangeRepliesAndStores) {
  EXPECT_EQ(request(R"({"t":"Options","c":{"a":"b","allow-websocket":"N"}})"), R"({"t":"Options","c":null})");
  EXPECT_EQ(cfg::get_option("a"), "b");
  // An ask with null returns the options as one object, so the test looks for the pair inside it
  // and does not depend on the other entries or their order.
  auto all = request(R"({"t":"Options","c":null})");
  EXPECT_NE(all.find(R"("a":"b")"), std::string::npos) << all;
}

TEST_F(Handler, ProxyChange) {
  // A proxy change has no reply, unlike an option change. The log lines are what shows that it was
  // stored and that the server was told to restart.
  EXPECT_EQ(request(R"({"t":"Socks","c":{"proxy":"socks5://127.0.0.1:1080","username":"u","password":"p"}})"), "none");
  EXPECT_TRUE(logged("libkestrune::ipc socks updated"));
  EXPECT_TRUE(logged("libkestrune::rendezvous_mediator server restart"));
  EXPECT_EQ(request(R"({"t":"Socks","c":null})"),
            R"({"t":"Socks","c":{"proxy":"socks5://127.0.0.1:1080","username":"u","password":"p"}})");
  // SocksWs answers the proxy and the websocket option together; the second element is empty
  // because this home never set the option.
  EXPECT_EQ(request(R"({"t":"SocksWs","c":null})"),
            R"({"t":"SocksWs","c":[{"proxy":"socks5://127.0.0.1:1080","username":"u","password":"p"},""]})");
  // An empty proxy text removes the proxy.
  EXPECT_EQ(request(R"({"t":"Socks","c":{"proxy":"","username":"u","password":"p"}})"), "none");
  EXPECT_EQ(request(R"({"t":"Socks","c":null})"), R"({"t":"Socks","c":null})");
}

TEST_F(Handler, SyncConfigRoundTrip) {
  cfg::set_permanent_password("Pw123456");
  const std::string pair = request(R"({"t":"SyncConfig","c":null})");
  // The reply is long and depends on the home, so only its start is compared: content that is an
  // array beginning with an object, not null.
  ASSERT_EQ(pair.rfind(R"({"t":"SyncConfig","c":[{)", 0), 0u) << pair;
  auto before = cfg::get_config();
  // Changes the password after the pair was taken. Getting Pw123456 back then proves that the
  // write replaced the stored record.
  cfg::set_permanent_password("Changed1");
  std::string set = pair;  // send the same pair back: the store takes it whole
  EXPECT_EQ(request(set), R"({"t":"SyncConfig","c":null})");
  EXPECT_EQ(cfg::get_permanent_password(), "Pw123456");
}

TEST_F(Handler, SwitchSidesAnswersAFreshUuid) {
  auto a = request(R"({"t":"SwitchSidesRequest","c":"123456"})");
  auto b = request(R"({"t":"SwitchSidesRequest","c":"123456"})");
  // The fixed 4 that opens the third group and the 8, 9, a or b that opens the fourth are the
  // version and variant marks of a random UUID. Two equal requests must also give different ones.
  std::regex uuid(R"(\{"t":"SwitchSidesRequest","c":"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"\})");
  EXPECT_TRUE(std::regex_match(a, uuid)) << a;
  EXPECT_TRUE(std::regex_match(b, uuid)) << b;
  EXPECT_NE(a, b);
}

TEST_F(Handler, ConnectionListsShapeTheirReplies) {
  service::add_authorized_connection({0});
  service::add_authorized_connection({1});
  service::add_authorized_connection({0});
  // Three connections were added and two are counted: those of type 0 count, the one of type 1
  // does not.
  EXPECT_EQ(request(R"({"t":"VideoConnCount","c":null})"), R"({"t":"VideoConnCount","c":2})");
  // The permission sits in a field that starts at bit 22: 2 there answers true, 1 answers false,
  // and with no permissions added the request table gets null. The 0xFF in the second call sets
  // unrelated low bits, which must not affect the answer. After that call the earlier grant no
  // longer decides.
  service::add_control_permissions(uint64_t(2) << 22);
  EXPECT_EQ(request(R"({"t":"ControlPermissionsRemoteModify","c":null})"),
            R"({"t":"ControlPermissionsRemoteModify","c":true})");
  service::add_control_permissions((uint64_t(1) << 22) | 0xFF);
  EXPECT_EQ(request(R"({"t":"ControlPermissionsRemoteModify","c":null})"),
            R"({"t":"ControlPermissionsRemoteModify","c":false})");
}

TEST_F(Handler, OnlineStateIsTheLargestLatency) {
  EXPECT_EQ(service::online_state(), 0);
  cfg::update_latency("a:1", 500);
  // A negative latency loses to any measured one: of 500, -1 and 1200 the state is 1200. With no
  // latency recorded it is 0.
  cfg::update_latency("b:1", -1);
  cfg::update_latency("c:1", 1200);
  EXPECT_EQ(service::online_state(), 1200);
}

TEST_F(Handler, ReplyThatCannotBeSentIsLoggedAtDebug) {
  // Closing the far end first makes the handler's write fail; request() then sees a closed peer
  // and reads nothing.
  pair.peer.close();
  request(R"({"t":"NatType","c":null})");
  ASSERT_FALSE(logs.empty());
  // The line ends with the source position of the logging call. Its number is matched loosely so
  // that edits to the handler do not break the test, but moving the file would.
  EXPECT_TRUE(std::regex_match(logs.back(), std::regex(R"(libkestrune::ipc .+, src/ipc/handler\.cpp:\d+)")))
      << logs.back();
}

TEST(HandlerHelpers, KeyFingerprint) {
  EXPECT_EQ(service::key_fingerprint({}), "");
  std::vector<uint8_t> key(32);
  for (size_t i = 0; i < key.size(); ++i) key[i] = uint8_t(i * 9);
  auto fp = service::key_fingerprint(key);
  // 32 bytes make 64 hex digits in 16 groups of four, and the 15 spaces between them bring the
  // length to 79. The first bytes are 0, 9, 18, 27, 36 and 45, hence "0009 121b 242d ".
  EXPECT_EQ(fp.size(), 79u);
  EXPECT_EQ(fp.substr(0, 15), "0009 121b 242d ");
  const std::vector<uint8_t> odd = {0xAB, 0xCD, 0xEF};
  // An odd count leaves a short last group, with no padding and no space after it.
  EXPECT_EQ(service::key_fingerprint(odd), "abcd ef");
}

TEST(HandlerHelpers, CustomClientByName) {
  // Reads the app name as the process holds it, so a test that ran earlier in the same process
  // must not leave another name behind. The lowercase name below counts as custom, so the
  // comparison is case-sensitive.
  EXPECT_FALSE(service::is_custom_client());
  cfg::set_app_name("");
  EXPECT_TRUE(service::is_custom_client());
  cfg::set_app_name("kestrune");
  EXPECT_TRUE(service::is_custom_client());
}

TEST(HandlerHelpers, PunchOptionFollowsTheRendezvousServer) {
  testing_support::ScopedHome home;
  // With no server configured the answer is N. It turns empty only once the server text holds the
  // service domain followed by a slash.
  EXPECT_EQ(service::punch_option_default("enable-ipv6-punch"), "N");
  // The server in use always carries a port, so only the "domain/" form matches.
  cfg::set_option_map_value(cfg::OptionMap::Override, "custom-rendezvous-server",
                            "rs1." + service::public_service_domain());
  EXPECT_EQ(service::punch_option_default("enable-ipv6-punch"), "N");
  cfg::set_option_map_value(cfg::OptionMap::Override, "custom-rendezvous-server",
                            "rs1." + service::public_service_domain() + "/x");
  EXPECT_EQ(service::punch_option_default("enable-ipv6-punch"), "");
  EXPECT_EQ(service::punch_option_default("enable-udp-punch"), "");
  EXPECT_EQ(service::punch_option_default("other"), "");
  // A value in the local options wins over the derived one: the server set above still gives an
  // empty text, yet Y comes back.
  cfg::set_local_option("enable-ipv6-punch", "Y");
  EXPECT_EQ(service::punch_option_default("enable-ipv6-punch"), "Y");
}

TEST(HandlerClose, ExitsWith255WhenStartedAsServer) {
  testing_support::ScopedAppName app;  // never the endpoint of a product on this machine
  // The block runs in a child process, so neither the exit nor the process arguments reach the
  // other tests. The arguments are set before the request because the expected exit code belongs
  // to a process started with --server. A handler that simply returned would fail the test.
  EXPECT_EXIT(
      {
        service::set_process_args({"service", "--server"});
        Pair p;
        run(p.io, service::handle_ipc_request(Data(ipc_wire::data::Close{}), *p.conn));
      },
      ::testing::ExitedWithCode(255), "");
}
