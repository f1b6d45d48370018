// 256 MiB sent through a forwarded port to a loopback echo server and read back, beside the
// same through a direct connection to that echo server. The forward is the stand-in core's
// relay, the one session_add_port_forward starts.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "bench_run.h"
#include "port_relay.h"

namespace {

using Clock = std::chrono::steady_clock;
const size_t kTotal = krbench::scaled(size_t(256) << 20, size_t(16) << 20);
// Size of one read or write, so 256 MiB takes at least 1024 writes.
constexpr size_t kBuffer = 256 * 1024;

// Binding with the port left at 0 makes the kernel choose an unused one, which getsockname then
// reads back into `port`. The caller owns the returned descriptor.
int listenLoopback(int* port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    throw std::runtime_error("listen");
  *port = ntohs(a.sin_port);
  return fd;
}

int connectLoopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("connect");
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// Echoes every connection until its end, one thread each.
class Echo {
 public:
  // Initializing `fd_` also fills `port_` through the pointer. That works because `port_` is
  // declared first: in the other order its `= 0` would run later and erase the number.
  Echo() : fd_(listenLoopback(&port_)) {
    acceptor_ = std::thread([this] {
      for (;;) {
        const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return;
        // The thread is detached and captures only the descriptor by value, so it doesn't depend
        // on the Echo object. It closes the connection itself once the client's end of stream
        // arrives.
        std::thread([c] {
          std::vector<char> buf(kBuffer);
          for (;;) {
            const ssize_t n = ::read(c, buf.data(), buf.size());
            if (n <= 0) break;
            // A write may take only part of the data: if 100000 of 262144 bytes go out, the next
            // pass sends the remaining 162144 from offset 100000.
            for (ssize_t off = 0; off < n;) {
              const ssize_t m = ::write(c, buf.data() + off, size_t(n - off));
              if (m <= 0) break;
              off += m;
            }
          }
          ::close(c);
        }).detach();
      }
    });
  }
  // The shutdown makes the blocked accept4 fail, which ends the acceptor's loop; without it the
  // join would wait forever.
  ~Echo() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    acceptor_.join();
  }
  int port() const { return port_; }

 private:
  int port_ = 0;
  int fd_;
  std::thread acceptor_;
};

// Built on first use and shared by both benchmarks, so the direct and the forwarded runs talk to
// the same server.
Echo& echo() {
  static Echo e;
  return e;
}

// Writes kTotal bytes on one thread while this one reads them back; the seconds it took.
// The bytes that came back go to `echoed`.
double roundTrip(int port, size_t* echoed) {
  const int fd = connectLoopback(port);
  const auto t0 = Clock::now();
  // Writing needs its own thread: if nobody read the echo meanwhile, the socket buffers would fill
  // in both directions and every side would block. The half-close after the last byte lets the end
  // of stream travel through the server and back, which ends the read loop below.
  std::thread writer([fd] {
    std::vector<char> buf(kBuffer, 'k');
    for (size_t sent = 0; sent < kTotal;) {
      const ssize_t n = ::write(fd, buf.data(), std::min(buf.size(), kTotal - sent));
      if (n <= 0) break;
      sent += size_t(n);
    }
    ::shutdown(fd, SHUT_WR);
  });
  std::vector<char> buf(kBuffer);
  size_t got = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n <= 0) break;
    got += size_t(n);
  }
  // The writer still uses `fd`, so it has to finish before the close.
  writer.join();
  const double s = std::chrono::duration<double>(Clock::now() - t0).count();
  ::close(fd);
  *echoed = got;
  return s;
}

// Mean seconds per iteration; 0 means that side has no result.
double direct_s = 0, forwarded_s = 0;

void BM_DirectLoopback(benchmark::State& state) {
  double s = 0;
  size_t echoed = 0;
  for (auto _ : state) s += roundTrip(echo().port(), &echoed);
  direct_s = s / double(state.iterations());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kTotal));
  krbench::outcome("bytes echoed", krbench::Side::baseline, echoed);
  krbench::outcome("bytes echoed", krbench::Side::baseline, kTotal);  // every byte sent
}

void BM_ForwardedPort(benchmark::State& state) {
  // Opens and closes a listener just to learn a free port number for the relay to listen on.
  int free = 0;
  ::close(listenLoopback(&free));
  std::string error;
  auto relay = standin::PortRelay::open(free, "localhost", echo().port(), &error);
  // Returning here leaves `forwarded_s` at 0, so main prints no ratio.
  if (!relay) {
    state.SkipWithError(error.c_str());
    return;
  }
  double s = 0;
  size_t echoed = 0;
  for (auto _ : state) s += roundTrip(free, &echoed);
  forwarded_s = s / double(state.iterations());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kTotal));
  krbench::outcome("bytes echoed", krbench::Side::ours, echoed);
}

BENCHMARK(BM_DirectLoopback)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(krbench::minTime(2));
BENCHMARK(BM_ForwardedPort)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(krbench::minTime(2));

}  // namespace

int main(int argc, char** argv) {
  krbench::Reporter reporter;
  krbench::runAll(&argc, argv, reporter);
  if (direct_s > 0 && forwarded_s > 0) {
    char detail[96];
    // Decimal megabytes: 268435456 bytes in 0.25 s print as 1074 MB/s.
    std::snprintf(detail, sizeof detail, "forwarded %.0f MB/s, direct loopback %.0f MB/s", kTotal / forwarded_s / 1e6,
                  kTotal / direct_s / 1e6);
    // A ratio of times, so above 1 the forward is slower: 0.3 s against 0.2 s gives 1.5.
    krbench::printRatio("forwarded port / direct loopback, time", forwarded_s / direct_s, 2, detail);
  }
  return krbench::finish(reporter);
}
