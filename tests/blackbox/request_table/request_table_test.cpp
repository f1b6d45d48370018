// The whole request table against the built service: each row is a request, the reply it
// must get (or none) and a log line it must leave. The rows run in order on one
// connection, so later rows see what earlier ones changed.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sodium.h>

#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <regex>
#include <thread>

#include "service_launch.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The service in a bundle-like folder of its own, with a unique application name and a
// home of its own, in a network namespace without any interface up where we may make one.
class Service {
 public:
  Service() {
    if (sodium_init() < 0) throw std::runtime_error("sodium");
    exe_ = dir_.path() / "Contents/MacOS/service";
    testing_support::install_service(exe_, dir_.path() / "Contents/Resources/custom_.txt",
                                     nlohmann::json({{"app-name", app_}}).dump());
    home_ = dir_.path() / "home";
    fs::create_directories(home_);
  }
  ~Service() {
    if (fd_ >= 0) ::close(fd_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    fs::remove_all(fs::path("/tmp") / app_, ec);
  }

  const std::string& app() const { return app_; }
  const fs::path& home() const { return home_; }

  bool start() {
    pid_ = testing_support::spawn_isolated(
        exe_, {},
        {"HOME=" + home_.string(), "PATH=/usr/bin:/bin",
         "KESTRUNE_PLATFORM_TRACE=" + (dir_.path() / "trace.jsonl").string()});
    if (pid_ <= 0) return false;
    std::string why;
    fd_ = testing_support::wait_serving(pid_, fs::path("/tmp") / app_ / "ipc_service", 20000, &why);
    if (fd_ < 0) ADD_FAILURE() << why;
    return fd_ >= 0;
  }

  bool send(const std::string& json) {
    return testing_support::send_all(fd_, testing_support::frame(json));
  }

  // The next reply's payload, or none within the limit.
  std::optional<std::string> receive(std::chrono::milliseconds limit) {
    return testing_support::read_frame(fd_, buf_, int(limit.count()));
  }

  // Exit status, or -1 while it runs.
  int exit_status(std::chrono::milliseconds limit) {
    return testing_support::wait_exit(pid_, int(limit.count()));
  }

  std::string logs() const { return testing_support::service_logs(home_, app_); }

  const fs::path& exe() const { return exe_; }

  // The platform calls of that name the service (and its children) recorded so far.
  std::vector<nlohmann::json> trace_calls(const std::string& name) const {
    std::vector<nlohmann::json> out;
    std::ifstream in(dir_.path() / "trace.jsonl");
    for (std::string line; std::getline(in, line);) {
      auto j = nlohmann::json::parse(line, nullptr, false);
      if (j.is_object() && j.value("call", "") == name) out.push_back(std::move(j));
    }
    return out;
  }

  // True once a line of that level ends with the message (waits for the writer).
  bool logged(const std::string& level, const std::string& message, std::chrono::milliseconds limit) const {
    auto deadline = Clock::now() + limit;
    do {
      std::string all = logs();
      size_t start = 0;
      while (start < all.size()) {
        size_t nl = all.find('\n', start);
        if (nl == std::string::npos) nl = all.size();
        std::string_view line(all.data() + start, nl - start);
        if (line.find("] " + level + " [") != std::string_view::npos && line.size() >= message.size() &&
            line.substr(line.size() - message.size()) == message &&
            line.substr(0, line.size() - message.size()).ends_with("] "))
          return true;
        start = nl + 1;
      }
      std::this_thread::sleep_for(20ms);
    } while (Clock::now() < deadline);
    return false;
  }

 private:
  testing_support::TempDir dir_;
  std::string app_ = "KtTable" + std::to_string(::getpid());
  fs::path exe_, home_;
  pid_t pid_ = -1;
  int fd_ = -1;
  std::string buf_;
};

struct Row {
  Row(std::string request, std::string reply, std::string log = "", bool eventually = false)
      : request(std::move(request)), reply(std::move(reply)), log(std::move(log)), eventually(eventually) {}
  std::string request;
  // The reply: "none", an exact text, or "re:" and a regular expression of the whole text.
  std::string reply;
  // A log line the row leaves: "LEVEL message", or empty.
  std::string log;
  // Asked again for a while until the reply matches (background work).
  bool eventually;
};

std::string expand(std::string text, const Service& s) {
  auto replace = [&](const std::string& key, const std::string& value) {
    for (size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
  };
  passwd* pw = getpwuid(geteuid());
  replace("{app}", s.app());
  replace("{home}", s.home().string());
  replace("{user}", pw ? pw->pw_name : "");
  return text;
}

bool matches(const std::string& expected, const std::string& got) {
  if (expected.rfind("re:", 0) == 0) return std::regex_match(got, std::regex(expected.substr(3)));
  return expected == got;
}

const std::string kHwCodec =
    R"({\"signature\":7,\"ram_encode\":[{\"name\":\"enc\",\"format\":\"H265\",\"priority\":1,\"hwdevice\":\"AV_HWDEVICE_TYPE_VIDEOTOOLBOX\"}],\"ram_decode\":[]})";
const std::string kProxy = R"({"proxy":"socks5://127.0.0.1:1080","username":"u","password":"p"})";
const std::string kUuid = "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}";

const std::vector<Row> kTable = {
    // Runtime state
    {R"({"t":"SystemInfo","c":null})",
     R"({"t":"SystemInfo","c":"log_path: {home}/Library/Logs/{app}, config: {home}/Library/Preferences/com.brivane.{app}/{app}.toml, username: {user}"})"},
    {R"({"t":"SystemInfo","c":"ignored"})", "re:\\{\"t\":\"SystemInfo\",\"c\":\"log_path: .*\"\\}"},
    {R"({"t":"ClickTime","c":5})", R"({"t":"ClickTime","c":0})"},
    {R"({"t":"MouseMoveTime","c":9})", R"({"t":"MouseMoveTime","c":0})"},
    {R"({"t":"OnlineStatus","c":null})", R"({"t":"OnlineStatus","c":[0,false]})"},
    {R"({"t":"NatType","c":null})", R"({"t":"NatType","c":0})"},
    {R"({"t":"VideoConnCount","c":null})", R"({"t":"VideoConnCount","c":0})"},
    {R"({"t":"VideoConnCount","c":3})", "none"},
    {R"({"t":"ControlPermissionsRemoteModify","c":null})", R"({"t":"ControlPermissionsRemoteModify","c":null})"},
    {R"({"t":"ControlPermissionsRemoteModify","c":true})", R"({"t":"ControlPermissionsRemoteModify","c":null})"},
    {R"({"t":"SwitchSidesRequest","c":"123456789"})", "re:\\{\"t\":\"SwitchSidesRequest\",\"c\":\"" + kUuid + "\"\\}"},

    // Config items: reads
    // Generated from the first link-layer address; empty where there is none (a network
    // namespace of our own has only loopback).
    {R"({"t":"Config","c":["id",null]})", R"(re:\{"t":"Config","c":\["id","[0-9]*"\]\})"},
    {R"({"t":"Config","c":["hide_cm",null]})", R"({"t":"Config","c":["hide_cm","false"]})"},  // custom app name
    {R"({"t":"Config","c":["fingerprint",null]})", R"({"t":"Config","c":["fingerprint",null]})"},
    {R"({"t":"Config","c":["voice-call-input",null]})", R"({"t":"Config","c":["voice-call-input",null]})"},
    {R"({"t":"Config","c":["trusted-devices",null]})", R"(re:\{"t":"Config","c":\["trusted-devices",".*"\]\})"},
    {R"({"t":"Config","c":["rendezvous_servers",null]})", R"({"t":"Config","c":["rendezvous_servers","127.0.0.1"]})"},
    {R"({"t":"Config","c":["rendezvous_server",null]})",
     R"({"t":"Config","c":["rendezvous_server","127.0.0.1:21116,127.0.0.1"]})"},
    {R"({"t":"Config","c":["temporary-password",null]})", R"(re:\{"t":"Config","c":\["temporary-password",".*"\]\})"},
    {R"({"t":"Config","c":["lang",null]})", R"({"t":"Config","c":["lang",null]})"},
    // Config items: writes, then read back
    {R"({"t":"Config","c":["salt","abc123"]})", "none", "INFO salt updated"},
    {R"({"t":"Config","c":["salt",null]})", R"({"t":"Config","c":["salt","abc123"]})"},
    {R"({"t":"Config","c":["unlock-pin","4711"]})", "none", "INFO unlock-pin updated"},
    {R"({"t":"Config","c":["unlock-pin",null]})", R"({"t":"Config","c":["unlock-pin","4711"]})"},
    {R"({"t":"Config","c":["permanent-password","Secret99"]})", "none", "INFO permanent-password updated"},
    {R"({"t":"Config","c":["permanent-password",null]})", R"({"t":"Config","c":["permanent-password","Secret99"]})"},
    {R"({"t":"Config","c":["temporary-password","whatever"]})", "none", "INFO temporary-password updated"},
    {R"({"t":"Config","c":["temporary-password",null]})", R"(re:\{"t":"Config","c":\["temporary-password","(?!whatever")[^"]+"\]\})"},
    {R"({"t":"Config","c":["voice-call-input","Mic 2"]})", "none", "INFO restart the audio service, freezing now..."},
    {R"({"t":"Config","c":["voice-call-input",null]})", R"({"t":"Config","c":["voice-call-input","Mic 2"]})", "INFO voice-call-input updated"},
    {R"({"t":"Config","c":["custom-rendezvous-server","x"]})", "none"},
    {R"({"t":"Config","c":["id","987654321"]})", "none", "INFO id updated"},
    {R"({"t":"Config","c":["id",null]})", R"({"t":"Config","c":["id","987654321"]})"},

    // Options
    {R"({"t":"Options","c":{"a":"b"}})", R"({"t":"Options","c":null})"},
    {R"({"t":"Options","c":null})", R"({"t":"Options","c":{"a":"b"}})"},
    {R"({"t":"Options","c":{"a":"b","audio-input":"Mic 3"}})", R"({"t":"Options","c":null})",
     "INFO restart the audio service, freezing now..."},
    {R"({"t":"Options","c":{"a":"b","audio-input":"Mic 3","disable-udp":"Y"}})", R"({"t":"Options","c":null})",
     "INFO server restart"},

    // Keys and whole records
    {R"({"t":"ConfirmedKey","c":null})", R"({"t":"ConfirmedKey","c":null})"},
    {R"({"t":"ConfirmedKey","c":[[1,2],[3]]})", "none"},
    {R"({"t":"SyncConfig","c":null})", R"(re:\{"t":"SyncConfig","c":\[\{"id":"987654321",.*\},\{.*"options":\{.*\}\}\]\})"},

    // Proxy: the change restarts the rendezvous connection; back to direct restarts the probes
    {R"({"t":"Socks","c":null})", R"({"t":"Socks","c":null})"},
    {R"({"t":"SocksWs","c":null})", R"({"t":"SocksWs","c":[null,""]})"},
    {R"({"t":"Socks","c":)" + kProxy + "}", "none", "INFO socks updated"},
    {R"({"t":"Socks","c":null})", R"({"t":"Socks","c":)" + kProxy + "}"},
    {R"({"t":"SocksWs","c":null})", R"({"t":"SocksWs","c":[)" + kProxy + R"(,""]})"},
    // Behind a proxy the NAT-type test stores SYMMETRIC without connecting.
    {R"({"t":"NatType","c":null})", R"({"t":"NatType","c":2})", "", true},
    {R"({"t":"SocksWs","c":[null,"Y"]})", "none"},
    {R"({"t":"Socks","c":{"proxy":"","username":"u","password":"p"}})", "none", "INFO socks updated"},
    {R"({"t":"Socks","c":null})", R"({"t":"Socks","c":null})"},

    // Hardware codecs
    {R"({"t":"HwCodecConfig","c":null})", R"({"t":"HwCodecConfig","c":null})"},
    {R"({"t":"HwCodecConfig","c":")" + kHwCodec + "\"}", "none", "INFO set hwcodec config"},
    {R"({"t":"HwCodecConfig","c":null})", R"({"t":"HwCodecConfig","c":")" + kHwCodec + "\"}"},
    {R"({"t":"HwCodecConfig","c":"{\"signature\":1,\"signature\":2}"})", "none"},
    {R"({"t":"HwCodecConfig","c":null})",
     R"({"t":"HwCodecConfig","c":"{\"signature\":0,\"ram_encode\":[],\"ram_decode\":[]}"})"},
    // The check does not run once a configuration is set.
    {R"({"t":"CheckHwcodec"})", "none"},

    // Local options through the screencast-token request
    {R"({"t":"WaylandScreencastRestoreToken","c":["enable-udp-punch","get"]})",
     R"({"t":"WaylandScreencastRestoreToken","c":["enable-udp-punch","N"]})"},
    {R"({"t":"WaylandScreencastRestoreToken","c":["enable-ipv6-punch","get"]})",
     R"({"t":"WaylandScreencastRestoreToken","c":["enable-ipv6-punch","N"]})"},
    {R"({"t":"WaylandScreencastRestoreToken","c":["some-token","get"]})",
     R"({"t":"WaylandScreencastRestoreToken","c":["some-token",""]})"},
    {R"({"t":"WaylandScreencastRestoreToken","c":["some-token","clear"]})",
     R"({"t":"WaylandScreencastRestoreToken","c":["some-token",""]})"},
    {R"({"t":"WaylandScreencastRestoreToken","c":["some-token","set"]})", "none"},

    // Trusted devices and requests without effect
    {R"({"t":"RemoveTrustedDevices","c":[[1,2,3]]})", "none"},
    {R"({"t":"ClearTrustedDevices"})", "none"},
    {R"({"t":"InstallOption","c":["k","v"]})", "none"},
    {R"({"t":"InstallOption","c":null})", "none"},
    {R"({"t":"TestRendezvousServer"})", "none"},
    {R"({"t":"Test"})", "none"},
    {R"({"t":"Empty"})", "none"},
    {R"({"t":"Disconnected"})", "none"},
    {R"({"t":"SystemInfo","c":5})", "none"},  // undecodable: skipped, the connection stays
    {R"({"t":"NoSuchVariant","c":null})", "none"},
    {"not json at all", "none"},

    // Switching to websocket transport restarts the probes: SYMMETRIC again, at once.
    {R"({"t":"Options","c":{"a":"b","allow-websocket":"Y"}})", R"({"t":"Options","c":null})", "INFO server restart"},
    {R"({"t":"NatType","c":null})", R"({"t":"NatType","c":2})", "INFO Testing nat ...", false},
};

// How long an answer, a log line or the end may take: a wait ends when they come, and builds
// and other suites beside the test slow the service down by seconds at times.
constexpr auto kAnswer = 30s;

TEST(RequestTable, EveryRowAgainstTheBuiltService) {
  Service service;
  ASSERT_TRUE(service.start());
  // Nothing else may come between a row's reply (or silence) and this one's answer.
  const std::string marker = R"({"t":"MouseMoveTime","c":0})";
  const std::string marker_reply = R"({"t":"MouseMoveTime","c":0})";
  for (const auto& raw : kTable) {
    const std::string request = expand(raw.request, service);
    const std::string expected = expand(raw.reply, service);
    SCOPED_TRACE(request);
    auto deadline = Clock::now() + (raw.eventually ? kAnswer : 0s);
    for (;;) {
      ASSERT_TRUE(service.send(request));
      ASSERT_TRUE(service.send(marker));
      auto first = service.receive(kAnswer);
      ASSERT_TRUE(first) << "no answer at all";
      if (expected == "none") {
        EXPECT_EQ(*first, marker_reply) << "a reply was sent";
        break;
      }
      auto second = service.receive(kAnswer);
      ASSERT_TRUE(second);
      EXPECT_EQ(*second, marker_reply);
      if (matches(expected, *first)) break;
      if (Clock::now() >= deadline) {
        ADD_FAILURE() << "reply " << *first << "\nexpected " << expected;
        break;
      }
      std::this_thread::sleep_for(100ms);
    }
    if (!raw.log.empty()) {
      auto space = raw.log.find(' ');
      EXPECT_TRUE(service.logged(raw.log.substr(0, space), raw.log.substr(space + 1), kAnswer)) << raw.log;
    }
  }
  // Rows that only log: a name the write table lacks logs nothing.
  std::string all = service.logs();
  EXPECT_EQ(all.find("custom-rendezvous-server updated"), std::string::npos);
  EXPECT_EQ(all.find("lang updated"), std::string::npos);

  // And the last row: Close ends the process with status 255 and sends nothing.
  ASSERT_TRUE(service.send(R"({"t":"Close"})"));
  EXPECT_FALSE(service.receive(200ms));
  EXPECT_EQ(service.exit_status(kAnswer), 255);
  EXPECT_TRUE(service.logged("INFO", "Receive close message", kAnswer));
  if (::testing::Test::HasFailure() || std::getenv("KT_SHOW_LOG")) std::cerr << service.logs();
}

TEST(RequestTable, CheckHwcodecRunsOurOwnExecutableOnce) {
  Service service;
  ASSERT_TRUE(service.start());
  ASSERT_TRUE(service.send(R"({"t":"CheckHwcodec"})"));
  // The child is a second service: it finds the endpoint taken and ends.
  EXPECT_TRUE(service.logged("INFO", "Check hwcodec config, exit with: exit status: 0", 30s)) << service.logs();
  ASSERT_TRUE(service.send(R"({"t":"CheckHwcodec"})"));
  ASSERT_TRUE(service.send(R"({"t":"ClickTime","c":0})"));
  EXPECT_EQ(service.receive(kAnswer), R"({"t":"ClickTime","c":0})");
  // The reply comes after the second request was handled, and only a check thread starts
  // the child: one thread start now means one child for good.
  auto threads = service.trace_calls("thread_start");
  ASSERT_EQ(threads.size(), 1u) << ::testing::PrintToString(threads);
  EXPECT_EQ(threads[0].value("name", ""), "hwcodec check");
  EXPECT_EQ(threads[0].value("ok", false), true);
  auto spawns = service.trace_calls("process_spawn");
  ASSERT_EQ(spawns.size(), 1u) << ::testing::PrintToString(spawns);
  EXPECT_EQ(spawns[0].value("program", ""), fs::canonical(service.exe()).string());
  EXPECT_EQ(spawns[0]["args"], nlohmann::json::array({"--check-hwcodec-config"}));
  EXPECT_EQ(spawns[0].value("ok", false), true);

  std::string all = service.logs();
  size_t count = 0;
  for (size_t at = 0; (at = all.find("Check hwcodec config, exit with", at)) != std::string::npos; ++at) ++count;
  EXPECT_EQ(count, 1u);
  EXPECT_NE(all.find("Failed to start ipc_service"), std::string::npos) << "the child's own line";
}

}  // namespace
