// The forwarded port's relay with real loopback sockets: 50,000 connections one after another
// leave the process's threads, maps and descriptors where they were; a close from either side
// ends both directions (a half-close still gets its answer within the drain time); a bound on
// connections at once refuses more; a full descriptor table makes the listener wait, not spin.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "port_relay.h"

using namespace std::chrono_literals;
using standin::PortRelay;

namespace {

size_t entries(const char* dir) {
  size_t n = 0;
  if (DIR* d = ::opendir(dir)) {
    while (dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') ++n;
    ::closedir(d);
  }
  return n;
}
size_t threads() { return entries("/proc/self/task"); }
size_t descriptors() { return entries("/proc/self/fd"); }
size_t maps() {
  std::ifstream in("/proc/self/maps");
  size_t n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

int listenLoopback(int* port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 128) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    return -1;
  *port = ntohs(a.sin_port);
  return fd;
}

int freePort() {
  int port = 0;
  const int fd = listenLoopback(&port);
  ::close(fd);
  return port;
}

int connectTo(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Waits up to `limit` for a byte or the end; the text read, "EOF" at the end, "" on time-out.
std::string readSome(int fd, std::chrono::milliseconds limit) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, int(limit.count())) <= 0) return "";
  char buf[256];
  const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
  return n <= 0 ? "EOF" : std::string(buf, size_t(n));
}

// A loopback server, one connection at a time, doing what a case asks with each.
class Server {
 public:
  // echo serves one connection at a time (no thread of its own to count); echoEach serves
  // each connection on a thread of its own.
  enum Mode { echo, echoEach, hold, answerAfterEnd, closeAtOnce };
  explicit Server(Mode mode) : mode_(mode), fd_(listenLoopback(&port_)) {
    thread_ = std::thread([this] { run(); });
  }
  ~Server() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    for (auto& t : connections_) t.join();
    ::close(fd_);
    if (held_ >= 0) ::close(held_);
  }
  int port() const { return port_; }
  // The connection a "hold" server keeps.
  int held() const { return held_.load(); }

 private:
  void run() {
    while (!stop_) {
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) {
        std::this_thread::sleep_for(10ms);  // out of descriptors, or stopping
        continue;
      }
      char buf[4096];
      if (mode_ == echo) {
        for (ssize_t n; (n = ::recv(c, buf, sizeof buf, 0)) > 0;) (void)!::send(c, buf, size_t(n), MSG_NOSIGNAL);
        ::close(c);
      } else if (mode_ == echoEach) {
        connections_.emplace_back([c] {
          char b[4096];
          for (ssize_t n; (n = ::recv(c, b, sizeof b, 0)) > 0;) (void)!::send(c, b, size_t(n), MSG_NOSIGNAL);
          ::close(c);
        });
      } else if (mode_ == answerAfterEnd) {
        std::string got;
        for (ssize_t n; (n = ::recv(c, buf, sizeof buf, 0)) > 0;) got.append(buf, size_t(n));
        std::this_thread::sleep_for(200ms);
        const std::string answer = "answer to " + got;
        (void)!::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
        ::close(c);
      } else if (mode_ == closeAtOnce) {
        ::close(c);
      } else {
        if (held_ >= 0) ::close(held_);
        held_ = c;
      }
    }
  }
  Mode mode_;
  int port_ = 0;
  int fd_;
  std::atomic<bool> stop_{false};
  std::atomic<int> held_{-1};
  std::vector<std::thread> connections_;
  std::thread thread_;
};

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// One connection through the relay: a byte out and back.
bool roundTrip(int port) {
  const int c = connectTo(port);
  if (c < 0) return false;
  const bool ok = ::send(c, "x", 1, MSG_NOSIGNAL) == 1 && readSome(c, 5s) == "x";
  ::close(c);
  return ok;
}

double cpuSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace

// Every finished connection gives its threads, stack mappings and sockets back at once.
TEST(PortRelay, SequentialConnectionsLeaveNothingBehind) {
  Server server(Server::echo);
  std::string error;
  auto relay = PortRelay::open(freePort(), "127.0.0.1", server.port(), &error);
  ASSERT_TRUE(relay) << error;
  // The C library keeps a few stacks and arenas for threads to come: counted after a warm-up.
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(roundTrip(relay->local_port()));
  ASSERT_TRUE(waitUntil([&] { return relay->live() == 0; }, 10s));
  const size_t t0 = threads(), m0 = maps(), f0 = descriptors();
  for (int i = 0; i < 50000; ++i) ASSERT_TRUE(roundTrip(relay->local_port())) << "connection " << i;
  ASSERT_TRUE(waitUntil([&] { return relay->live() == 0; }, 10s));
  EXPECT_EQ(relay->accepted(), 50200u);
  EXPECT_EQ(threads(), t0);
  EXPECT_EQ(descriptors(), f0);
  // Nothing per connection stays; the C library may add a malloc arena or two (a bounded
  // number, two maps each) when connections' threads meet.
  EXPECT_LE(maps(), m0 + 4) << "before: " << m0;
  std::printf("threads %zu, maps %zu -> %zu, descriptors %zu after 50000 connections\n", threads(), m0, maps(),
              descriptors());
}

// A close from either side ends both directions: the side that stays open sees the end too
// (no socket is left half-open), and the relay lets the connection go.
TEST(PortRelay, CloseFromEitherSideEndsBoth) {
  for (bool clientCloses : {true, false}) {
    SCOPED_TRACE(clientCloses ? "the client closes" : "the server closes");
    Server server(Server::hold);
    std::string error;
    auto relay = PortRelay::open(freePort(), "127.0.0.1", server.port(), &error);
    ASSERT_TRUE(relay) << error;
    const int c = connectTo(relay->local_port());
    ASSERT_GE(c, 0);
    ASSERT_TRUE(waitUntil([&] { return server.held() >= 0; }, 5s));
    const int s = server.held();
    if (clientCloses) {
      ::close(c);
      EXPECT_EQ(readSome(s, PortRelay::kDrain + 3s), "EOF");
    } else {
      ::shutdown(s, SHUT_RDWR);
      EXPECT_EQ(readSome(c, PortRelay::kDrain + 3s), "EOF");
      ::close(c);
    }
    EXPECT_TRUE(waitUntil([&] { return relay->live() == 0; }, PortRelay::kDrain + 3s));
  }
}

// A client that half-closes still gets the answer sent within the drain time.
TEST(PortRelay, HalfCloseGetsItsAnswer) {
  Server server(Server::answerAfterEnd);
  std::string error;
  auto relay = PortRelay::open(freePort(), "127.0.0.1", server.port(), &error);
  ASSERT_TRUE(relay) << error;
  const int c = connectTo(relay->local_port());
  ASSERT_GE(c, 0);
  ASSERT_EQ(::send(c, "ping", 4, MSG_NOSIGNAL), 4);
  ::shutdown(c, SHUT_WR);
  std::string got;
  for (std::string part; (part = readSome(c, 5s)) != "EOF" && !part.empty();) got += part;
  EXPECT_EQ(got, "answer to ping");
  ::close(c);
}

// Connections beyond the bound are refused at once and counted; once one ends, the next is
// relayed again.
TEST(PortRelay, BoundOnConnectionsAtOnce) {
  Server server(Server::echoEach);
  std::string error;
  auto relay = PortRelay::open(freePort(), "127.0.0.1", server.port(), &error, 2);
  ASSERT_TRUE(relay) << error;
  const int a = connectTo(relay->local_port()), b = connectTo(relay->local_port());
  ASSERT_TRUE(waitUntil([&] { return relay->live() == 2; }, 5s));
  const int third = connectTo(relay->local_port());
  ASSERT_GE(third, 0);
  EXPECT_EQ(readSome(third, 5s), "EOF");
  ::close(third);
  EXPECT_EQ(relay->refused(), 1u);
  ::close(a);
  ASSERT_TRUE(waitUntil([&] { return relay->live() == 1; }, PortRelay::kDrain + 3s));
  EXPECT_TRUE(roundTrip(relay->local_port()));
  ::close(b);
  EXPECT_EQ(relay->accepted(), 3u);
}

// With no descriptor left the listener waits for one instead of spinning on the queued
// connection, and relays it once descriptors are back.
TEST(PortRelay, FullDescriptorTableWaits) {
  Server server(Server::echo);
  std::string error;
  auto relay = PortRelay::open(freePort(), "127.0.0.1", server.port(), &error);
  ASSERT_TRUE(relay) << error;
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(c, 0);
  // The lowest free number is what the next descriptor would get: a limit there fails it.
  const int lowest = ::dup(0);
  ::close(lowest);
  rlimit tight = saved;
  tight.rlim_cur = rlim_t(lowest);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(relay->local_port()));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  const double before = cpuSeconds();
  std::this_thread::sleep_for(1s);
  const double used = cpuSeconds() - before;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  ASSERT_TRUE(connected);
  EXPECT_LT(used, 0.3) << "the listener spun";
  EXPECT_EQ(relay->accepted(), 0u);
  ASSERT_EQ(::send(c, "y", 1, MSG_NOSIGNAL), 1);
  EXPECT_EQ(readSome(c, 5s), "y");
  ::close(c);
}
