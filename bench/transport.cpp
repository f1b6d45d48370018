// Transport costs beside their baselines: frame codec vs memcpy, sealed frames vs raw
// secret boxes, framed TCP vs a raw TCP echo, and the latency test's concurrent connects
// vs the same connects one after another.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "bench_run.h"
#include "probes/server_latency.h"
#include "qzx_common/bytes_codec.h"
#include "qzx_common/config/config.h"
#include "qzx_common/socket_client.h"
#include "qzx_common/tcp.h"

namespace {

namespace asio = boost::asio;
using krbench::Side;
using qzx::Bytes;

// What a side ended with for a payload: its size and a sum of its bytes, or "none".
std::string digest(const uint8_t* p, size_t n) {
  uint64_t sum = 0;
  for (size_t i = 0; i < n; ++i) sum = sum * 31 + p[i];
  return std::to_string(n) + " bytes, sum " + std::to_string(sum);
}
std::string digest(const Bytes& b) { return digest(b.data(), b.size()); }
std::string what(const char* step, const benchmark::State& state) {
  return std::string(step) + " of " + std::to_string(state.range(0)) + " bytes";
}

// ------------------------------------------------------------------ codec and sealing

void BM_BytesCodecEncodeDecode(benchmark::State& state) {
  Bytes payload(size_t(state.range(0)), 0x42);
  qzx::BytesCodec codec;
  qzx::ByteBuffer wire(payload.size() + 8);
  for (auto _ : state) {
    (void)qzx::bytes_codec_encode(codec, payload, wire);
    auto r = qzx::bytes_codec_decode(codec, wire);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
  (void)qzx::bytes_codec_encode(codec, payload, wire);
  auto r = qzx::bytes_codec_decode(codec, wire);
  krbench::outcome(what("frame", state), Side::ours, r.ok() && *r ? digest(**r) : "none");
}
BENCHMARK(BM_BytesCodecEncodeDecode)->Arg(64)->Arg(16 << 10)->Arg(1 << 20);

// Baseline: the two copies a frame costs at least (into the send buffer, out as a frame).
void BM_MemcpyTwice(benchmark::State& state) {
  Bytes payload(size_t(state.range(0)), 0x42);
  Bytes wire(payload.size() + 8);
  for (auto _ : state) {
    std::memcpy(wire.data() + 1, payload.data(), payload.size());
    Bytes out(wire.data() + 1, wire.data() + 1 + payload.size());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
  std::memcpy(wire.data() + 1, payload.data(), payload.size());
  krbench::outcome(what("frame", state), Side::baseline, digest(Bytes(wire.data() + 1, wire.data() + 1 + payload.size())));
}
BENCHMARK(BM_MemcpyTwice)->Arg(64)->Arg(16 << 10)->Arg(1 << 20);

void BM_SealOpenFrame(benchmark::State& state) {
  qzx::StreamEncryption::Key key{};
  key[0] = 1;
  qzx::StreamEncryption tx(key), rx(key);
  Bytes payload(size_t(state.range(0)), 0x42);
  for (auto _ : state) {
    Bytes sealed = qzx::encrypt_frame(tx, payload);
    auto r = qzx::decrypt_frame(rx, sealed);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
  Bytes sealed = qzx::encrypt_frame(tx, payload);
  krbench::outcome(what("opened", state), Side::ours, qzx::decrypt_frame(rx, sealed).ok() ? digest(sealed) : "not opened");
}
BENCHMARK(BM_SealOpenFrame)->Arg(64)->Arg(16 << 10)->Arg(1 << 20);

void BM_RawSecretbox(benchmark::State& state) {
  unsigned char key[crypto_secretbox_KEYBYTES] = {1};
  unsigned char nonce[crypto_secretbox_NONCEBYTES] = {};
  Bytes payload(size_t(state.range(0)), 0x42);
  Bytes sealed(payload.size() + crypto_secretbox_MACBYTES), opened(payload.size());
  uint64_t counter = 0;
  int rc = -1;
  for (auto _ : state) {
    ++counter;
    std::memcpy(nonce, &counter, 8);
    crypto_secretbox_easy(sealed.data(), payload.data(), payload.size(), nonce, key);
    rc = crypto_secretbox_open_easy(opened.data(), sealed.data(), sealed.size(), nonce, key);
    benchmark::DoNotOptimize(rc);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
  krbench::outcome(what("opened", state), Side::baseline, rc == 0 ? digest(opened) : "not opened");
}
BENCHMARK(BM_RawSecretbox)->Arg(64)->Arg(16 << 10)->Arg(1 << 20);

// ------------------------------------------------------------------ TCP

int listen_loopback(unsigned short& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  ::listen(fd, 128);
  return fd;
}

// Accepts on a loopback port and runs `serve` for each connection on a thread of its own
// (`serve` closes the socket); the accept loop looks at the stop flag every `poll_ms`.
class LoopbackServer {
 public:
  LoopbackServer(std::function<void(int)> serve, int poll_ms) : serve_(std::move(serve)) {
    fd_ = listen_loopback(port_);
    thread_ = std::thread([this, poll_ms] {
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, poll_ms) <= 0) continue;
        int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) continue;
        workers_.emplace_back([this, c] { serve_(c); });
      }
    });
  }
  ~LoopbackServer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
    for (auto& w : workers_) w.join();
  }
  unsigned short port() const { return port_; }

 private:
  std::function<void(int)> serve_;
  int fd_;
  unsigned short port_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<std::thread> workers_;
};

// A server that writes back every byte on each connection (frames come back unchanged).
class EchoServer {
 public:
  unsigned short port() const { return server_.port(); }

 private:
  static void echo(int c) {
    int one = 1;
    ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::vector<char> buf(1 << 16);
    for (;;) {
      ssize_t n = ::recv(c, buf.data(), buf.size(), 0);
      if (n <= 0) break;
      for (ssize_t off = 0; off < n;) {
        ssize_t k = ::send(c, buf.data() + off, size_t(n - off), MSG_NOSIGNAL);
        if (k <= 0) break;
        off += k;
      }
    }
    ::close(c);
  }
  LoopbackServer server_{echo, 50};
};

EchoServer& echo_server() {
  static auto* s = new EchoServer();
  return *s;
}

// Our framed stream: send a frame, read the echoed frame.
void BM_FramedTcpRoundTrip(benchmark::State& state) {
  Bytes payload(size_t(state.range(0)), 0x42);
  asio::io_context io(1);
  std::optional<qzx::IoResult<qzx::FramedStream>> stream;
  auto target = qzx::tcp::endpoint(asio::ip::make_address("127.0.0.1"), echo_server().port());
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    stream.emplace(co_await qzx::framed_stream_connect(target, std::nullopt, 2000));
  }, [](std::exception_ptr) {});
  io.run();
  if (!stream || !stream->ok()) {
    state.SkipWithError("connect failed");
    return;
  }
  auto& fs = **stream;
  for (auto _ : state) {
    io.restart();
    bool ok = false;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
      auto w = co_await fs.send(payload);
      auto f = co_await fs.next();
      ok = w.ok() && f && f->ok() && (*f)->size() == payload.size();
    }, [](std::exception_ptr) {});
    io.run();
    if (!ok) {
      state.SkipWithError("round trip failed");
      break;
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
  std::string echoed = "none";
  io.restart();
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    auto w = co_await fs.send(payload);
    auto f = co_await fs.next();
    if (w.ok() && f && f->ok()) echoed = digest(**f);
  }, [](std::exception_ptr) {});
  io.run();
  krbench::outcome(what("echoed", state), Side::ours, echoed);
}
BENCHMARK(BM_FramedTcpRoundTrip)->Arg(64)->Arg(16 << 10)->Arg(1 << 20)->UseRealTime();

// Baseline: the same bytes (header and payload) over a blocking socket.
void BM_RawTcpRoundTrip(benchmark::State& state) {
  Bytes payload(size_t(state.range(0)), 0x42);
  Bytes wire = *qzx::frame_header(payload.size());
  wire.insert(wire.end(), payload.begin(), payload.end());
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(echo_server().port());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    state.SkipWithError("connect failed");
    return;
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  Bytes back(wire.size());
  for (auto _ : state) {
    // Write and read at once so that large frames cannot fill both socket buffers.
    size_t sent = 0, got = 0;
    while (got < back.size()) {
      pollfd p{fd, short(POLLIN | (sent < wire.size() ? POLLOUT : 0)), 0};
      ::poll(&p, 1, -1);
      if ((p.revents & POLLOUT) && sent < wire.size()) {
        ssize_t k = ::send(fd, wire.data() + sent, wire.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (k > 0) sent += size_t(k);
      }
      if (p.revents & POLLIN) {
        ssize_t k = ::recv(fd, back.data() + got, back.size() - got, MSG_DONTWAIT);
        if (k > 0) got += size_t(k);
        if (k == 0) break;
      }
    }
    benchmark::DoNotOptimize(back.data());
  }
  ::close(fd);
  state.SetItemsProcessed(int64_t(state.iterations()));
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
  // The payload behind the header that came back.
  const size_t header = wire.size() - payload.size();
  krbench::outcome(what("echoed", state), Side::baseline, digest(back.data() + header, back.size() - header));
}
BENCHMARK(BM_RawTcpRoundTrip)->Arg(64)->Arg(16 << 10)->Arg(1 << 20)->UseRealTime();

// ------------------------------------------------------------------ latency test

// A SOCKS5 proxy that holds each CONNECT reply for a fixed time, so every server has a
// connect time worth measuring; connects to a closed port are refused.
class SlowSocks {
 public:
  explicit SlowSocks(std::chrono::milliseconds delay) : delay_(delay) {}
  unsigned short port() const { return server_.port(); }

 private:
  void serve(int c) {
    unsigned char buf[512];
    if (::recv(c, buf, 3, MSG_WAITALL) != 3) return void(::close(c));
    ::send(c, "\x05\x00", 2, MSG_NOSIGNAL);
    if (::recv(c, buf, 10, MSG_WAITALL) != 10 || buf[3] != 1) return void(::close(c));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    std::memcpy(&a.sin_addr, buf + 4, 4);
    std::memcpy(&a.sin_port, buf + 8, 2);
    int up = ::socket(AF_INET, SOCK_STREAM, 0);
    bool ok = ::connect(up, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(up);
    std::this_thread::sleep_for(delay_);
    unsigned char reply[10] = {5, uint8_t(ok ? 0 : 5), 0, 1, 0, 0, 0, 0, 0, 0};
    ::send(c, reply, sizeof reply, MSG_NOSIGNAL);
    ::recv(c, buf, sizeof buf, 0);  // until the client closes
    ::close(c);
  }
  std::chrono::milliseconds delay_;
  LoopbackServer server_{[this](int c) { serve(c); }, 20};
};

struct LatencySetup {
  LatencySetup() : socks(std::chrono::milliseconds(20)) {
    // The store writes its records under HOME: keep them out of the real one.
    char tmpl[] = "/tmp/bench_transport_XXXXXX";
    if (char* dir = ::mkdtemp(tmpl)) ::setenv("HOME", dir, 1);
    for (int i = 0; i < 9; ++i) servers.push_back("127.0.0.1:" + std::to_string(echo_server().port()));
    unsigned short refused;
    int fd = listen_loopback(refused);
    ::close(fd);  // nothing listens there any more
    servers.push_back("127.0.0.1:" + std::to_string(refused));
    qzx::config::set_socks(qzx::config::Socks5Server{"127.0.0.1:" + std::to_string(socks.port()), "", ""});
  }
  SlowSocks socks;
  std::vector<std::string> servers;
};

LatencySetup& latency_setup() {
  static auto* s = new LatencySetup();
  return *s;
}

// Ours: one task per server on one runtime, joined.
void BM_LatencyTest10Servers(benchmark::State& state) {
  auto& setup = latency_setup();
  for (auto _ : state) {
    asio::io_context io(1);
    asio::co_spawn(io, service::run_latency_test_on(setup.servers), [](std::exception_ptr) {});
    io.run();
  }
}
BENCHMARK(BM_LatencyTest10Servers)->Unit(benchmark::kMillisecond)->UseRealTime();

// Baseline: the same ten measurements one after another (what a sum would cost).
void BM_LatencyTest10ServersOneByOne(benchmark::State& state) {
  auto& setup = latency_setup();
  for (auto _ : state) {
    asio::io_context io(1);
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
      for (const auto& s : setup.servers) co_await service::test_server_latency(s);
    }, [](std::exception_ptr) {});
    io.run();
  }
}
BENCHMARK(BM_LatencyTest10ServersOneByOne)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  krbench::Reporter reporter;
  krbench::runAll(&argc, argv, reporter);
  for (const char* n : {"64", "16384", "1048576"}) {
    const std::string arg = std::string("/") + n, bytes = std::string(", ") + n + " bytes";
    reporter.ratio("frame codec / two copies" + bytes, "BM_BytesCodecEncodeDecode" + arg, "BM_MemcpyTwice" + arg, 3);
    reporter.ratio("sealed frame / secret box" + bytes, "BM_SealOpenFrame" + arg, "BM_RawSecretbox" + arg, 1.3);
    reporter.ratio("framed TCP / raw TCP round trip" + bytes, "BM_FramedTcpRoundTrip" + arg, "BM_RawTcpRoundTrip" + arg,
                   1.5);
  }
  // Concurrent connects cost about the slowest one, not their sum.
  reporter.ratio("latency test, 10 servers at once / one by one", "BM_LatencyTest10Servers",
                 "BM_LatencyTest10ServersOneByOne", 0.3);
  return krbench::finish(reporter);
}
