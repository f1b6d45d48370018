// The built service seen from outside: its endpoint, log lines, replies and restarts.
#include <fstream>
#include <regex>

#include "service_fixture.h"

using namespace bb;

namespace {
// lstat looks at the path itself, so a symbolic link reports its own mode and not its target's.
// The mask 07777 keeps the sticky and set-id bits beside the nine permission bits: a sticky
// directory open to all gives "1777", a file with rw-r--r-- gives "644". When the path can't be
// examined the result is the word "missing", which then shows up in the failed comparison.
std::string mode_of(const fs::path& p) {
  struct stat st{};
  if (::lstat(p.c_str(), &st) != 0) return "missing";
  char out[8];
  std::snprintf(out, sizeof out, "%o", st.st_mode & 07777);
  return out;
}
// A symbolic link to a socket gives false, because lstat does not follow it. A path that does not
// exist gives false too.
bool is_unix_socket(const fs::path& p) {
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}
}  // namespace

TEST_F(ServiceFixture, PublishesSocketPidFileAndStartLines) {
  pid_t pid = start();
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(is_unix_socket(socket_path));
  EXPECT_EQ(mode_of(socket_path), "777");
  EXPECT_EQ(mode_of(endpoint_dir), "1777") << "open to every user, but sticky";
  EXPECT_EQ(testing_support::read_file(pid_path), std::to_string(pid)) << "digits only, no line break";
  EXPECT_EQ(mode_of(pid_path), "644");
  EXPECT_TRUE(wait_log("INFO [src/main/service_main.cpp:"));
  // The log line is required just when the test runs as root; under another user the second
  // operand lets the check pass.
  EXPECT_TRUE(wait_log("] Username: root\n") || ::geteuid() != 0) << logs();
  EXPECT_TRUE(wait_log("] Started ipc_service server at path: " + socket_path.string() + "\n")) << logs();
}

// The pattern has to cover the whole reply, since it is used with regex_match, so literal braces
// and brackets are escaped and extra text before or after the JSON fails the row.
struct Row {
  std::string request;
  std::string reply;  // a regular expression; "none" when nothing may come back
};

TEST_F(ServiceFixture, RequestTable) {
  ASSERT_GT(start(), 0);
  // Order matters here: the row that sets "kt-a" must stay before the bare Options request, which
  // expects to read "kt-a":"b" back. That bare request also shows that a missing "c" is taken like
  // a null one.
  const std::vector<Row> rows = {
      {R"({"t":"ClickTime","c":5})", R"re(\{"t":"ClickTime","c":0\})re"},
      {R"({"t":"MouseMoveTime","c":5})", R"re(\{"t":"MouseMoveTime","c":0\})re"},
      {R"({"t":"OnlineStatus","c":null})", R"re(\{"t":"OnlineStatus","c":\[0,false\]\})re"},
      {R"({"t":"NatType","c":null})", R"re(\{"t":"NatType","c":0\})re"},
      {R"({"c":null,"t":"NatType"})", R"re(\{"t":"NatType","c":0\})re"},
      {R"(["NatType",null])", R"re(\{"t":"NatType","c":0\})re"},
      {R"({"t":"Options","c":null})", R"re(\{"t":"Options","c":\{.*\}\})re"},
      {R"({"t":"Options","c":{"kt-a":"b"}})", R"re(\{"t":"Options","c":null\})re"},
      {R"({"t":"Options"})", R"re(\{"t":"Options","c":\{.*"kt-a":"b".*\}\})re"},
      // No link address inside the test's network namespace: the id may stay empty there.
      {R"({"t":"Config","c":["id",null]})", R"re(\{"t":"Config","c":\["id","[0-9]*"\]\})re"},
      {R"({"t":"Config","c":["lang",null]})", R"re(\{"t":"Config","c":\["lang",null\]\})re"},
      {R"({"t":"Config","c":["lang","fr"]})", "none"},
      {R"({"t":"Config","c":["temporary-password","x"]})", "none"},
      {R"({"t":"Config","c":["hide_cm",null]})", R"re(\{"t":"Config","c":\["hide_cm","(true|false)"\]\})re"},
      {R"({"t":"Config","c":["fingerprint",null]})", R"re(\{"t":"Config","c":\["fingerprint",null\]\})re"},
      {R"({"t":"ConfirmedKey","c":null})", R"re(\{"t":"ConfirmedKey","c":null\})re"},
      {R"({"t":"Socks","c":null})", R"re(\{"t":"Socks","c":null\})re"},
      {R"({"t":"SocksWs","c":null})", R"re(\{"t":"SocksWs","c":\[null,""\]\})re"},
      {R"({"t":"VideoConnCount","c":null})", R"re(\{"t":"VideoConnCount","c":0\})re"},
      {R"({"t":"VideoConnCount","c":3})", "none"},
      {R"({"t":"ControlPermissionsRemoteModify","c":null})", R"re(\{"t":"ControlPermissionsRemoteModify","c":null\})re"},
      {R"({"t":"WaylandScreencastRestoreToken","c":["enable-udp-punch","get"]})",
       R"re(\{"t":"WaylandScreencastRestoreToken","c":\["enable-udp-punch","N"\]\})re"},
      {R"({"t":"WaylandScreencastRestoreToken","c":["k","clear"]})",
       R"re(\{"t":"WaylandScreencastRestoreToken","c":\["k",""\]\})re"},
      {R"({"t":"SwitchSidesRequest","c":"123456789"})",
       R"re(\{"t":"SwitchSidesRequest","c":"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"\})re"},
      {R"({"t":"SystemInfo"})", "\\{\"t\":\"SystemInfo\",\"c\":\"log_path: " + (home / "Library/Logs" / app).string() +
                                    ", config: .*/" + app + "\\.toml, username: .+\"\\}"},
      {R"({"t":"InstallOption","c":null})", "none"},
      {R"({"t":"Test"})", "none"},
      {R"({"t":"Login","c":{"id":1,"is_file_transfer":false,"is_view_camera":false,"is_terminal":false,"peer_id":"1","name":"n","avatar":"","authorized":true,"port_forward":"","keyboard":true,"clipboard":true,"audio":true,"file":true,"file_transfer_enabled":true,"restart":true,"recording":false,"block_input":false,"from_switch":false}})", "none"},
      {R"({"t":"ChatMessage"})", "none"},  // undecodable: content is required
  };
  // One connection carries the whole table, so these rows also check that a request without a
  // reply leaves the connection usable for the next one.
  Client c(socket_path);
  ASSERT_TRUE(c.ok());
  for (const auto& row : rows) {
    // A row that expects silence has to sit out its full wait, so it gets 300 ms; the others get
    // up to 3000 ms, which costs nothing when the reply comes early.
    const std::string got = c.ask(row.request, row.reply == "none" ? 300 : 3000);
    if (row.reply == "none") EXPECT_EQ(got, "none") << row.request;
    else EXPECT_TRUE(std::regex_match(got, std::regex(row.reply))) << row.request << "\n -> " << got;
  }
  EXPECT_TRUE(wait_log("] temporary-password updated\n"));
  // A write to "lang" is neither answered nor logged. The check comes after the wait for the
  // temporary-password line on purpose: that request was sent later on the same connection, so by
  // then the "lang" request has had its turn.
  EXPECT_EQ(count_log("] lang updated"), 0u);
  // The id stays the same once made.
  EXPECT_EQ(c.ask(R"({"t":"Config","c":["id",null]})"), c.ask(R"({"t":"Config","c":["id",null]})"));
}

TEST_F(ServiceFixture, UndecodableFramesAreSkipped) {
  ASSERT_GT(start(), 0);
  Client c(socket_path);
  ASSERT_TRUE(c.ok());
  // Six bad frames go out in one write: bytes that are not UTF-8, an object without a tag, an
  // empty frame, an array without its content, a repeated key, and text after a complete object.
  // The server has to split them by frame and drop each one without losing its place in the
  // stream.
  ASSERT_TRUE(c.send_raw(frame("\xff\xfe\xfd") + frame("{}") + frame("") + frame("[\"Close\"]") +
                         frame(R"({"t":"Close","t":"Close"})") + frame(R"({"t":"NatType","c":null} x)")));
  EXPECT_EQ(c.ask(R"({"t":"NatType","c":null})"), R"({"t":"NatType","c":0})");
  EXPECT_EQ(c.receive(300), std::nullopt) << "only the valid request was answered";

  // A client that closes inside a frame ends only its own connection.
  {
    Client half(socket_path);
    std::string f = frame(R"({"t":"NatType","c":null})");
    // The JSON text alone is 24 bytes, so five bytes can't complete the frame. Leaving the block
    // then closes the connection in the middle of it.
    ASSERT_TRUE(half.send_raw(f.substr(0, 5)));
  }
  EXPECT_TRUE(wait_log("] ipc '_service' connection closed: bytes remaining on stream\n")) << logs();
  {
    // This client sends nothing and closes between frames, which is logged with a different reason
    // than the cut frame above.
    Client quiet(socket_path);
  }
  EXPECT_TRUE(wait_log("] ipc '_service' connection closed: reset by the peer\n")) << logs();
  EXPECT_EQ(c.ask(R"({"t":"VideoConnCount","c":null})"), R"({"t":"VideoConnCount","c":0})");
}

TEST_F(ServiceFixture, ManyClientsAtOnce) {
  ASSERT_GT(start(), 0);
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 32; ++i) clients.push_back(std::make_unique<Client>(socket_path));
  // All 32 requests are sent before the first reply is read, so the connections are really open
  // side by side and not served one after another by the test.
  for (auto& c : clients) ASSERT_TRUE(c->send(R"({"t":"NatType","c":null})"));
  for (auto& c : clients) EXPECT_EQ(c->receive(3000).value_or("none"), R"({"t":"NatType","c":0})");
  // A big frame in small pieces does not hold up the others.
  Client slow(socket_path);
  std::string big = frame("{\"t\":\"ChatMessage\",\"c\":{\"text\":\"" + std::string(100000, 'x') + "\"}}");
  ASSERT_TRUE(slow.send_raw(big.substr(0, 1000)));
  // At this point the slow client has sent 1000 of more than 100000 bytes, and its frame is still
  // open while another client expects its answer.
  EXPECT_EQ(clients[0]->ask(R"({"t":"NatType","c":null})"), R"({"t":"NatType","c":0})");
  ASSERT_TRUE(slow.send_raw(big.substr(1000)));
  // The chat message itself brings no reply, so the first thing to come back is the answer to this
  // request. It shows that the large frame was consumed to its exact end.
  EXPECT_EQ(slow.ask(R"({"t":"NatType","c":null})"), R"({"t":"NatType","c":0})");
}

TEST_F(ServiceFixture, SettingsPersistAcrossRestart) {
  pid_t first = start();
  ASSERT_GT(first, 0);
  std::string id, salt;
  {
    Client c(socket_path);
    id = c.ask(R"({"t":"Config","c":["id",null]})");
    EXPECT_EQ(c.ask(R"({"t":"Config","c":["permanent-password","Kt-pass-1"]})", 300), "none");
    EXPECT_EQ(c.ask(R"({"t":"Config","c":["salt","s4ltyy"]})", 300), "none");
  }
  // The two writes are not answered, so their log lines are the sign that they were handled.
  // Killing the process before that could lose them and make the checks after the restart fail by
  // chance.
  EXPECT_TRUE(wait_log("] permanent-password updated\n"));
  EXPECT_TRUE(wait_log("] salt updated\n"));
  kill_hard(first);
  pid_t second = start();
  ASSERT_GT(second, 0);
  Client c(socket_path);
  EXPECT_EQ(c.ask(R"({"t":"Config","c":["id",null]})"), id);
  EXPECT_EQ(c.ask(R"({"t":"Config","c":["permanent-password",null]})"),
            R"({"t":"Config","c":["permanent-password","Kt-pass-1"]})");
  EXPECT_EQ(c.ask(R"({"t":"Config","c":["salt",null]})"), R"({"t":"Config","c":["salt","s4ltyy"]})");
  // is_empty throws when the directory does not exist, so this fails in that case as well.
  EXPECT_FALSE(fs::is_empty(home / "Library/Preferences"));
}

TEST_F(ServiceFixture, SecondStartLeavesTheFirstAlone) {
  pid_t first = start();
  ASSERT_GT(first, 0);
  // The second process is expected to end by itself, so it is launched with spawn and awaited for
  // up to 10 seconds. Its exit status is 0 although it could not start serving; the failure shows
  // in the log alone.
  pid_t second = spawn();
  EXPECT_EQ(wait_exit(second, 10000), 0);
  EXPECT_TRUE(wait_log("] Failed to start ipc_service server at path " + socket_path.string() + ": ")) << logs();
  EXPECT_TRUE(wait_log("] Failed to start ipc_service: "));
  EXPECT_EQ(testing_support::read_file(pid_path), std::to_string(first));
  Client c(socket_path);
  EXPECT_EQ(c.ask(R"({"t":"NatType","c":null})"), R"({"t":"NatType","c":0})");
}

TEST_F(ServiceFixture, StalePidFileIsTakenOver) {
  pid_t first = start();
  ASSERT_GT(first, 0);
  kill_hard(first);
  // A dead id with a line break (counts as 0), a live process of another name (this test),
  // a dead process id and text: each time the leftover socket is removed and taken over.
  const std::vector<std::string> contents = {"123\n", std::to_string(::getpid()),
                                             std::to_string(first), "+" + std::to_string(first), "x"};
  // Each round needs the leftovers of a killed server, so the loop ends by killing the one it
  // started. Only the pid file is rewritten between rounds; the socket is the one the previous
  // process left.
  for (const auto& content : contents) {
    testing_support::write_file(pid_path, content);
    ASSERT_TRUE(is_unix_socket(socket_path)) << "the killed server left its socket";
    pid_t next = start();
    ASSERT_GT(next, 0) << content;
    // Whatever text was there before, the file is replaced by the bare id of the new process.
    EXPECT_EQ(testing_support::read_file(pid_path), std::to_string(next));
    Client c(socket_path);
    EXPECT_EQ(c.ask(R"({"t":"NatType","c":null})"), R"({"t":"NatType","c":0})") << content;
    kill_hard(next);
  }
}

TEST_F(ServiceFixture, CustomClientSettingsShapeTheService) {
  // The custom settings are written before the start, so they are in place when the service comes
  // up.
  write_custom({{"app-name", app},
                {"default-settings", {{"view-only", "Y"}}},
                {"override-settings", {{"custom-rendezvous-server", "127.0.0.1"}}},
                {"preset-key", "v"}});
  ASSERT_GT(start(), 0);
  Client c(socket_path);
  // The override holds an address without a port. The answer lists it with a port added, then a
  // comma, then the bare address.
  EXPECT_EQ(c.ask(R"({"t":"Config","c":["rendezvous_server",null]})"),
            R"({"t":"Config","c":["rendezvous_server","127.0.0.1:21116,127.0.0.1"]})");
  EXPECT_EQ(c.ask(R"({"t":"Config","c":["hide_cm",null]})"), R"({"t":"Config","c":["hide_cm","false"]})")
      << "a custom application name answers hide_cm";
  auto options = c.ask(R"({"t":"Options","c":null})");
  EXPECT_NE(options.find(R"("custom-rendezvous-server":"127.0.0.1")"), std::string::npos) << options;
}
