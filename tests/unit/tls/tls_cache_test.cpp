/*
 * Tests the per-domain memory of which TLS stack worked and whether invalid certificates were
 * accepted, then the client configurations of both stacks. The cache tests store under one URL and
 * look up under another to show which parts form the key. The handshake tests build a
 * configuration while ScopedTrust points at a chosen certificate, then connect to a loopback
 * TlsServer. The caches, the option and the trust setting outlive a single call, so fixtures and
 * scoped objects put them back.
 */
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/write.hpp>

#include "qzx_common/config/config.h"
#include "qzx_common/tls.h"
#include "qzx_common/verifier.h"
#include "tls_servers.h"

using namespace qzx::tls;
using namespace tls_test;

namespace {

// Cache entries and the fall-back option would carry over into the next test, so the caches are
// cleared on both sides and the option afterwards.
struct CacheTest : ::testing::Test {
  testing_support::ScopedHome home;
  void SetUp() override { reset_tls_cache(); }
  void TearDown() override {
    qzx::config::set_option("allow-insecure-tls-fallback", "");
    reset_tls_cache();
  }
};

TEST_F(CacheTest, DomainKeys) {
  struct Case {
    const char* url;
    const char* key;
  } cases[] = {
      {"wss://user:pa@ss@example.com:8443/ws/id?x=1", "example.com:8443"},
      {"wss://example.com:8443", "example.com:8443"},
      {"wss://example.com", "example.com"},
      {"https://proxy.lan:443?q", "proxy.lan:443"},
      {"host:443", "host:443"},
      {"host:443/path", "host:443"},
      {"a://b://c", "b:"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(domain_key(c.url), c.key) << c.url;
}

TEST_F(CacheTest, PlainUrlsNeverTouchTheCaches) {
  qzx::config::set_option("allow-insecure-tls-fallback", "Y");
  for (const char* url : {"ws://example.com:21118", "http://example.com:3128"}) {
    // Stores values that differ from the expected answers, so a lookup that did use the cache
    // would show up below.
    upsert_tls_cache(url, TlsType::BuiltinTls, true);
    EXPECT_EQ(get_cached_tls_type(url), TlsType::Plain) << url;
    EXPECT_EQ(get_cached_tls_accept_invalid_cert(url), false) << url;
  }
  // Same domains under TLS schemes were never stored.
  EXPECT_EQ(get_cached_tls_type("wss://example.com:21118"), std::nullopt);
  EXPECT_EQ(get_cached_tls_type("https://example.com:3128"), std::nullopt);
  // The prefixes are case-sensitive: "WS://" is looked up and stored.
  upsert_tls_cache("WS://example.com", TlsType::NativeTls, false);
  // Found through the shared key "example.com", although scheme and path differ from the stored
  // URL.
  EXPECT_EQ(get_cached_tls_type("wss://example.com/x"), TlsType::NativeTls);
}

TEST_F(CacheTest, AcceptInvalidNeedsExactlyYAndIsReadEveryCall) {
  // The entry holds true throughout. The answers below change with the option alone, without
  // another upsert.
  upsert_tls_cache("wss://h.example:8443/ws", TlsType::NativeTls, true);
  for (const char* value : {"", "N", "y", "yes", "Y "}) {
    qzx::config::set_option("allow-insecure-tls-fallback", value);
    EXPECT_EQ(get_cached_tls_accept_invalid_cert("wss://h.example:8443"), false) << value;
  }
  qzx::config::set_option("allow-insecure-tls-fallback", "Y");
  EXPECT_EQ(get_cached_tls_accept_invalid_cert("wss://h.example:8443"), true);
  // An unknown domain gives no value, which differs from false: false means that an entry exists
  // but invalid certificates are not accepted.
  EXPECT_EQ(get_cached_tls_accept_invalid_cert("wss://other.example"), std::nullopt);
  EXPECT_EQ(get_cached_tls_accept_invalid_cert("wss://h.example"), std::nullopt)
      << "the port is part of the key";
}

TEST_F(CacheTest, UpsertOverwritesAndResetClearsBoth) {
  qzx::config::set_option("allow-insecure-tls-fallback", "Y");
  const std::string url = "wss://u:p@rs.example:21118/ws/id?a";
  EXPECT_EQ(get_cached_tls_type(url), std::nullopt);
  upsert_tls_cache(url, TlsType::NativeTls, true);
  EXPECT_EQ(get_cached_tls_type("wss://rs.example:21118"), TlsType::NativeTls);
  EXPECT_EQ(get_cached_tls_accept_invalid_cert("wss://rs.example:21118"), true);
  // https and wss URLs with the same host and port share one entry, so this replaces both values
  // stored above.
  upsert_tls_cache("https://rs.example:21118", TlsType::BuiltinTls, false);
  EXPECT_EQ(get_cached_tls_type(url), TlsType::BuiltinTls);
  // The option is still "Y", so the false comes from the entry itself.
  EXPECT_EQ(get_cached_tls_accept_invalid_cert(url), false);
  reset_tls_cache();
  EXPECT_EQ(get_cached_tls_type(url), std::nullopt);
  EXPECT_EQ(get_cached_tls_accept_invalid_cert(url), std::nullopt);
}

TEST(TlsTypeNames, DebugNamesAndValues) {
  EXPECT_EQ(debug_name(TlsType::Plain), "Plain");
  EXPECT_EQ(debug_name(TlsType::NativeTls), "NativeTls");
  EXPECT_EQ(debug_name(TlsType::BuiltinTls), "BuiltinTls");
  // Fixes the numeric values too, so reordering the enumerators fails here.
  EXPECT_EQ(static_cast<int>(TlsType::Plain), 0);
  EXPECT_EQ(static_cast<int>(TlsType::NativeTls), 1);
  EXPECT_EQ(static_cast<int>(TlsType::BuiltinTls), 2);
}

TEST(NoVerifierTest, NameAndSchemes) {
  qzx::verifier::NoVerifier v;
  EXPECT_EQ(v.debug_name(), "NoVerifier");
  EXPECT_TRUE(v.verify_server_cert());
  EXPECT_TRUE(v.verify_tls12_signature());
  EXPECT_TRUE(v.verify_tls13_signature());
  // Comparing whole vectors checks the order of the schemes as well as their presence.
  std::vector<uint16_t> codes;
  for (auto s : v.supported_verify_schemes()) codes.push_back(s.code);
  EXPECT_EQ(codes, (std::vector<uint16_t>{0x0201, 0x0203, 0x0401, 0x0403, 0x0501, 0x0503, 0x0601,
                                          0x0603, 0x0804, 0x0805, 0x0806, 0x0807, 0x0808}));
}

TEST(ClientConfigTest, BuiltinAnchorsAreCompiledIn) {
  EXPECT_GT(qzx::verifier::builtin_root_count(), 50u);
}

TEST(ClientConfigTest, UnreadableSystemRootsOnlyWarn) {
  testing_support::TempDir dir;
  // The file is never created, so loading the system roots must fail.
  ScopedTrust trust(dir.path() / "missing.pem");
  LogCapture log;
  // Has to run before the checked configuration, because the empty log is what shows that no roots
  // were read.
  auto any = tls_client_config(true);
  ASSERT_TRUE(any.ok()) << any.error;
  EXPECT_FALSE(any.config->verify);
  EXPECT_TRUE(log.lines("qzx_common::verifier").empty()) << "the any-certificate branch reads no roots";
  auto checked = tls_client_config(false);
  ASSERT_TRUE(checked.ok()) << checked.error;
  EXPECT_TRUE(checked.config->verify);
  auto warns = log.lines("qzx_common::verifier");
  // Exactly one warning is required before warns[0] is read.
  ASSERT_EQ(warns.size(), 1u);
  EXPECT_TRUE(warns[0].starts_with("native root CA certificate loading errors: [could not load PEM file "))
      << warns[0];
}

// A client handshake with a configuration against a loopback server; "" on success.
std::string handshake(const ClientConfig& config, unsigned short port, const std::string& name) {
  // The calls below are synchronous, so the io_context never has to run.
  boost::asio::io_context io;
  ssl::stream<tcp::socket> s(io, *config.context);
  std::string err;
  if (!prepare_client_ssl(s.native_handle(), config, name, &err)) return "prepare: " + err;
  boost::system::error_code ec;
  s.lowest_layer().connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port), ec);
  if (ec) return "connect: " + ec.message();
  s.handshake(ssl::stream_base::client, ec);
  if (ec) return "handshake: " + ec.message();
  // Gives the server's drain handler the byte it waits for. Errors here and in the shutdown are
  // ignored, as the handshake has already decided the result.
  boost::asio::write(s, boost::asio::buffer("x", 1), ec);
  s.shutdown(ec);
  return "";
}

struct HandshakeTest : ::testing::Test {
  testing_support::TempDir dir;
  CertPair cert = make_cert(dir.path(), "localhost");
  CertPair other = make_cert(dir.path(), "other");
  // Holds the server side open until the client sends a byte or disconnects. An error also ends
  // the read, so the session thread can be joined.
  static void drain(ssl::stream<tcp::socket>& s) {
    char c;
    boost::system::error_code ec;
    s.read_some(boost::asio::buffer(&c, 1), ec);
  }
};

TEST_F(HandshakeTest, TrustHostNamesAndAnyCertificate) {
  // One server with one certificate serves all rows; what varies is the client's stack, trust and
  // expected name.
  TlsServer server(cert, drain);
  struct Case {
    const char* what;
    bool builtin;
    bool accept_invalid;
    const char* trust;  // "cert", "other"
    const char* name;
    bool ok;
  } cases[] = {
      {"builtin trusted by name", true, false, "cert", "localhost", true},
      {"builtin trusted by IP", true, false, "cert", "127.0.0.1", true},
      {"builtin wrong host name", true, false, "cert", "example.org", false},
      {"builtin wrong IP", true, false, "cert", "127.0.0.2", false},
      {"builtin untrusted", true, false, "other", "localhost", false},
      {"builtin any certificate", true, true, "other", "example.org", true},
      {"native trusted", false, false, "cert", "localhost", true},
      {"native wrong host name", false, false, "cert", "example.org", false},
      {"native untrusted", false, false, "other", "localhost", false},
      {"native any certificate", false, true, "other", "example.org", true},
  };
  for (const auto& c : cases) {
    // Must precede the configuration, which picks up the trusted certificates while it is being
    // built. It is undone at the end of each pass.
    ScopedTrust trust(std::string(c.trust) == "cert" ? cert.cert : other.cert);
    auto cfg = c.builtin ? tls_client_config(c.accept_invalid) : native_tls_config(c.accept_invalid);
    ASSERT_TRUE(cfg.ok()) << c.what << ": " << cfg.error;
    EXPECT_EQ(cfg.config->kind, c.builtin ? TlsType::BuiltinTls : TlsType::NativeTls);
    std::string err = handshake(*cfg.config, server.port(), c.name);
    // Failing rows require an error without fixing its text, which is shown if the outcome is
    // unexpected.
    EXPECT_EQ(err.empty(), c.ok) << c.what << ": " << err;
  }
}

TEST_F(HandshakeTest, LegacySuiteOnlyTheSystemStackAccepts) {
  // Limits the server to TLS 1.2 and a single suite, so a client that does not offer it has
  // nothing to negotiate.
  TlsServer server(cert, drain, {.cipher_list = "ECDHE-RSA-AES128-SHA", .tls12_only = true});
  ScopedTrust trust(cert.cert);
  // Repeating this with any certificate accepted shows that the built-in stack fails over the
  // suite and not over trust.
  for (bool any : {false, true}) {
    auto builtin = tls_client_config(any);
    ASSERT_TRUE(builtin.ok());
    EXPECT_NE(handshake(*builtin.config, server.port(), "localhost"), "") << any;
    auto native = native_tls_config(any);
    ASSERT_TRUE(native.ok());
    EXPECT_EQ(handshake(*native.config, server.port(), "localhost"), "") << any;
  }
}

}  // namespace
