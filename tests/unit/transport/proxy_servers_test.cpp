// Tunnels through real proxies from Debian and through fake ones that misbehave, all on
// loopback.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "net_support.h"
#include "qzx_common/config/config.h"
#include "qzx_common/socket_client.h"

namespace {

using namespace net_test;
using namespace std::chrono_literals;
using qzx::Bytes;
namespace asio = boost::asio;

Bytes b(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Connects with connect_tcp and, when it works, sends one frame through and reads the echo.
asio::awaitable<std::string> tunnel_echo(std::string target, uint64_t ms = 3000) {
  auto s = co_await qzx::connect_tcp(target, std::nullopt, ms);
  if (!s.ok()) co_return "error: " + s.error().message;
  auto* fs = s->tcp();
  if (fs->local_addr().port() == 0) co_return "local port 0";
  auto w = co_await fs->send(b("ping through"));
  if (!w.ok()) co_return "send: " + w.error().message;
  auto f = co_await fs->next(qzx::deadline_after(3000));
  if (!f) co_return "ended";
  if (!f->ok()) co_return "read: " + f->error().message;
  co_return std::string((*f)->begin(), (*f)->end());
}

class ProxyTunnel : public ::testing::Test {
 protected:
  void use_proxy(const std::string& url, const std::string& user = "",
                 const std::string& password = "") {
    qzx::config::set_socks(qzx::config::Socks5Server{url, user, password});
  }
  testing_support::ScopedHome home_;
  ScriptedServer echo_{echo_script};
};

TEST_F(ProxyTunnel, DanteWithoutAuthentication) {
  Dante dante;
  ASSERT_NE(dante.port(), 0) << "danted did not start";
  for (const auto& url : {"127.0.0.1:" + std::to_string(dante.port()),
                          "socks5://127.0.0.1:" + std::to_string(dante.port())}) {
    SCOPED_TRACE(url);
    use_proxy(url);
    EXPECT_EQ(run(tunnel_echo(echo_.address())), "ping through");
  }
  // A host name travels to the proxy as a name.
  use_proxy("socks5://127.0.0.1:" + std::to_string(dante.port()));
  EXPECT_EQ(run(tunnel_echo("localhost:" + std::to_string(echo_.port()))), "ping through");
  EXPECT_GE(echo_.accepted_soon(3), 3);
}

TEST_F(ProxyTunnel, MicrosocksWithUserAndPassword) {
  Microsocks socks("alice", "s3cret");
  ASSERT_NE(socks.port(), 0) << "microsocks did not start";
  std::string url = "socks5://127.0.0.1:" + std::to_string(socks.port());
  struct Case {
    std::string url, user, password, expect;
  };
  const std::vector<Case> cases = {
      {url, "alice", "s3cret", "ping through"},
      {"socks5://alice:s3cret@127.0.0.1:" + std::to_string(socks.port()), "", "", "ping through"},
      {url, "alice", "wrong", "error: Password auth failure"},
      // The record's credentials replace those of the URL.
      {"socks5://alice:wrong@127.0.0.1:" + std::to_string(socks.port()), "alice", "s3cret",
       "ping through"},
      // A user name without a password gives no credentials at all.
      {url, "alice", "", "error: No acceptable auth methods"},
      {url, "", "", "error: No acceptable auth methods"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url + " " + c.user + "/" + c.password);
    use_proxy(c.url, c.user, c.password);
    EXPECT_EQ(run(tunnel_echo(echo_.address())), c.expect);
  }
}

TEST_F(ProxyTunnel, MicrosocksWithoutAuthenticationOverIpv6Target) {
  Microsocks socks;
  ASSERT_NE(socks.port(), 0);
  ScriptedServer echo6(echo_script, true);
  use_proxy("127.0.0.1:" + std::to_string(socks.port()));
  EXPECT_EQ(run(tunnel_echo(echo6.address())), "ping through");
}

TEST_F(ProxyTunnel, TinyproxyWithBasicAuthentication) {
  testing_support::TinyproxyOptions auth;
  auth.user = "bob";
  auth.password = "pa55";
  Tinyproxy tiny(auth);
  ASSERT_NE(tiny.port(), 0) << "tinyproxy did not start";
  std::string url = "http://127.0.0.1:" + std::to_string(tiny.port());
  struct Case {
    std::string url, user, password, expect;
  };
  const std::vector<Case> cases = {
      {url, "bob", "pa55", "ping through"},
      {"http://bob:pa55@127.0.0.1:" + std::to_string(tiny.port()), "", "", "ping through"},
      // tinyproxy answers a wrong password with 401, a missing one with 407.
      {url, "bob", "nope", "error: The HTTP code is not equal 200: 401"},
      {url, "", "", "error: The HTTP code is not equal 200: 407"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url + " " + c.user + "/" + c.password);
    use_proxy(c.url, c.user, c.password);
    EXPECT_EQ(run(tunnel_echo(echo_.address())), c.expect);
  }
}

TEST_F(ProxyTunnel, ProxyThatIsNotThere) {
  ClosedPort closed_port;
  unsigned short closed = closed_port.port();
  use_proxy("http://127.0.0.1:" + std::to_string(closed));
  EXPECT_EQ(run(tunnel_echo(echo_.address())), "error: IO Error: Connection refused");
  use_proxy("ftp://127.0.0.1");
  EXPECT_EQ(run(tunnel_echo(echo_.address())), "error: The url is error: ftp");
}

// ------------------------------------------------------------------ fake HTTP proxies

struct FakeCase {
  const char* name;
  std::function<void(int fd)> script;
  std::string expect;
};

std::string lines(size_t count, size_t each) {
  std::string out = "HTTP/1.1 200 OK\r\n";
  for (size_t i = 0; out.size() + each <= count * each; ++i) {
    std::string name = "X-Pad" + std::to_string(i) + ": ";
    out += name + std::string(each - name.size() - 2, 'a') + "\r\n";
  }
  return out;
}

TEST_F(ProxyTunnel, MisbehavingHttpProxies) {
  // Keeps the connection until the client drops it, however long it takes to get there.
  auto hold = [](int fd) {
    char buf[4096];
    while (::recv(fd, buf, sizeof buf, 0) > 0) {
    }
  };
  auto after_request = [](std::function<void(int)> then) {
    return [then](int fd) {
      read_until(fd, "\r\n\r\n");
      then(fd);
    };
  };
  std::string header_fields_16 = "HTTP/1.1 200 Connection established\r\n";
  for (int i = 0; i < 16; ++i) header_fields_16 += "H" + std::to_string(i) + ": v\r\n";
  std::string header_fields_17 = header_fields_16 + "H16: v\r\n";
  // 17-byte status line, then 100-byte lines: the head passes 4096 with the 41st line.
  std::string long_head = lines(60, 100);
  const std::vector<FakeCase> cases = {
      {"status 200 then echo",
       after_request([](int fd) {
         send_all(fd, "HTTP/1.1 200 Connection established\r\n\r\n");
         echo_script(fd);
       }),
       "ping through"},
      {"bytes right after the head come first through the tunnel",
       after_request([hold](int fd) {
         std::string head = "HTTP/1.0 200 OK\r\nProxy-Agent: fake\r\n\r\n";
         Bytes early = frame(b("early bird"));
         head.append(early.begin(), early.end());
         send_all(fd, head);
         hold(fd);
       }),
       "early bird"},
      {"status line then close", after_request([](int fd) { send_all(fd, "HTTP/1.1 200 OK\r\n"); }),
       "error: The end of file is reached"},
      {"close before any answer", after_request([](int) {}), "error: The end of file is reached"},
      {"head too long",
       after_request([long_head, hold](int fd) {
         send_all(fd, long_head);
         hold(fd);
       }),
       "error: The maximum response header length is exceeded: 4117"},
      {"one endless line",
       after_request([hold](int fd) {
         send_all(fd, "HTTP/1.1 200 OK\r\nX: " + std::string(20000, 'z'));
         hold(fd);
       }),
       "error: The maximum response header length is exceeded: *"},
      {"407", after_request([](int fd) { send_all(fd, "HTTP/1.1 407 Proxy Authentication Required\r\n\r\n"); }),
       "error: The HTTP code is not equal 200: 407"},
      // Only 200 opens the tunnel, not any other success code.
      {"204", after_request([](int fd) { send_all(fd, "HTTP/1.1 204 No Content\r\n\r\n"); }),
       "error: The HTTP code is not equal 200: 204"},
      {"201", after_request([](int fd) { send_all(fd, "HTTP/1.1 201 Created\r\n\r\n"); }),
       "error: The HTTP code is not equal 200: 201"},
      {"16 header fields are fine",
       after_request([header_fields_16](int fd) {
         send_all(fd, header_fields_16 + "\r\n");
         echo_script(fd);
       }),
       "ping through"},
      {"17 header fields", after_request([header_fields_17](int fd) { send_all(fd, header_fields_17 + "\r\n"); }),
       "error: HTTP parse error: too many headers"},
      {"not HTTP", after_request([](int fd) { send_all(fd, "SSH-2.0-OpenSSH\r\n\r\n"); }),
       "error: HTTP parse error: invalid HTTP version"},
      {"empty head", after_request([](int fd) { send_all(fd, "\r\n\r\n"); }),
       "error: No HTTP code was found in the response"},
      {"head not UTF-8", after_request([](int fd) { send_all(fd, "HTTP/1.1 200 \xff\r\n\r\n"); }),
       "error: IO Error: stream did not contain valid UTF-8"},
      {"silent proxy",
       after_request(hold),
       "error: deadline has elapsed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer fake(c.script);
    use_proxy("http://127.0.0.1:" + std::to_string(fake.port()));
    // Only the silent proxy needs the deadline; the others get room for a loaded machine.
    const bool silent = std::string_view(c.name) == "silent proxy";
    std::string got = run(tunnel_echo(echo_.address(), silent ? 300 : 5000));
    if (c.expect.back() == '*') {
      // How much of an endless line has arrived depends on the reads; it is refused all the
      // same once it has grown past the limit and the line buffer.
      std::string prefix = c.expect.substr(0, c.expect.size() - 1);
      ASSERT_EQ(got.substr(0, prefix.size()), prefix);
      EXPECT_GT(std::stoul(got.substr(prefix.size())), 4096u + 8192u);
    } else {
      EXPECT_EQ(got, c.expect);
    }
  }
}

TEST_F(ProxyTunnel, ConnectRequestOnTheWire) {
  std::string seen;
  {
    ScriptedServer fake([&](int fd) { seen = read_until(fd, "\r\n\r\n"); });
    use_proxy("http://127.0.0.1:" + std::to_string(fake.port()), "user", "pass");
    run(tunnel_echo("[::1]:21116", 500));
  }
  EXPECT_EQ(seen,
            "CONNECT [::1]:21116 HTTP/1.1\r\nHost: [::1]:21116\r\n"
            "Proxy-Authorization: Basic dXNlcjpwYXNz\r\n\r\n");
}

TEST_F(ProxyTunnel, BadTargetFailsBeforeConnecting) {
  ScriptedServer fake([](int) {});
  use_proxy("http://127.0.0.1:" + std::to_string(fake.port()));
  EXPECT_EQ(run(tunnel_echo("1.2.3.4")),
            "error: Target parse error: Target address is invalid: invalid address format");
  // A connection of our own now: the server takes connections in order, so once it has
  // ours, one made by the tunnel would have come first.
  {
    int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(fake.port());
    ASSERT_EQ(::connect(probe, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(fake.accepted_soon(1), 1);
    ::close(probe);
  }
}

TEST_F(ProxyTunnel, MisbehavingSocksProxies) {
  const std::vector<FakeCase> cases = {
      {"refuses every method",
       [](int fd) {
         char hello[3];
         read_exact(fd, hello, 3);
         send_all(fd, std::string("\x05\xff", 2));
       },
       "error: No acceptable auth methods"},
      {"connection refused by the proxy",
       [](int fd) {
         char buf[64];
         read_exact(fd, buf, 3);
         send_all(fd, std::string("\x05\x00", 2));
         read_exact(fd, buf, 10);
         send_all(fd, std::string("\x05\x05\x00\x01\x00\x00\x00\x00\x00\x00", 10));
       },
       "error: Connection refused"},
      {"not SOCKS", [](int fd) { send_all(fd, "HTTP/1.1 400 Bad\r\n\r\n"); },
       "error: Invalid response version"},
      {"closes mid-reply",
       [](int fd) {
         char buf[3];
         read_exact(fd, buf, 3);
         send_all(fd, std::string("\x05", 1));
       },
       "error: Unexpected end of stream"},
      {"silent", [](int) { std::this_thread::sleep_for(700ms); }, "error: deadline has elapsed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer fake(c.script);
    use_proxy("socks5://127.0.0.1:" + std::to_string(fake.port()));
    EXPECT_EQ(run(tunnel_echo(echo_.address(), 300)), c.expect);
  }
}

// ------------------------------------------------------------------ direct connections

TEST_F(ProxyTunnel, DirectConnectRules) {
  qzx::config::set_socks(std::nullopt);
  EXPECT_EQ(run(tunnel_echo(echo_.address())), "ping through");
  EXPECT_EQ(run(tunnel_echo("localhost:" + std::to_string(echo_.port()))), "ping through");
  ClosedPort closed_port;
  unsigned short closed = closed_port.port();
  EXPECT_EQ(run(tunnel_echo("127.0.0.1:" + std::to_string(closed))),
            "error: Failed to connect to 127.0.0.1:" + std::to_string(closed));
  EXPECT_EQ(run(tunnel_echo("localhost:" + std::to_string(closed))),
            "error: Failed to connect to localhost:" + std::to_string(closed));
  // No port: the lookup's own error, not "Failed to connect to".
  EXPECT_EQ(run(tunnel_echo("localhost")), "error: invalid socket address");
  EXPECT_EQ(run(tunnel_echo("localhost:http")), "error: invalid port value");
}

}  // namespace
