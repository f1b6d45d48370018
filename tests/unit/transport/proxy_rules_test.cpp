#include <gtest/gtest.h>

#include "qzx_common/proxy.h"
#include "qzx_common/url.h"

namespace {

using namespace qzx::proxy;
using Kind = ProxyEndpoint::Kind;

struct UrlCase {
  std::string text;
  bool ok;
  Kind kind = Kind::Http;
  std::string host_or_addr;  // endpoint host text (Http/Https) or socket address (Socks5)
  std::string host_and_port;
  std::optional<ProxyAuth> auth = {};
  std::string error = {};
};

TEST(ProxyFromUrl, Table) {
  const std::vector<UrlCase> cases = {
      {"http://proxy.lan", true, Kind::Http, "proxy.lan", "proxy.lan:80"},
      {"http://proxy.lan:80", true, Kind::Http, "proxy.lan", "proxy.lan:80"},
      {"http://proxy.lan:3128", true, Kind::Http, "proxy.lan:3128", "proxy.lan:3128"},
      {"https://PROXY.Example.COM", true, Kind::Https, "proxy.example.com", "proxy.example.com:443"},
      {"https://proxy.lan:443", true, Kind::Https, "proxy.lan", "proxy.lan:443"},
      {"https://proxy.lan:80", true, Kind::Https, "proxy.lan:80", "proxy.lan:80"},
      {"HTTP://Bücher.example:8080", true, Kind::Http, "xn--bcher-kva.example:8080",
       "xn--bcher-kva.example:8080"},
      {"http://0x7f.1:8080", true, Kind::Http, "127.0.0.1:8080", "127.0.0.1:8080"},
      {"http://[2001:DB8:0:0::1]:3128", true, Kind::Http, "[2001:db8::1]:3128",
       "[2001:db8::1]:3128"},
      {"http://[2001:db8::1]", true, Kind::Http, "[2001:db8::1]", "[2001:db8::1]"},
      {"10.0.0.2:1080", true, Kind::Socks5, "10.0.0.2:1080", "10.0.0.2:1080"},
      {"socks5://10.0.0.2", true, Kind::Socks5, "10.0.0.2:1080", "10.0.0.2:1080"},
      {"[::1]:1081", true, Kind::Socks5, "[::1]:1081", "[::1]:1081"},
      {"socks5://[::1]", true, Kind::Socks5, "[::1]:1080", "[::1]:1080"},
      {"socks5://localhost:1085", true, Kind::Socks5, "", ""},  // resolved; checked below
      {"http://u:p%40ss@proxy.lan:3128", true, Kind::Http, "proxy.lan:3128", "proxy.lan:3128",
       ProxyAuth{"u", "p%40ss"}},
      {"http://user@proxy.lan", true, Kind::Http, "proxy.lan", "proxy.lan:80"},
      {"socks5://a%20b:c@127.0.0.1:9", true, Kind::Socks5, "127.0.0.1:9", "127.0.0.1:9",
       ProxyAuth{"a%20b", "c"}},
      {"ftp://proxy.lan", false, Kind::Http, "", "", {}, "The url is error: ftp"},
      {"proxy.lan:1080", false, Kind::Http, "", "", {}, "The url is error: proxy.lan:1080"},
      // A text that does not parse is read again as "socks5://" + text.
      {"10.0.0.2:99999", false, Kind::Http, "", "", {}, "The url parse error: invalid port number"},
      {"[::1:1080", false, Kind::Http, "", "", {}, "The url parse error: invalid IPv6 address"},
      {":1080", false, Kind::Http, "", "", {}, "The url parse error: empty host"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = proxy_from_url(c.text, 5000);
    if (!c.ok) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->ms_timeout, 5000u);
    EXPECT_EQ(r->endpoint.kind, c.kind);
    if (c.kind == Kind::Socks5) {
      if (!c.host_or_addr.empty())
        EXPECT_EQ(qzx::endpoint_text(r->endpoint.address), c.host_or_addr);
      else
        EXPECT_TRUE(r->endpoint.address.address().is_loopback());
    } else {
      EXPECT_EQ(r->endpoint.host, c.host_or_addr);
    }
    if (!c.host_and_port.empty()) {
      EXPECT_EQ(*proxy_host_and_port(r->endpoint), c.host_and_port);
    }
    EXPECT_EQ(r->endpoint.auth, c.auth);
  }
}

TEST(ProxyFromUrl, RecordCredentialsReplaceUrlOnes) {
  auto r = proxy_from_url("http://a:b@proxy.lan", 1);
  ASSERT_TRUE(r.ok());
  proxy_with_auth(*r, "rec", "pw");
  EXPECT_EQ(r->endpoint.auth, (ProxyAuth{"rec", "pw"}));
}

TEST(ProxyTexts, HostRules) {
  ProxyEndpoint http{Kind::Http, "proxy.lan:3128", {}, {}};
  EXPECT_EQ(*proxy_host(http), "proxy.lan");
  ProxyEndpoint v6{Kind::Https, "[2001:db8::1]:3128", {}, {}};
  // Bracket-aware: the IPv6 host is whole, not "[2001".
  EXPECT_EQ(*proxy_host(v6), "2001:db8::1");
  EXPECT_EQ(*proxy_host_and_port(v6), "[2001:db8::1]:3128");
  ProxyEndpoint socks{Kind::Socks5, "",
                      qzx::tcp::endpoint(boost::asio::ip::make_address("::1"), 1080), {}};
  EXPECT_EQ(*proxy_host(socks), "::1");
  EXPECT_EQ(*proxy_host_and_port(socks), "[::1]:1080");

  EXPECT_EQ(host_with_default_port("h", 80), "h:80");
  EXPECT_EQ(host_with_default_port("h:1", 80), "h:1");
  EXPECT_EQ(host_with_default_port("[2001:db8::1]", 80), "[2001:db8::1]");

  EXPECT_EQ(url_domain("wss://user:pw@host.example:8443/ws/id?x=1"), "host.example:8443");
  EXPECT_EQ(url_domain("host:443"), "host:443");
  EXPECT_EQ(url_domain("https://a@b@c.example?q"), "c.example");
}

TEST(ProxyTexts, ConnectRequestBytes) {
  ProxyEndpoint plain{Kind::Http, "proxy.lan", {}, {}};
  EXPECT_EQ(build_connect_request(plain, "192.0.2.7", 21116),
            "CONNECT 192.0.2.7:21116 HTTP/1.1\r\nHost: 192.0.2.7:21116\r\n\r\n");
  ProxyEndpoint authed{Kind::Http, "proxy.lan", {}, ProxyAuth{"user", "pass"}};
  EXPECT_EQ(build_connect_request(authed, "rs.example", 21116),
            "CONNECT rs.example:21116 HTTP/1.1\r\nHost: rs.example:21116\r\n"
            "Proxy-Authorization: Basic dXNlcjpwYXNz\r\n\r\n");
  EXPECT_EQ(build_connect_request(plain, "2001:db8::1", 21116),
            "CONNECT [2001:db8::1]:21116 HTTP/1.1\r\nHost: [2001:db8::1]:21116\r\n\r\n");
  // Target from a socket address: host text without brackets, then bracketed in the request.
  auto t = parse_target("[2001:db8::1]:21116");
  ASSERT_TRUE(t.ok());
  auto [h, p] = target_host_and_port(*t);
  EXPECT_EQ(h, "2001:db8::1");
  EXPECT_EQ(p, 21116);
}

TEST(ProxyTexts, TargetParsing) {
  struct Case {
    std::string text;
    std::string error;  // empty: parses
    std::string host;
    uint16_t port;
  };
  const std::vector<Case> cases = {
      {"1.2.3.4:5", "", "1.2.3.4", 5},
      {"[::1]:7", "", "::1", 7},
      {"rs.example:21116", "", "rs.example", 21116},
      {"1.2.3.4", "Target parse error: Target address is invalid: invalid address format", "", 0},
      {"rs.example:x", "Target parse error: Target address is invalid: invalid address format", "", 0},
      {"rs.example:70000", "Target parse error: Target address is invalid: invalid address format", "", 0},
      {std::string(256, 'a') + ":1", "Target parse error: Target address is invalid: overlong domain", "", 0},
      {std::string(255, 'a') + ":1", "", std::string(255, 'a'), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    auto r = parse_target(c.text);
    if (!c.error.empty()) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(r.ok());
    auto [h, p] = target_host_and_port(*r);
    EXPECT_EQ(h, c.host);
    EXPECT_EQ(p, c.port);
  }
}

TEST(ProxyError, EveryMessageText) {
  using K = ProxyError::Kind;
  struct Case {
    ProxyError e;
    std::string message;
    std::string debug;
  };
  const std::vector<Case> cases = {
      {ProxyError::io(qzx::IoError::other("Connection refused")), "IO Error: Connection refused",
       "IoError(\"Connection refused\")"},
      {ProxyError::with_text(K::TargetParseError, "Target address is invalid: overlong domain"),
       "Target parse error: Target address is invalid: overlong domain",
       "TargetParseError(\"Target address is invalid: overlong domain\")"},
      {ProxyError::with_text(K::HttpParseError, "too many headers"),
       "HTTP parse error: too many headers", "HttpParseError(\"too many headers\")"},
      {ProxyError::with_number(K::MaximumResponseHeaderLengthExceeded, 4100),
       "The maximum response header length is exceeded: 4100",
       "MaximumResponseHeaderLengthExceeded(4100)"},
      {ProxyError::plain(K::EndOfFile), "The end of file is reached", "EndOfFile"},
      {ProxyError::with_text(K::UrlBadScheme, "ftp"), "The url is error: ftp",
       "UrlBadScheme(\"ftp\")"},
      {ProxyError::with_text(K::UrlParseScheme, "relative URL without a base"),
       "The url parse error: relative URL without a base",
       "UrlParseScheme(\"relative URL without a base\")"},
      {ProxyError::plain(K::NoHttpCode), "No HTTP code was found in the response", "NoHttpCode"},
      {ProxyError::with_number(K::HttpCode200, 407), "The HTTP code is not equal 200: 407",
       "HttpCode200(407)"},
      {ProxyError::with_text(K::AddressResolutionFailed, "invalid dns name"),
       "The proxy address resolution failed: invalid dns name",
       "AddressResolutionFailed(\"invalid dns name\")"},
      {ProxyError::with_text(K::NativeTlsError, "handshake failure"),
       "The native tls error: handshake failure", "NativeTlsError(\"handshake failure\")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.e.message(), c.message);
    EXPECT_EQ(c.e.debug(), c.debug);
    EXPECT_EQ(c.e.to_io_error().message, c.message);
  }
  // A time-out stays the runtime's time-out error.
  EXPECT_EQ(ProxyError::io(qzx::IoError::timed_out()).to_io_error().message,
            "deadline has elapsed");
}

TEST(ProxyResolve, HostPortRules) {
  // A port that is not a number falls back to the default; brackets keep IPv6 whole.
  auto a = resolve_host_port("127.0.0.1:abc", 80);
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(qzx::endpoint_text(*a), "127.0.0.1:80");
  auto b = resolve_host_port("127.0.0.1:+3128", 80);
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(b->port(), 3128);
  auto c = resolve_host_port("[::1]:3128", 443);
  ASSERT_TRUE(c.ok()) << c.error().message();
  EXPECT_EQ(qzx::endpoint_text(*c), "[::1]:3128");
  auto d = resolve_host_port("localhost", 443);
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d->port(), 443);
}

TEST(UrlParse, SchemesWithoutHostAndSerialisation) {
  auto r = qzx::url::parse("proxy.lan:1080");
  ASSERT_TRUE(r.url);
  EXPECT_EQ(r.url->scheme, "proxy.lan");
  EXPECT_FALSE(r.url->has_host());
  EXPECT_EQ(r.url->serialization, "proxy.lan:1080");
  auto s = qzx::url::parse("  http:\\\\Example.com:81/x?y#z\n");
  ASSERT_TRUE(s.url);
  EXPECT_EQ(s.url->host, "example.com");
  EXPECT_EQ(s.url->port, 81);
  EXPECT_EQ(qzx::url::parse("3proxy://h").error.text, "relative URL without a base");
  EXPECT_EQ(qzx::url::parse("socks5://h st").error.text, "invalid domain character");
}

}  // namespace
