// Websocket binary frames beside framed TCP frames on loopback (echo round trips), and
// TLS client handshakes per stack beside a bare OpenSSL handshake with a reused context.
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "bench_run.h"
#include "qzx_common/tcp.h"
#include "qzx_common/tls.h"
#include "qzx_common/websocket.h"

namespace {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
namespace wsb = boost::beast::websocket;
using tcp = asio::ip::tcp;
using krbench::Side;
using qzx::Bytes;

// Measures echo round trips and TLS handshakes against servers that live in this process. Each
// server is created on first use and never destroyed, because its detached threads go on using it.
// The frame benchmarks share echo_round_trips(), which connects, times the loop and then sends one
// more payload whose digest is reported. The handshake benchmarks share handshake(), and need
// tls_fixture() first, since it sets the certificate file the clients verify against. The digest
// depends on byte order: bytes 1, 2 sum to 33 and bytes 2, 1 to 63.
std::string digest(const Bytes& b) {
  uint64_t sum = 0;
  for (uint8_t c : b) sum = sum * 31 + c;
  return std::to_string(b.size()) + " bytes, sum " + std::to_string(sum);
}
std::string echoed(const benchmark::State& state) { return "echoed " + std::to_string(state.range(0)) + " bytes"; }

// Accepts on 127.0.0.1 and runs each connection on its own thread.
class Server {
 public:
  explicit Server(std::function<void(tcp::socket)> session) : session_(std::move(session)) {
    // Port 0 lets the system pick a free port; the real number is read back after the bind.
    tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
    acceptor_.open(ep.protocol());
    acceptor_.bind(ep);
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    // Starts after listen(), so a client may connect as soon as the constructor returns. The loop
    // has no exit and uses this, so a Server must live as long as the process.
    thread_ = std::thread([this] {
      for (;;) {
        tcp::socket s(io_);
        boost::system::error_code ec;
        acceptor_.accept(s, ec);
        if (ec) continue;
        s.set_option(tcp::no_delay(true), ec);
        // The thread gets its own copy of session_ and takes over the socket, which closes when
        // the session returns.
        std::thread(session_, std::move(s)).detach();
      }
    });
    thread_.detach();
  }
  unsigned short port() const { return port_; }

 private:
  asio::io_context io_;
  // Built from io_, so it has to stay declared after it.
  tcp::acceptor acceptor_{io_};
  unsigned short port_ = 0;
  std::function<void(tcp::socket)> session_;
  std::thread thread_;
};

Server& raw_echo() {
  static auto* s = new Server([](tcp::socket s) {
    std::vector<char> buf(1 << 16);
    boost::system::error_code ec;
    for (;;) {
      // Knows nothing of frames: it sends back whatever piece has arrived, and the client puts the
      // frame together. A client that closes shows up as an error and ends the session.
      size_t n = s.read_some(asio::buffer(buf), ec);
      if (ec) return;
      asio::write(s, asio::buffer(buf.data(), n), ec);
      if (ec) return;
    }
  });
  return *s;
}

Server& ws_echo() {
  static auto* s = new Server([](tcp::socket s) {
    wsb::stream<tcp::socket> ws(std::move(s));
    boost::system::error_code ec;
    // 64 MiB, well above the largest payload used here, 1 MiB.
    ws.read_message_max(64 << 20);
    // Each reply goes out as one websocket frame instead of being split.
    ws.auto_fragment(false);
    ws.accept(ec);
    boost::beast::flat_buffer buf;
    while (!ec) {
      // read() appends to the buffer, so without this the second echo would carry the first
      // message as well.
      buf.clear();
      ws.read(buf, ec);
      if (ec) return;
      ws.binary(true);
      ws.write(buf.data(), ec);
    }
  });
  return *s;
}

template <class F>
void run(asio::io_context& io, F f) {
  // An io_context that has run out of work stays stopped, and run() would return at once without
  // this.
  io.restart();
  // The handler drops exceptions, so a coroutine that throws just leaves its caller's variables as
  // they were: stream stays empty, or back stays "none". The lambdas may capture locals by
  // reference because run() blocks until the work is done.
  asio::co_spawn(io, std::move(f), [](std::exception_ptr) {});
  io.run();
}

// Takes the T out of awaitable<T>, so that echo_round_trips can declare storage for whatever
// connect() yields. Other types have no definition and do not compile.
template <class T>
struct Awaited;
template <class T>
struct Awaited<asio::awaitable<T>> {
  using type = T;
};

// Echo round trips of a payload of range(0) bytes over the stream `connect` opens;
// `round_trip` gives back the echoed frame, none on a failure.
template <class Connect, class RoundTrip>
void echo_round_trips(benchmark::State& state, Side side, Connect connect, RoundTrip round_trip) {
  Bytes payload(size_t(state.range(0)), 0x42);
  asio::io_context io(1);
  std::optional<typename Awaited<decltype(connect())>::type> stream;
  run(io, [&]() -> asio::awaitable<void> { stream.emplace(co_await connect()); });
  if (!stream || !stream->ok()) return state.SkipWithError("connect failed");
  bool ok = true;
  // The whole timed loop runs inside one coroutine, so the cost of spawning it and restarting io
  // is not paid per round trip.
  run(io, [&]() -> asio::awaitable<void> {
    for (auto _ : state) {
      auto f = co_await round_trip(**stream, payload);
      // Only the size is compared while timing; the content is covered by the digest of the extra
      // round trip below.
      if (!f || f->size() != payload.size()) {
        ok = false;
        break;
      }
    }
  });
  if (!ok) state.SkipWithError("round trip failed");
  state.SetItemsProcessed(int64_t(state.iterations()));
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
  std::string back = "none";
  run(io, [&]() -> asio::awaitable<void> {
    auto f = co_await round_trip(**stream, payload);
    if (f) back = digest(*f);
  });
  krbench::outcome(echoed(state), side, back);
}

void BM_FramedTcpFrames(benchmark::State& state) {
  tcp::endpoint target(asio::ip::make_address("127.0.0.1"), raw_echo().port());
  echo_round_trips(
      state, Side::baseline, [&] { return qzx::framed_stream_connect(target, std::nullopt, 2000); },
      [](qzx::FramedStream& s, const Bytes& payload) -> asio::awaitable<std::optional<Bytes>> {
        auto w = co_await s.send(payload);
        auto f = co_await s.next();
        // next() gives an optional around a result, so both layers are checked before the frame is
        // moved out.
        if (!w.ok() || !f || !f->ok()) co_return std::nullopt;
        co_return std::move(**f);
      });
}
BENCHMARK(BM_FramedTcpFrames)->Arg(64)->Arg(16 << 10)->Arg(1 << 20)->UseRealTime();

void BM_WebSocketFrames(benchmark::State& state) {
  std::string url = "ws://127.0.0.1:" + std::to_string(ws_echo().port());
  echo_round_trips(
      state, Side::ours, [&] { return qzx::websocket_stream_connect(url, 2000); },
      [](qzx::WebSocketStream& s, const Bytes& payload) -> asio::awaitable<std::optional<Bytes>> {
        auto w = co_await qzx::websocket_stream_send(s, payload);
        auto f = co_await qzx::websocket_stream_next(s);
        // The layers are the other way round from next() in the framed stream: a result around an
        // optional.
        if (!w.ok() || !f.ok() || !*f) co_return std::nullopt;
        co_return std::move(**f);
      });
}
BENCHMARK(BM_WebSocketFrames)->Arg(64)->Arg(16 << 10)->Arg(1 << 20)->UseRealTime();

// ------------------------------------------------------------------ TLS handshakes

struct TlsFixture {
  std::filesystem::path dir;
  std::unique_ptr<ssl::context> server_ctx;
  std::unique_ptr<Server> server;
  // The order matters: the certificate must exist before the server context loads it, and the
  // context must be ready before the server starts, as sessions reach it through this.
  TlsFixture() {
    char tmpl[] = "/tmp/kestrune-bench-XXXXXX";
    dir = mkdtemp(tmpl);
    // Self-signed for localhost, the name handshake() checks, and made anew in each run, so two
    // days of validity are enough.
    std::string cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
                      "-days 2 -subj /CN=localhost -addext subjectAltName=DNS:localhost "
                      "-keyout " + (dir / "k.pem").string() + " -out " + (dir / "c.pem").string() +
                      " >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) abort();
    // The test certificate is the only "system" root the stacks see.
    setenv("SSL_CERT_FILE", (dir / "c.pem").c_str(), 1);
    server_ctx = std::make_unique<ssl::context>(ssl::context::tls_server);
    server_ctx->use_certificate_chain_file((dir / "c.pem").string());
    server_ctx->use_private_key_file((dir / "k.pem").string(), ssl::context::pem);
    server = std::make_unique<Server>([this](tcp::socket s) {
      ssl::stream<tcp::socket> t(std::move(s), *server_ctx);
      boost::system::error_code ec;
      t.handshake(ssl::stream_base::server, ec);
      char c;
      // Holds the connection open until the client's single byte arrives or the client goes away.
      if (!ec) t.read_some(asio::buffer(&c, 1), ec);
    });
  }
};

TlsFixture& tls_fixture() {
  static auto* f = new TlsFixture;
  return *f;
}

// Makes one new TCP connection and TLS session, using blocking calls, so io never has to run. With
// a config, prepare_client_ssl sets up the session; a null config means the bare baseline, which
// is set up here.
bool handshake(ssl::context& ctx, const qzx::tls::ClientConfig* config) {
  asio::io_context io;
  ssl::stream<tcp::socket> s(io, ctx);
  std::string err;
  if (config && !qzx::tls::prepare_client_ssl(s.native_handle(), *config, "localhost", &err))
    return false;
  if (!config) {
    SSL_set_tlsext_host_name(s.native_handle(), "localhost");
    // Has OpenSSL match the certificate against this name; verifying the chain alone would accept
    // any name.
    SSL_set1_host(s.native_handle(), "localhost");
  }
  boost::system::error_code ec;
  s.lowest_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"),
                                         tls_fixture().server->port()), ec);
  s.lowest_layer().set_option(tcp::no_delay(true), ec);
  s.handshake(ssl::stream_base::client, ec);
  if (ec) return false;
  // The byte the server session is waiting for; it counts towards the measured time.
  asio::write(s, asio::buffer("x", 1), ec);
  return !ec;
}

// Each connection builds its configuration, as the connectors do.
template <class MakeConfig>
void handshakes(benchmark::State& state, MakeConfig make_config) {
  // Called ahead of the loop so that making the certificate is not timed and SSL_CERT_FILE is set
  // before the first configuration is built.
  tls_fixture();
  for (auto _ : state) {
    auto cfg = make_config();
    if (!cfg.ok() || !handshake(*cfg.config->context, &*cfg.config))
      return state.SkipWithError("handshake failed");
  }
}

void BM_TlsHandshakeBuiltin(benchmark::State& state) {
  handshakes(state, [] { return qzx::tls::tls_client_config(false); });
}
BENCHMARK(BM_TlsHandshakeBuiltin)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_TlsHandshakeNative(benchmark::State& state) {
  handshakes(state, [] { return qzx::tls::native_tls_config(false); });
}
BENCHMARK(BM_TlsHandshakeNative)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_TlsHandshakeBuiltinAnyCert(benchmark::State& state) {
  handshakes(state, [] { return qzx::tls::tls_client_config(true); });
}
BENCHMARK(BM_TlsHandshakeBuiltinAnyCert)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Baseline: bare OpenSSL with one context made up front and the system verify paths.
void BM_TlsHandshakeBareOpenSsl(benchmark::State& state) {
  tls_fixture();
  // Must follow tls_fixture(), because the default verify paths are taken from SSL_CERT_FILE when
  // they are set.
  ssl::context ctx(ssl::context::tls_client);
  ctx.set_default_verify_paths();
  ctx.set_verify_mode(ssl::verify_peer);
  for (auto _ : state) {
    if (!handshake(ctx, nullptr)) return state.SkipWithError("handshake failed");
  }
}
BENCHMARK(BM_TlsHandshakeBareOpenSsl)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  krbench::Reporter reporter;
  krbench::runAll(&argc, argv, reporter);
  // These are the Arg values as they appear in benchmark names: 16 << 10 is 16384 and 1 << 20 is
  // 1048576.
  for (const char* n : {"64", "16384", "1048576"}) {
    const std::string arg = std::string("/") + n;
    reporter.ratio(std::string("websocket / framed TCP round trip, ") + n + " bytes", "BM_WebSocketFrames" + arg,
                   "BM_FramedTcpFrames" + arg, 2);
  }
  for (const char* stack : {"Builtin", "Native", "BuiltinAnyCert"})
    reporter.ratio(std::string("TLS handshake, ") + stack + " stack / bare OpenSSL", std::string("BM_TlsHandshake") + stack,
                   "BM_TlsHandshakeBareOpenSsl", 2);
  return krbench::finish(reporter);
}
