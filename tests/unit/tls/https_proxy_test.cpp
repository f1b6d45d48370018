#include <gtest/gtest.h>

#include <optional>

#include "qzx_common/config/config.h"
#include "qzx_common/proxy.h"
#include "qzx_common/tls.h"
#include "qzx_common/tls_stream.h"
#include "tls_servers.h"

using namespace tls_test;
using qzx::Bytes;
using qzx::tls::TlsType;

namespace {

// Echoes raw bytes: a frame sent through the tunnel comes back as the same frame.
void echo(tcp::socket& s) {
  char buf[4096];
  boost::system::error_code ec;
  while (true) {
    size_t n = s.read_some(boost::asio::buffer(buf), ec);
    if (ec) return;
    boost::asio::write(s, boost::asio::buffer(buf, n), ec);
    if (ec) return;
  }
}

struct HttpsProxyTest : ::testing::Test {
  testing_support::ScopedHome home;
  testing_support::TempDir dir;
  CertPair cert = make_cert(dir.path(), "proxy");
  CertPair unrelated = make_cert(dir.path(), "unrelated");
  TcpServer target{echo};
  boost::asio::io_context io;

  void SetUp() override { qzx::tls::reset_tls_cache(); }
  void TearDown() override {
    qzx::config::set_option("allow-insecure-tls-fallback", "");
    qzx::tls::reset_tls_cache();
  }
  std::string target_text() const { return "127.0.0.1:" + std::to_string(target.port()); }
  static std::string proxy_url(unsigned short port) { return "https://127.0.0.1:" + std::to_string(port); }

  // A tunnel to the echo target through the proxy, checked with one frame; "" on success.
  std::string tunnel(unsigned short proxy_port, uint64_t ms = 5000) {
    auto proxy = qzx::proxy::proxy_from_url(proxy_url(proxy_port), ms);
    if (!proxy.ok()) return "proxy_from_url: " + proxy.error().message();
    auto fs = run_co(io, qzx::proxy::proxy_connect(*proxy, target_text(), std::nullopt));
    if (!fs.ok()) return fs.error().message;
    Bytes frame{1, 2, 3, 4, 5};
    if (auto r = run_co(io, fs->send(frame)); !r.ok()) return "send: " + r.error().message;
    auto back = run_co(io, fs->next());
    if (!back || !back->ok()) return "no echo";
    return **back == frame ? "" : "wrong echo";
  }
};

// The stacks tried in turn for an HTTPS proxy in front of tinyproxy: which certificate
// the client trusts, the insecure fall-back option and a legacy-only proxy decide the
// outcome, the log and what is remembered for the next connection.
struct FallbackCase {
  const char* name;
  bool trust_proxy;  // else an unrelated certificate is the only one trusted
  bool insecure_option;
  bool legacy_suite;  // TLS 1.2 with a suite only the system stack offers
  std::string error_prefix;  // "" = the tunnel works
  std::vector<std::string> log;
  std::optional<TlsType> cached;
  std::optional<bool> accept_invalid;  // checked when a type is cached
  bool second_no_new_log;  // a second tunnel works without another fall-back
};

TEST_F(HttpsProxyTest, FallbacksByCertificateOptionAndSuite) {
  const std::vector<FallbackCase> cases = {
      {"self-signed, option on: any certificate, remembered", false, true, false, "",
       {"Falling back to builtin-tls (accept invalid cert) for HTTPS proxy server."},
       TlsType::BuiltinTls, true, true},
      {"self-signed, option off: the system stack, then failure", false, false, false,
       "The native tls error: ", {"Falling back to native-tls for HTTPS proxy server."},
       std::nullopt, std::nullopt, false},
      {"trusted: the first attempt works", true, true, false, "", {}, TlsType::BuiltinTls, false,
       false},
      {"legacy suite: the system stack, and it stays there", true, false, true, "",
       {"Falling back to native-tls for HTTPS proxy server."}, TlsType::NativeTls, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qzx::tls::reset_tls_cache();
    ScopedTrust trust(c.trust_proxy ? cert.cert : unrelated.cert);
    qzx::config::set_option("allow-insecure-tls-fallback", c.insecure_option ? "Y" : "");
    Tinyproxy tiny;
    ASSERT_NE(tiny.port(), 0) << "tinyproxy did not start";
    Stunnel tls(dir.path(), cert, tiny.port(), c.legacy_suite ? "ECDHE-RSA-AES128-SHA" : "",
                c.legacy_suite);
    LogCapture log;
    std::string err = tunnel(tls.port());
    if (c.error_prefix.empty()) {
      EXPECT_EQ(err, "");
    } else {
      EXPECT_TRUE(err.starts_with(c.error_prefix)) << err;
    }
    EXPECT_EQ(log.lines("qzx_common::proxy"), c.log);
    EXPECT_EQ(qzx::tls::get_cached_tls_type(proxy_url(tls.port())), c.cached);
    if (c.cached) {
      EXPECT_EQ(qzx::tls::get_cached_tls_accept_invalid_cert(proxy_url(tls.port())), c.accept_invalid);
    }
    if (c.second_no_new_log) {
      // Straight through the remembered way the second time.
      EXPECT_EQ(tunnel(tls.port()), "");
      EXPECT_EQ(log.lines("qzx_common::proxy").size(), c.log.size());
    }
  }
}

TEST_F(HttpsProxyTest, RefusedConnectLeavesTheCachesAlone) {
  ScopedTrust trust(cert.cert);
  testing_support::TinyproxyOptions only_443;
  only_443.connect_ports = {443};  // CONNECT to the echo port is refused with 403
  Tinyproxy tiny(only_443);
  ASSERT_NE(tiny.port(), 0) << "tinyproxy did not start";
  Stunnel tls(dir.path(), cert, tiny.port());
  LogCapture log;
  EXPECT_EQ(tunnel(tls.port()), "The HTTP code is not equal 200: 403");
  EXPECT_EQ(qzx::tls::get_cached_tls_type(proxy_url(tls.port())), std::nullopt);

  // connect_tls itself: handshake fine, CONNECT refused, nothing stored.
  auto proxy = qzx::proxy::proxy_from_url(proxy_url(tls.port()), 5000);
  ASSERT_TRUE(proxy.ok());
  auto t = qzx::proxy::parse_target(target_text());
  ASSERT_TRUE(t.ok());
  auto r = run_co(io, qzx::tls::connect_tls(*proxy, proxy_url(tls.port()), *t, false));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "The HTTP code is not equal 200: 403");
  EXPECT_EQ(qzx::tls::get_cached_tls_type(proxy_url(tls.port())), std::nullopt);

  // A remembered built-in stack that fails is not retried another way.
  qzx::tls::upsert_tls_cache(proxy_url(tls.port()), TlsType::BuiltinTls, false);
  EXPECT_EQ(tunnel(tls.port()), "The HTTP code is not equal 200: 403");
  auto lines = log.lines("qzx_common::proxy");
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "Failed to connect to HTTPS proxy server with native-tls: HttpCode200(403).");
}

TEST_F(HttpsProxyTest, HandshakeTimeOutIsNotFollowedByAFallback) {
  qzx::config::set_option("allow-insecure-tls-fallback", "Y");
  TcpServer silent([](tcp::socket& s) {
    char c;
    boost::system::error_code ec;
    while (!ec) s.read_some(boost::asio::buffer(&c, 1), ec);
  });
  LogCapture log;
  EXPECT_EQ(tunnel(silent.port(), 300), "deadline has elapsed");
  EXPECT_EQ(silent.accepted(), 1);
  EXPECT_TRUE(log.lines("qzx_common::proxy").empty());
  EXPECT_EQ(qzx::tls::get_cached_tls_type(proxy_url(silent.port())), std::nullopt);
}

TEST_F(HttpsProxyTest, CachedPlainIsRefused) {
  // Only reachable through a cache entry written for an https URL with Plain.
  qzx::tls::upsert_tls_cache("https://127.0.0.1:" + std::to_string(target.port()), TlsType::Plain, false);
  EXPECT_EQ(tunnel(target.port()), "Unreachable, TlsType::Plain in HTTPS proxy");
}

}  // namespace
