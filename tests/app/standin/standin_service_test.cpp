// Main options and identity through the real service's IPC endpoint, and the fall-back to
// the local store when the endpoint does not answer.
#include <fcntl.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "service_launch.h"
#include "standin_support.h"

using namespace standin_test;
namespace fs = std::filesystem;

namespace {

class ServiceTest : public CoreTest {
 protected:
  void SetUp() override {
    app = "KrStandin" + std::to_string(::getpid());
    dir = fs::temp_directory_path() / ("standin-service-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "install/bin");
    fs::create_directories(dir / "install/Resources");
    fs::create_directories(dir / "home");
    exe = dir / "install/bin/service";
    fs::copy_file(KESTRUNE_SERVICE_BIN, exe);
    testing_support::write_file(dir / "install/Resources/custom_.txt",
                                testing_support::base64(Json{{"app-name", app}}.dump()) + "\n");
    endpoint = fs::path("/tmp") / app / "ipc_service";
    ::setenv("KR_STANDIN_SERVICE", "1", 1);
    ::setenv("KR_STANDIN_APP_NAME", app.c_str(), 1);
    CoreTest::SetUp();
  }

  void TearDown() override {
    stop();
    ::unsetenv("KR_STANDIN_SERVICE");
    ::unsetenv("KR_STANDIN_APP_NAME");
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::remove_all(endpoint.parent_path(), ec);
  }

  void start() {
    pid = testing_support::spawn_isolated(exe, {}, {"HOME=" + (dir / "home").string(), "PATH=/usr/bin:/bin"});
    ASSERT_GT(pid, 0);
    const auto pid_file = endpoint.parent_path() / "ipc_service.pid";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      if (fs::exists(pid_file) && testing_support::read_file(pid_file) == std::to_string(pid)) {
        int fd = testing_support::connect_unix(endpoint);
        if (fd >= 0) {
          ::close(fd);
          return;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    FAIL() << "service did not listen on " << endpoint;
  }

  void stop() {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
  }

  // One request straight to the service, as a check independent of the core.
  Json ask(const Json& msg) {
    int fd = testing_support::connect_unix(endpoint);
    EXPECT_GE(fd, 0);
    if (fd < 0) return nullptr;
    testing_support::send_all(fd, testing_support::frame(msg.dump()));
    auto reply = testing_support::read_frame(fd, 10000);
    ::close(fd);
    return reply ? Json::parse(*reply) : Json(nullptr);
  }

  // A message the service answers with nothing.
  void send(const Json& msg) {
    int fd = testing_support::connect_unix(endpoint);
    ASSERT_GE(fd, 0);
    testing_support::send_all(fd, testing_support::frame(msg.dump()));
    ::close(fd);
  }

  // Inside a namespace without a network card the service has no address to make its ID
  // from: it is given one, as a user changing the ID would. What the service then holds.
  std::string give_id(const std::string& id) {
    send({{"t", "Config"}, {"c", Json::array({"id", id})}});
    std::string held;
    for (int i = 0; i < 200 && held != id; ++i) {
      held = service_config("id");
      if (held != id) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return held;
  }

  std::string service_config(const std::string& name) {
    const Json r = ask({{"t", "Config"}, {"c", Json::array({name, nullptr})}});
    return r["c"][1].is_string() ? r["c"][1].get<std::string>() : "";
  }

  std::string app;
  fs::path dir, exe, endpoint;
  pid_t pid = -1;
};

TEST_F(ServiceTest, IdentityAndOptionsComeFromTheService) {
  start();
  std::string id = give_id("987654321");
  ASSERT_EQ(id, "987654321");
  EXPECT_EQ(async_value([](kr_port_t p) { wire_main_get_my_id(p); }), id);

  // An ID change through the core lands in the service.
  async_value([](kr_port_t p) { wire_main_change_id(p, u8("kestrel_01")); });
  Json status = " ";
  for (int i = 0; i < 200 && status == " "; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    status = async_value([](kr_port_t p) { wire_main_get_async_status(p); });
  }
  EXPECT_EQ(status, "");
  for (int i = 0; i < 200 && id != "kestrel_01"; ++i) {
    id = service_config("id");
    if (id != "kestrel_01") std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(id, "kestrel_01");
  EXPECT_EQ(async_value([](kr_port_t p) { wire_main_get_my_id(p); }), "kestrel_01");

  const std::string pw = service_config("temporary-password");
  EXPECT_EQ(async_value([](kr_port_t p) { wire_main_get_temporary_password(p); }), pw);
  async_value([](kr_port_t p) { wire_main_update_temporary_password(p); });
  // The service renews it on its own time; the core reads back what it has.
  std::string renewed;
  for (int i = 0; i < 100 && (renewed.empty() || renewed == pw); ++i) {
    renewed = service_config("temporary-password");
    if (renewed == pw) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_NE(renewed, pw);
  EXPECT_EQ(async_value([](kr_port_t p) { wire_main_get_temporary_password(p); }), renewed);

  async_value([](kr_port_t p) { wire_main_set_option(p, u8("custom-rendezvous-server"), u8("127.0.0.1")); });
  const Json opts = ask({{"t", "Options"}, {"c", nullptr}});
  EXPECT_EQ(opts["c"]["custom-rendezvous-server"], "127.0.0.1") << opts.dump();
  EXPECT_EQ(sync(wire_main_get_option_sync(u8("custom-rendezvous-server")))[0], "127.0.0.1");
  const Json all = Json::parse(async_value([](kr_port_t p) { wire_main_get_options(p); }).get<std::string>());
  EXPECT_EQ(all["custom-rendezvous-server"], "127.0.0.1");

  // A set of "" removes the key from the service's map too.
  async_value([](kr_port_t p) { wire_main_set_option(p, u8("custom-rendezvous-server"), u8("")); });
  EXPECT_FALSE(ask({{"t", "Options"}, {"c", nullptr}})["c"].contains("custom-rendezvous-server"));
}

// The service that held the identity ends: the device keeps that identity (the local store
// makes no other), the service reads as not running, and once it is back it serves again.
TEST_F(ServiceTest, WhenTheServiceEndsItReadsAsNotRunning) {
  start();
  const std::string id = give_id("987654321");
  ASSERT_EQ(id, "987654321");
  ASSERT_EQ(async_value([](kr_port_t p) { wire_main_get_my_id(p); }), id);
  EXPECT_EQ(sync(wire_main_get_option_sync(u8("stop-service")))[0], "");
  auto status = [this] {
    return Json::parse(async_value([](kr_port_t p) { wire_main_get_connect_status(p); }).get<std::string>())["status_num"];
  };

  std::fflush(stderr);
  stop();
  EXPECT_EQ(async_value([](kr_port_t p) { wire_main_get_my_id(p); }), "987654321");
  EXPECT_EQ(sync(wire_main_get_option_sync(u8("stop-service")))[0], "Y");
  EXPECT_EQ(status(), -1);
  // A change meanwhile is not kept behind the service's back.
  async_value([](kr_port_t p) { wire_main_set_option(p, u8("k"), u8("while-gone")); });
  EXPECT_EQ(sync(wire_main_get_option_sync(u8("k")))[0], "");
  // The QR code of two-factor login names the device's own ID.
  const std::string link = async_value([](kr_port_t p) { wire_main_generate2fa(p); });
  EXPECT_NE(link.find(":987654321?"), std::string::npos) << link;

  start();
  EXPECT_EQ(sync(wire_main_get_option_sync(u8("stop-service")))[0], "");
  EXPECT_EQ(async_value([](kr_port_t p) { wire_main_get_my_id(p); }), service_config("id"));
}

TEST_F(ServiceTest, WithoutAnAnsweringServiceTheLocalStoreServesAndOneLineIsLogged) {
  const std::string log = (dir / "stderr.txt").string();
  std::fflush(stderr);
  const int saved = ::dup(2);
  const int fd = ::open(log.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
  ::dup2(fd, 2);
  async_value([](kr_port_t p) { wire_main_set_option(p, u8("k"), u8("local")); });
  const Json got = sync(wire_main_get_option_sync(u8("k")))[0];
  const std::string id1 = async_value([](kr_port_t p) { wire_main_get_my_id(p); });
  const std::string id2 = async_value([](kr_port_t p) { wire_main_get_my_id(p); });
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(fd);
  ::close(saved);

  EXPECT_EQ(got, "local");
  EXPECT_EQ(id1.size(), 9u);
  EXPECT_EQ(id1, id2);
  std::ifstream in(log);
  std::string line;
  std::vector<std::string> lines;
  while (std::getline(in, line)) lines.push_back(line);
  ASSERT_EQ(lines.size(), 1u) << testing_support::read_file(log);
  EXPECT_EQ(lines[0].rfind("[core] service at " + endpoint.string() + " does not answer (", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("; using the local store"), std::string::npos);
}

}  // namespace
