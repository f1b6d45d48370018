// IPC round trips of {"t":"NatType","c":null} against our server (single-threaded event
// loop, frame codec, JSON decode, request handler, JSON encode), beside a raw local-socket
// echo server with the same framing on one thread. Threads(16) = 16 concurrent clients,
// each on its own connection; the figure is round trips per second over all of them.
// The server threads are named ("ipc-server", "echo-server") so that a scheduler trace
// tells them from the clients. Socket wake-ups are synchronous, so the kernel tends to
// run the woken clients on the server's CPU: with 16 clients both figures are then mostly
// what one CPU manages per round trip (server, clients and the switches between them).
#include <benchmark/benchmark.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <atomic>
#include <ctime>
#include <thread>
#include <vector>

#include "bench_run.h"
#include "ipc/server.h"
#include "ipc_wire/data.h"
#include "qzx_common/config/config.h"

namespace {

const std::string kRequest = R"({"t":"NatType","c":null})";

std::string frame(const std::string& payload) {
  return std::string(1, char(payload.size() << 2)) + payload;  // short payloads only
}

int connect_to(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  for (int i = 0; i < 500; ++i) {
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::abort();
}

// One request frame out, one reply frame in (blocking); the reply's payload goes to `reply`
// when it is given.
bool round_trip(int fd, const std::string& request, std::string* reply = nullptr) {
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size())) return false;
  char buf[256];
  size_t have = 0, need = 1;
  while (have < need) {
    ssize_t n = ::recv(fd, buf + have, sizeof buf - have, 0);
    if (n <= 0) return false;
    have += size_t(n);
    if (have >= 1) need = 1 + (uint8_t(buf[0]) >> 2);
  }
  if (reply) reply->assign(buf + 1, need - 1);
  return true;
}

// The CPU clocks of the two server threads, so that each figure says what one call cost the
// server itself (user and system time) beside what the clients saw.
std::atomic<clockid_t> g_our_clock{0}, g_echo_clock{0};

clockid_t own_cpu_clock() {
  clockid_t c = 0;
  pthread_getcpuclockid(pthread_self(), &c);
  return c;
}

double cpu_seconds(clockid_t c) {
  timespec ts{};
  if (c == 0 || clock_gettime(c, &ts) != 0) return 0;
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

std::string temp_root() {
  static std::string root = [] {
    std::string tmpl = "/tmp/kt-bench-XXXXXX";
    if (!mkdtemp(tmpl.data())) std::abort();
    setenv("HOME", tmpl.c_str(), 1);
    return tmpl;
  }();
  return root;
}

// Our server, started once on a thread of its own.
const std::string& our_endpoint() {
  static std::string path = [] {
    temp_root();
    const std::string app = "ktbench-" + std::to_string(::getpid());
    qzx::config::set_app_name(app);
    std::thread([] {
      pthread_setname_np(pthread_self(), "ipc-server");
      g_our_clock = own_cpu_clock();
      boost::asio::io_context io(1);
      boost::asio::co_spawn(io, service::start_ipc_server("_service"), boost::asio::detached);
      io.run();
    }).detach();
    return "/tmp/" + app + "/ipc_service";
  }();
  return path;
}

// The baseline: a poll loop on one thread that sends every complete frame straight back.
const std::string& echo_endpoint() {
  static std::string path = [] {
    std::string p = temp_root() + "/echo.sock";
    int lfd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", p.c_str());
    if (::bind(lfd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(lfd, 1024) != 0)
      std::abort();
    std::thread([lfd] {
      pthread_setname_np(pthread_self(), "echo-server");
      g_echo_clock = own_cpu_clock();
      std::vector<pollfd> fds{{lfd, POLLIN, 0}};
      std::map<int, std::string> pending;
      for (;;) {
        ::poll(fds.data(), fds.size(), -1);
        for (size_t i = 0; i < fds.size(); ++i) {
          if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
          if (fds[i].fd == lfd) {
            int c = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0) fds.push_back({c, POLLIN, 0});
            continue;
          }
          char buf[4096];
          ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
          if (n <= 0) {
            ::close(fds[i].fd);
            pending.erase(fds[i].fd);
            fds.erase(fds.begin() + long(i));
            --i;
            continue;
          }
          auto& in = pending[fds[i].fd];
          in.append(buf, size_t(n));
          // Same framing as the service: header, payload; echo each whole frame.
          for (;;) {
            if (in.empty()) break;
            size_t hl = (uint8_t(in[0]) & 3) + 1;
            if (in.size() < hl) break;
            uint32_t v = 0;
            for (size_t k = 0; k < hl; ++k) v |= uint32_t(uint8_t(in[k])) << (8 * k);
            size_t len = v >> 2;
            if (in.size() < hl + len) break;
            ::send(fds[i].fd, in.data(), hl + len, MSG_NOSIGNAL);
            in.erase(0, hl + len);
          }
        }
      }
    }).detach();
    return p;
  }();
  return path;
}

void run_client(benchmark::State& state, const std::string& path, krbench::Side side, std::atomic<clockid_t>& server) {
  int fd = connect_to(path);
  const std::string request = frame(kRequest);
  // Every thread has connected and waits at the start: the server's time from here is theirs.
  double cpu0 = 0;
  for (auto _ : state) {
    if (cpu0 == 0 && state.thread_index() == 0) cpu0 = cpu_seconds(server);
    if (!round_trip(fd, request)) state.SkipWithError("round trip failed");
  }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0)
    state.counters["server_us_per_call"] =
        (cpu_seconds(server) - cpu0) * 1e6 / double(state.iterations() * state.threads());
  // Both answer a NatType request with a NatType message: the service with its own, the
  // echo with the request.
  std::string reply;
  if (state.thread_index() == 0 && round_trip(fd, request, &reply)) {
    auto d = ipc_wire::decode_data(reply);
    krbench::outcome("reply to NatType", side, d ? std::string(ipc_wire::variant_name(*d)) : "undecodable: " + reply);
  }
  ::close(fd);
}

void BM_ServiceRoundTrip(benchmark::State& state) {
  run_client(state, our_endpoint(), krbench::Side::ours, g_our_clock);
}
void BM_RawEchoRoundTrip(benchmark::State& state) {
  run_client(state, echo_endpoint(), krbench::Side::baseline, g_echo_clock);
}

BENCHMARK(BM_ServiceRoundTrip)->Threads(1)->Threads(16)->UseRealTime();
BENCHMARK(BM_RawEchoRoundTrip)->Threads(1)->Threads(16)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  krbench::Reporter reporter;
  krbench::runAll(&argc, argv, reporter);
  // Round trips per second over all clients, ours beside the echo's.
  for (const char* clients : {"", "/threads:16"}) {
    const double ours = reporter.counter(std::string("BM_ServiceRoundTrip") + clients, "items_per_second");
    const double base = reporter.counter(std::string("BM_RawEchoRoundTrip") + clients, "items_per_second");
    if (std::isnan(ours) || std::isnan(base)) continue;
    char detail[96];
    std::snprintf(detail, sizeof detail, "service %.1fk calls/s, raw echo %.1fk calls/s", ours / 1e3, base / 1e3);
    krbench::printRatio(std::string("IPC round trip, ") + (*clients ? "16 clients" : "1 client"), base / ours, 1.3,
                        detail);
  }
  const int rc = krbench::finish(reporter);
  std::error_code ec;
  std::filesystem::remove_all(temp_root(), ec);
  std::filesystem::remove_all("/tmp/" + qzx::config::app_name(), ec);
  return rc;
}
