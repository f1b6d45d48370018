// The control socket and standin-ctl against a core in this process, and the call trace.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "standin_support.h"

using namespace standin_test;

namespace {

// Drives one core from two sides: directly through the wire_ calls in this process, and through
// its control socket, either by running the command-line tool or by writing raw lines. main fills
// in this path and the environment before any test runs, and the tests then share the path. What
// one side scripts is checked from the other.
std::string g_socket;

// Runs standin-ctl with the given words; its output and exit code.
std::pair<int, std::string> ctl(const std::string& words) {
  // The words go through the shell, so a caller quotes JSON for it: '"scripted"' reaches the tool
  // as "scripted" with its double quotes. Standard error is merged in, so error text lands in the
  // output too.
  const std::string cmd = std::string(KESTRUNE_STANDIN_CTL) + " --socket '" + g_socket + "' " + words + " 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // pclose gives a wait status, not the exit code: an exit with 1 comes back as 256, from which
  // WEXITSTATUS takes the 1.
  const int rc = ::pclose(p);
  return {WEXITSTATUS(rc), out};
}

TEST_F(CoreTest, CommandLineToolDrivesTheCore) {
  sync(wire_main_get_option_sync(u8("k")));
  auto [rc, out] = ctl("journal");
  EXPECT_EQ(rc, 0) << out;
  EXPECT_EQ(Json::parse(out), Json::parse(R"([{"call":"main_get_option_sync","args":["k"]}])"));

  std::tie(rc, out) = ctl(R"(answer main_get_option_sync '"scripted"')");
  EXPECT_EQ(rc, 0) << out;
  EXPECT_EQ(sync(wire_main_get_option_sync(u8("k")))[0], "scripted");

  const kr_port_t sub = next_port();
  wire_start_global_event_stream(sub, u8("remote"));
  // A full round trip through the core separates starting the stream from emitting to it.
  async_value([](kr_port_t p) { wire_main_get_api_server(p); });
  std::tie(rc, out) = ctl(R"(emit-global remote '{"name":"theme","dark":"dark"}')");
  EXPECT_EQ(out, "ok 1\n");
  // The event arrives as text, not as a parsed object, so its key order and spacing must match
  // what was emitted.
  EXPECT_EQ(box().wait(sub)[0], Json::array({0, R"({"name":"theme","dark":"dark"})"}));

  std::tie(rc, out) = ctl("no-such-command");
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(out.rfind("error", 0), 0u) << out;
  std::tie(rc, out) = ctl("answer main_get_option_sync {broken");
  EXPECT_EQ(rc, 1) << out;

  std::tie(rc, out) = ctl("reset");
  EXPECT_EQ(out, "ok\n");
  EXPECT_EQ(sync(wire_main_get_option_sync(u8("k")))[0], "");
}

TEST_F(CoreTest, SocketTakesSeveralLinesOnOneConnection) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, g_socket.c_str());
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Three commands go out in one write, the middle one ending in \r\n, so the core has to split
  // the lines itself and accept both endings.
  const std::string lines = "once main_get_api_server \"a\"\nstats\r\nhelp\n";
  ASSERT_EQ(::write(fd, lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
  std::string got;
  char buf[4096];
  // A read may return part of a reply or several at once, so newlines are counted, one per reply,
  // until the third or the end of the connection.
  while (std::count(got.begin(), got.end(), '\n') < 3) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  std::istringstream in(got);
  std::string l1, l2, l3;
  std::getline(in, l1);
  std::getline(in, l2);
  std::getline(in, l3);
  EXPECT_EQ(l1, "ok");
  EXPECT_EQ(Json::parse(l2)["lists_live"], 0);
  EXPECT_EQ(l3.rfind("commands:", 0), 0u);
  EXPECT_EQ(async_value([](kr_port_t p) { wire_main_get_api_server(p); }), "a");
  // The socket is for this user only.
  EXPECT_EQ(std::filesystem::status(g_socket).permissions() &
                (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
            std::filesystem::perms::none);
}

TEST_F(CoreTest, TracePrintsEveryCall) {
  const std::string log = g_socket + ".trace";
  // Flushed before the switch so that earlier buffered text stays out of the log, and again before
  // descriptor 2 is restored so that the trace doesn't miss it.
  std::fflush(stderr);
  const int saved = ::dup(2);
  const int fd = ::open(log.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
  ::dup2(fd, 2);
  sync(wire_main_get_peer_option_sync(u8("123"), u8("alias")));
  // The port given first is not part of the expected trace line, which starts at the second
  // argument.
  wire_session_switch_display(next_port(), true, uuid("00000000-0000-4000-8000-000000000001"), i32s({0, 1}));
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(fd);
  ::close(saved);
  std::ifstream in(log);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(ss.str(),
            "[core] main_get_peer_option_sync(\"123\", \"alias\")\n"
            "[core] session_switch_display(true, \"00000000-0000-4000-8000-000000000001\", [0,1])\n");
  std::filesystem::remove(log);
}

}  // namespace

int main(int argc, char** argv) {
  // Before the core's first call: it reads these when it starts.
  g_socket = (std::filesystem::temp_directory_path() / ("standin-ctl-" + std::to_string(::getpid()) + ".sock")).string();
  ::setenv("KR_STANDIN_CONTROL", g_socket.c_str(), 1);
  ::setenv("KR_STANDIN_TRACE", "1", 1);
  ::testing::InitGoogleTest(&argc, argv);
  store_post_message_fn(&PostBox::post);
  const int rc = RUN_ALL_TESTS();
  std::filesystem::remove(g_socket);
  return rc;
}
