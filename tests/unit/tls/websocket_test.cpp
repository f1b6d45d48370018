/*
 * Drives the client's websocket functions against real servers on loopback. The fixture builds a
 * server whose handler upgrades an accepted connection and hands it to a script on a server
 * thread, while the test body runs client coroutines one at a time on its own loop. Results are
 * judged from three sides: the value returned, the log records captured meanwhile, and the
 * server's count of accepted connections, which shows how many attempts were made. The TLS cache
 * and the options outlive a single connect, so they are reset between tests and between the cases
 * of the TLS table.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <sys/socket.h>

#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>


#include "qzx_common/config/config.h"
#include "qzx_common/socket_client.h"
#include "qzx_common/stream.h"
#include "qzx_common/tls.h"
#include "qzx_common/websocket.h"
#include "tls_servers.h"

using namespace tls_test;
using qzx::Bytes;
using qzx::tls::TlsType;
namespace wsb = boost::beast::websocket;

namespace {

Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// What the server side does with an accepted websocket.
using Script = std::function<void(wsb::stream<tcp::socket&>&)>;
using TlsScript = std::function<void(wsb::stream<ssl::stream<tcp::socket>&>&)>;

// Takes plain and TLS websockets alike, as the parameter is a template. The error_code forms of
// read and write let a close or a dropped connection end the loop quietly; the throwing forms
// would raise on the server's thread.
void echo_until_close(auto& ws) {
  boost::beast::flat_buffer buf;
  boost::system::error_code ec;
  while (true) {
    // read appends to the buffer, so without this the second echo would carry the first message
    // too.
    buf.clear();
    ws.read(buf, ec);
    if (ec) return;
    // Answers in the kind received, text for text and binary for binary. It matters to a keyed
    // client, which opens binary messages but passes text through.
    ws.binary(!ws.got_text());
    ws.write(buf.data(), ec);
    if (ec) return;
  }
}

// A TLS stack remembered from an earlier test would change how many attempts a connect makes, so
// the cache is emptied on both sides of a test. Client streams run on io and have to be gone
// before the fixture is; locals of a test body are.
struct WsTest : ::testing::Test {
  testing_support::ScopedHome home;
  testing_support::TempDir dir;
  boost::asio::io_context io;
  void SetUp() override { qzx::tls::reset_tls_cache(); }
  void TearDown() override {
    qzx::config::set_option("allow-insecure-tls-fallback", "");
    qzx::tls::reset_tls_cache();
  }

  // The script is copied into the handler because the handler runs on a server thread after this
  // function has returned. The websocket borrows the socket by reference, and the upgrade is
  // complete before the script starts, so a script deals with messages alone.
  std::unique_ptr<TcpServer> plain_server(Script script) {
    return std::make_unique<TcpServer>([script](tcp::socket& s) {
      wsb::stream<tcp::socket&> ws(s);
      ws.accept();
      script(ws);
    });
  }
  // The TLS handshake is over when the handler is called, so accept here answers just the HTTP
  // upgrade inside the encrypted stream. A client that refuses the certificate does not get this
  // far: it shows up in accepted() but not in handshakes().
  std::unique_ptr<TlsServer> tls_server(const CertPair& cert, TlsScript script,
                                        TlsServer::Options opts = {}) {
    return std::make_unique<TlsServer>(
        cert,
        [script](ssl::stream<tcp::socket>& s) {
          wsb::stream<ssl::stream<tcp::socket>&> ws(s);
          ws.accept();
          script(ws);
        },
        opts);
  }
  // The limit also becomes the stream's send timeout: MessagesTextPingsCloseAndSend reads the
  // default 5000 back from send_timeout_ms().
  qzx::IoResult<qzx::WebSocketStream> connect(const std::string& url, uint64_t ms = 5000) {
    return run_co(io, qzx::websocket_stream_connect(url, ms));
  }
  // Has three outcomes: an error, an ok result holding one message, and an ok result holding
  // nothing once the peer has closed. Hence the tests check both ok() and the inner optional
  // before they dereference twice.
  qzx::IoResult<std::optional<Bytes>> next(qzx::WebSocketStream& s) {
    return run_co(io, qzx::websocket_stream_next(s));
  }
  qzx::IoResult<void> send(qzx::WebSocketStream& s, const Bytes& b) {
    return run_co(io, qzx::websocket_stream_send(s, b));
  }
};

TEST_F(WsTest, PlainUrlToClosedPortFailsOnceWithPlain) {
  LogCapture log;
  testing_support::ClosedPort closed;
  std::string url = "ws://127.0.0.1:" + std::to_string(closed.port());
  auto r = connect(url);
  ASSERT_FALSE(r.ok());
  auto lines = log.lines("qzx_common::websocket");
  ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0], "WebSocket connection failed with tls_type Plain: " + url + ", " +
                          r.error().message);
  EXPECT_EQ(qzx::tls::get_cached_tls_type(url), TlsType::Plain);
}

TEST_F(WsTest, UnusableUrlFailsAtOnceWithoutLog) {
  LogCapture log;
  // No host, an empty host before the port, a scheme that is neither ws nor wss, and a port above
  // 65535. These fail while the URL is being read, before there is a connection attempt to log.
  for (const char* url : {"wss://", "wss://:443/x", "http://127.0.0.1:1/", "ws://127.0.0.1:99999"}) {
    auto r = connect(url);
    EXPECT_FALSE(r.ok()) << url;
    if (!r.ok()) {
      EXPECT_TRUE(r.error().message.starts_with("URL error: ")) << r.error().message;
    }
  }
  EXPECT_TRUE(log.all().empty());
}

TEST_F(WsTest, PortAtTheTopOfTheRangeIsUsedAndOnePastItRefused) {
  // A loopback address of this test's own, so that the fixed port meets no other server.
  boost::asio::io_context server_io;
  tcp::acceptor acceptor(server_io);
  tcp::endpoint at(boost::asio::ip::make_address("127.0.65.35"), 65535);
  acceptor.open(at.protocol());
  // The port is fixed, so a connection of an earlier run still in TIME_WAIT could make bind fail
  // without this.
  acceptor.set_option(tcp::acceptor::reuse_address(true));
  acceptor.bind(at);
  // Listening before the client starts lets the kernel queue the connection, even if the server
  // thread has not reached accept yet.
  acceptor.listen();
  std::thread server([&] {
    tcp::socket s(server_io);
    boost::system::error_code ec;
    acceptor.accept(s, ec);
    if (ec) return;
    wsb::stream<tcp::socket&> ws(s);
    ws.accept(ec);
    if (!ec) echo_until_close(ws);
  });
  {
    // The block destroys the client stream before the join: echo_until_close returns when its read
    // fails, so a stream still open would keep join waiting. The checks here are EXPECT, not
    // ASSERT, because returning early would destroy a joinable thread and terminate the process.
    auto s = connect("ws://127.0.65.35:65535/top");
    EXPECT_TRUE(s.ok()) << s.error().message;
    if (s.ok()) {
      EXPECT_EQ(s->peer_address(), at);
    } else {
      ::shutdown(acceptor.native_handle(), SHUT_RDWR);  // wakes the waiting accept
    }
  }
  server.join();

  // Capturing starts after the good connect, so the empty log speaks for the refused URL alone.
  // 65536 needs 17 bits; cut to 16 it would turn into port 0.
  LogCapture log;
  auto past = connect("ws://127.0.65.35:65536/top");
  ASSERT_FALSE(past.ok());
  EXPECT_EQ(past.error().message, "URL error: invalid port number");
  EXPECT_TRUE(log.all().empty());
}

TEST_F(WsTest, MessagesTextPingsCloseAndSend) {
  auto server = plain_server([](auto& ws) {
    ws.binary(true);
    ws.write(boost::asio::buffer(std::string("one")));
    // A control frame between two messages has to be absorbed inside next, so the following call
    // yields "abc".
    ws.ping("p");
    ws.binary(false);
    ws.text(true);
    ws.write(boost::asio::buffer(std::string("abc")));
    ws.binary(true);
    ws.write(boost::asio::buffer(std::string("two")));
    // Echo what the client sends, then close.
    boost::beast::flat_buffer buf;
    // Waits for the client's message, so the close below comes after the echo and not among the
    // messages checked first.
    ws.read(buf);
    ws.binary(true);
    ws.write(buf.data());
    ws.close(wsb::close_code::normal);
  });
  std::string url = "ws://127.0.0.1:" + std::to_string(server->port()) + "/ws/id";
  auto s = connect(url);
  ASSERT_TRUE(s.ok()) << s.error().message;
  EXPECT_EQ(s->peer_address().port(), server->port());
  EXPECT_EQ(s->send_timeout_ms(), 5000u);
  auto f1 = next(*s);
  ASSERT_TRUE(f1.ok() && *f1);
  EXPECT_EQ(**f1, bytes("one"));
  auto f2 = next(*s);
  ASSERT_TRUE(f2.ok() && *f2);
  // Text arrives as its raw bytes, with nothing in the result to say that it was text.
  EXPECT_EQ(**f2, (Bytes{0x61, 0x62, 0x63}));
  auto f3 = next(*s);
  ASSERT_TRUE(f3.ok() && *f3) << "the ping is not delivered";
  EXPECT_EQ(**f3, bytes("two"));
  // 70000 is more than a 16-bit length can hold, so as a single frame it needs the 64-bit length
  // form of the websocket header. The changing byte pattern lets the comparison notice pieces that
  // arrive out of place.
  Bytes big(70000);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
  ASSERT_TRUE(send(*s, big).ok());
  auto f4 = next(*s);
  ASSERT_TRUE(f4.ok() && *f4);
  EXPECT_EQ(**f4, big);
  auto end = next(*s);
  ASSERT_TRUE(end.ok());
  EXPECT_FALSE(*end) << "a close message ends the stream";
  // The end is lasting: asking again gives the same empty result, not an error.
  auto again = next(*s);
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(*again);
}

TEST_F(WsTest, EndWithoutCloseIsAProtocolError) {
  auto server = std::make_unique<TcpServer>([](tcp::socket& s) {
    wsb::stream<tcp::socket&> ws(s);
    ws.accept();
    // Shuts TCP down straight after the upgrade, without a websocket close frame. That makes the
    // difference between the error expected here and the empty ok result of an orderly close.
    s.shutdown(tcp::socket::shutdown_both);
  });
  LogCapture log;
  auto s = connect("ws://127.0.0.1:" + std::to_string(server->port()));
  ASSERT_TRUE(s.ok());
  auto r = next(*s);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().message.starts_with("WebSocket protocol error: ")) << r.error().message;
  EXPECT_EQ(log.lines("qzx_common::websocket").size(), 1u);
}

TEST_F(WsTest, KeyedStreamSealsBinaryButNotTextOrTinyFrames) {
  qzx::StreamEncryption::Key key{};
  key[0] = 9;
  // The client's receive counter is 1 for "secret", does not move for the 1-byte frame or the
  // text, is 2 for the binary frame that fails to open and 3 for the echo. Frames passed through
  // unopened use up no counter value, but a failed opening does.
  auto server = plain_server([key](auto& ws) {
    // The peer shares the key and counters: it seals its frames the same way.
    qzx::StreamEncryption enc(key);
    Bytes sealed = qzx::encrypt_frame(enc, bytes("secret"));
    ws.binary(true);
    ws.write(boost::asio::buffer(sealed));
    ws.write(boost::asio::buffer(std::string("x")));
    ws.binary(false);
    ws.text(true);
    ws.write(boost::asio::buffer(std::string("plain text")));
    ws.binary(true);
    ws.write(boost::asio::buffer(std::string("not sealed at all")));
    echo_until_close(ws);
  });
  auto s = connect("ws://127.0.0.1:" + std::to_string(server->port()));
  ASSERT_TRUE(s.ok());
  // The key is set after the upgrade, which is not sealed, and before the first next, since the
  // sealed frame may already be waiting in the socket.
  s->set_key(key);
  auto f1 = next(*s);
  ASSERT_TRUE(f1.ok() && *f1);
  EXPECT_EQ(**f1, bytes("secret"));
  auto f2 = next(*s);
  ASSERT_TRUE(f2.ok() && *f2);
  EXPECT_EQ(**f2, bytes("x")) << "a 1-byte frame passes unopened";
  auto f3 = next(*s);
  ASSERT_TRUE(f3.ok() && *f3);
  EXPECT_EQ(**f3, bytes("plain text"));
  auto f4 = next(*s);
  ASSERT_FALSE(f4.ok());
  EXPECT_EQ(f4.error().message, "decryption error");
  // The stream goes on after a frame that does not open: the peer echoes our sealed frame.
  ASSERT_TRUE(send(*s, bytes("hello")).ok());
  auto f5 = next(*s);
  ASSERT_FALSE(f5.ok()) << "sealed under our send counter 1, opened with receive counter 3";
  EXPECT_EQ(f5.error().message, "decryption error");
}

TEST_F(WsTest, ServerThatNeverAnswersTimesOutAfterOneAttempt) {
  // Holds the connection open by reading until the client leaves. If the handler returned at once,
  // the client would meet a closed connection instead of its deadline.
  TcpServer silent([](tcp::socket& s) {
    char c;
    boost::system::error_code ec;
    s.read_some(boost::asio::buffer(&c, 1), ec);  // until the client gives up
    while (!ec) s.read_some(boost::asio::buffer(&c, 1), ec);
  });
  LogCapture log;
  // For wss the deadline passes during the TLS handshake and ends the connect: the other stack is
  // not tried and nothing is logged.
  for (const char* scheme : {"ws", "wss"}) {
    auto start = std::chrono::steady_clock::now();
    auto r = connect(std::string(scheme) + "://127.0.0.1:" + std::to_string(silent.port()), 300);
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "deadline has elapsed");
    EXPECT_EQ(r.error().kind, qzx::IoErrorKind::TimedOut);
    // With a limit of 300 ms even four attempts in a row would take about 1.2 s, so this bound
    // catches a hang. The accepted count below is what proves a single attempt per scheme.
    EXPECT_LT(took, std::chrono::seconds(3));
  }
  EXPECT_EQ(silent.accepted(), 2) << "one attempt each";
  EXPECT_TRUE(log.all().empty()) << ::testing::PrintToString(log.all());
}

TEST_F(WsTest, RendezvousStreamOfTheWebsocketKind) {
  auto server = plain_server([](auto& ws) {
    boost::beast::flat_buffer buf;
    ws.read(buf);
    ws.binary(true);
    ws.write(buf.data());
    buf.clear();
    boost::system::error_code ec;
    ws.read(buf, ec);  // silent until the client goes
  });
  auto s = connect("ws://127.0.0.1:" + std::to_string(server->port()));
  ASSERT_TRUE(s.ok());
  // The websocket moves into a frame channel, and from here the same frame calls work as on a TCP
  // stream. The result s is moved from and must not be used again.
  qzx::Stream stream(qzx::websocket_frame_channel(std::move(*s)));
  EXPECT_FALSE(stream.is_tcp());
  ASSERT_TRUE(run_co(io, stream.send_frame(bytes("env"))).ok());
  auto f = run_co(io, stream.next_frame(qzx::deadline_after(2000)));
  ASSERT_TRUE(f && f->ok());
  EXPECT_EQ(**f, bytes("env"));
  auto start = std::chrono::steady_clock::now();
  auto late = run_co(io, stream.next_frame(qzx::deadline_after(200)));
  // A passed deadline comes back as an item holding an error, not as an empty optional.
  ASSERT_TRUE(late && !late->ok());
  EXPECT_EQ(late->error().message, "deadline has elapsed");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST_F(WsTest, ConnectStreamGoesThroughTheWebsocketWhenAllowed) {
  auto server = plain_server([](auto& ws) { echo_until_close(ws); });
  // The rendezvous port is two below the websocket port: "/ws/id" on port + 2.
  std::string rendezvous = "127.0.0.1:" + std::to_string(server->port() - 2);
  qzx::config::set_option("custom-rendezvous-server", rendezvous);
  qzx::config::set_option("allow-websocket", "Y");
  auto st = run_co(io, qzx::connect_stream(rendezvous, 3000));
  ASSERT_TRUE(st.ok()) << st.error().message;
  EXPECT_FALSE(st->is_tcp());
  ASSERT_TRUE(run_co(io, st->send_frame(bytes("frame"))).ok());
  auto f = run_co(io, st->next_frame(qzx::deadline_after(2000)));
  ASSERT_TRUE(f && f->ok());
  EXPECT_EQ(**f, bytes("frame"));
  EXPECT_EQ(server->accepted(), 1);
}

// --- the TLS choice against real servers

struct WssTest : WsTest {
  // The base class is built first, so dir exists by now. These certificates are self-signed:
  // putting one into the trust bundle makes a client trust the server that presents it and not the
  // others.
  CertPair cert = make_cert(dir.path(), "localhost");
  CertPair unrelated = make_cert(dir.path(), "unrelated");
  // Does not carry localhost, so a connect to localhost has to fail on the name even when this
  // certificate is the trusted one.
  CertPair other_name = make_cert(dir.path(), "elsewhere", "DNS:elsewhere.test");
};

// The attempts a wss:// connect makes, in order, by what the client trusts, the insecure
// fall-back option and the server: each failed attempt is logged with the next one, the
// last failure names the stack, and what worked is remembered for the server: the next
// connect makes one attempt with it and logs nothing.
TEST_F(WssTest, RetriesByTrustOptionAndServer) {
  enum class Trust { ServerCert, Unrelated, OtherName };
  enum class Server { SelfSigned, Legacy, Refuser, OtherName };
  // Trust, option, server and URL form are the inputs, the rest is expected. The prefixes are
  // matched line by line, so their number is also the number of records.
  struct Case {
    const char* name;
    Trust trust;
    bool insecure_option;
    Server server;
    const char* url_form;  // printf form for the port
    bool ok;
    std::vector<std::string> prefixes;  // each log line starts with its own; "{url}" is the URL
    bool last_names_the_error;          // the last line ends with the connect's error
    // Counts TCP connections, while the next field counts completed TLS handshakes; they differ by
    // the attempts that broke off during the handshake.
    int accepted;
    int handshakes;  // -1: not counted (the refuser completes none)
    std::optional<TlsType> cached;
    std::optional<bool> accept_invalid;
    bool option_off_afterwards = false;  // the remembered "accept any" then needs the option
  };
  // With the option on, the order is built-in strict, built-in accepting anything, native strict,
  // native accepting anything; with it off, the two accepting steps drop out. An attempt followed
  // by another logs "try ...", and a final failure logs "failed with tls_type". So success at
  // attempt n leaves n - 1 records, and failure after n attempts leaves n.
  const std::vector<Case> cases = {
      {"trusted server: the first attempt verifies", Trust::ServerCert, false, Server::SelfSigned,
       "wss://localhost:%u", true, {}, false, 1, 1, TlsType::BuiltinTls, false},
      {"trusted certificate under a name it does not carry: both stacks refuse", Trust::OtherName,
       false, Server::OtherName, "wss://localhost:%u", false,
       {"WebSocket connection with builtin-tls failed, try native-tls: {url}, ",
        "WebSocket connection failed with tls_type NativeTls: {url}, "},
       true, 2, 0, std::nullopt, std::nullopt},
      {"self-signed, option off: both stacks, then failure", Trust::Unrelated, false, Server::SelfSigned,
       "wss://localhost:%u/ws/id", false,
       {"WebSocket connection with builtin-tls failed, try native-tls: {url}, ",
        "WebSocket connection failed with tls_type NativeTls: {url}, "},
       true, 2, 0, std::nullopt, std::nullopt},
      {"self-signed, option on: the second attempt accepts any certificate", Trust::Unrelated, true,
       Server::SelfSigned, "wss://localhost:%u/ws/id", true,
       {"WebSocket connection with builtin-tls failed, try accept invalid certs: {url}, "}, false, 2, 1,
       TlsType::BuiltinTls, true, true},
      {"every handshake fails, option on: all four attempts", Trust::ServerCert, true, Server::Refuser,
       "wss://127.0.0.1:%u", false,
       {"WebSocket connection with builtin-tls failed, try accept invalid certs: ",
        "WebSocket connection with builtin-tls failed, try native-tls: ",
        "WebSocket connection with native-tls failed, try accept invalid certs: ",
        "WebSocket connection failed with tls_type NativeTls: "},
       false, 4, -1, std::nullopt, std::nullopt},
      {"legacy suite: the system stack", Trust::ServerCert, false, Server::Legacy,
       "wss://localhost:%u/ws/id", true,
       {"WebSocket connection with builtin-tls failed, try native-tls: {url}"}, false, 2, 1,
       TlsType::NativeTls, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A stack remembered from the previous case would shorten the chain of attempts.
    qzx::tls::reset_tls_cache();
    ScopedTrust trust(c.trust == Trust::ServerCert ? cert.cert
                      : c.trust == Trust::OtherName ? other_name.cert
                                                    : unrelated.cert);
    qzx::config::set_option("allow-insecure-tls-fallback", c.insecure_option ? "Y" : "");
    std::unique_ptr<TlsServer> tls;
    std::unique_ptr<TcpServer> refuser;
    unsigned short port = 0;
    if (c.server == Server::Refuser) {
      // Closing right after the accept breaks the handshake whatever the client trusts, which
      // forces the whole chain of four.
      refuser = std::make_unique<TcpServer>([](tcp::socket& s) { s.close(); });
      port = refuser->port();
    } else {
      TlsServer::Options opts;
      // Leaves the server one CBC suite under TLS 1.2. The built-in stack fails on it and the
      // native one connects with the certificate still checked, as the cached false shows.
      if (c.server == Server::Legacy) opts = {.cipher_list = "ECDHE-RSA-AES128-SHA", .tls12_only = true};
      tls = tls_server(c.server == Server::OtherName ? other_name : cert,
                       [](auto& ws) { echo_until_close(ws); }, opts);
      port = tls->port();
    }
    auto accepted = [&] { return refuser ? refuser->accepted() : tls->accepted(); };
    char url_text[128];
    std::snprintf(url_text, sizeof url_text, c.url_form, unsigned(port));
    const std::string url = url_text;
    LogCapture log;
    // Declared after the server, so the client stream is destroyed first and the echo loop can see
    // its end.
    auto r = connect(url);
    ASSERT_EQ(r.ok(), c.ok) << (r.ok() ? std::string("connected") : r.error().message);
    if (c.ok) {
      ASSERT_TRUE(send(*r, bytes("echo me")).ok());
      auto echoed = next(*r);
      ASSERT_TRUE(echoed.ok() && *echoed);
      EXPECT_EQ(**echoed, bytes("echo me"));
    }
    auto lines = log.lines("qzx_common::websocket");
    ASSERT_EQ(lines.size(), c.prefixes.size()) << ::testing::PrintToString(lines);
    // For a connect that works at once the check widens from the websocket target to the whole
    // log.
    if (c.prefixes.empty()) {
      EXPECT_TRUE(log.all().empty()) << "nothing logged under any target";
    }
    for (size_t i = 0; i < lines.size(); ++i) {
      std::string prefix = c.prefixes[i];
      if (auto at = prefix.find("{url}"); at != std::string::npos) prefix.replace(at, 5, url);
      EXPECT_TRUE(lines[i].starts_with(prefix)) << lines[i];
    }
    if (c.last_names_the_error) {
      ASSERT_FALSE(r.ok());
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines.back(), "WebSocket connection failed with tls_type NativeTls: " + url + ", " +
                                  r.error().message);
    }
    EXPECT_EQ(accepted(), c.accepted);
    // The refuser case has no TLS server, so tls is null there; its -1 keeps this line from being
    // reached.
    if (c.handshakes >= 0) {
      EXPECT_EQ(tls->handshakes(), c.handshakes);
    }
    EXPECT_EQ(qzx::tls::get_cached_tls_type(url), c.cached) << "nothing stored after a failure";
    if (c.accept_invalid) {
      EXPECT_EQ(qzx::tls::get_cached_tls_accept_invalid_cert(url), *c.accept_invalid);
    }
    // A failed case has remembered nothing, so there is no second connect to check.
    if (!c.ok) continue;

    // Another path of the same server starts with the remembered pair: one attempt.
    auto again = connect("wss://localhost:" + std::to_string(port) + "/ws/relay");
    ASSERT_TRUE(again.ok()) << again.error().message;
    EXPECT_EQ(accepted(), c.accepted + 1);
    EXPECT_EQ(log.lines("qzx_common::websocket").size(), lines.size());

    if (c.option_off_afterwards) {
      // Without the option, the remembered "accept any" is not honoured any more, and a
      // remembered stack is never changed.
      qzx::config::set_option("allow-insecure-tls-fallback", "N");
      auto refused = connect(url);
      ASSERT_FALSE(refused.ok());
      auto after = log.lines("qzx_common::websocket");
      ASSERT_FALSE(after.empty());
      EXPECT_EQ(after.back(), "WebSocket connection failed with tls_type BuiltinTls: " + url + ", " +
                                  refused.error().message);
    }
  }
}

}  // namespace
