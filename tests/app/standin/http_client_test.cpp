// The stand-in core's HTTP client against loopback servers that answer without end or stop
// answering: each request fails with its reason within its bounds, on the caller's thread.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "http_client.h"

using namespace std::chrono_literals;

namespace {

// Checks the client against a one-connection loopback server, one table row at a time. The
// constructor has the socket listening before its thread starts, so a request can connect at once.
// That thread accepts one client, reads once, sends a head chosen by the mode, then floods, idles
// or closes. It shares the atomics stop_ and sent_ with the test's thread, and the destructor sets
// stop_ and joins.
class Server {
 public:
  // endless and stalls send the same head, without a Content-Length, so only the connection's
  // close would end the body. announcedHuge claims 1 TiB but sends one byte of it.
  enum Mode { endless, stalls, small, announcedHuge };
  explicit Server(Mode mode) : mode_(mode) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 8);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    // The port was left at 0 for bind, so the kernel picked a free one, which getsockname read
    // back.
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  // The shutdown wakes an accept4 that no client ever reached. The descriptor is closed only after
  // the join, while no thread can still use its number.
  ~Server() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/api/currentUser"; }
  size_t sent() const { return sent_; }

 private:
  void run() {
    const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return;
    char buf[4096];
    (void)!::recv(c, buf, sizeof buf, 0);
    const std::string head = mode_ == small           ? "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}"
                             : mode_ == announcedHuge ? "HTTP/1.1 200 OK\r\nContent-Length: 1099511627776\r\n\r\n{"
                                                      : "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n[";
    (void)!::send(c, head.data(), head.size(), MSG_NOSIGNAL);
    const std::string chunk(64 * 1024, '1');
    while (!stop_ && mode_ == endless) {
      const ssize_t n = ::send(c, chunk.data(), chunk.size(), MSG_NOSIGNAL);
      if (n <= 0) break;
      // Counts body bytes the kernel took, not bytes the client read, so the test's 16 MiB ceiling
      // leaves room for socket buffers above the client's 1 MiB limit.
      sent_ += size_t(n);
    }
    while (!stop_ && (mode_ == stalls || mode_ == announcedHuge)) std::this_thread::sleep_for(10ms);
    ::close(c);
  }
  Mode mode_;
  int fd_ = -1, port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<size_t> sent_{0};
  std::thread thread_;
};

}  // namespace

TEST(StandinHttpClient, RepliesAreBounded) {
  struct Case {
    const char* what;
    Server::Mode mode;
    std::string error;  // empty: the reply is taken
  };
  const Case cases[] = {
      {"endless body", Server::endless, "the reply from 127.0.0.1 is larger than 1 MiB"},
      {"stops answering", Server::stalls, "no complete reply from 127.0.0.1 within 1 s"},
      {"announces too much", Server::announcedHuge, "the reply from 127.0.0.1 is larger than 1 MiB"},
      {"a small reply", Server::small, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Server server(c.mode);
    std::string error;
    const auto started = std::chrono::steady_clock::now();
    const auto reply = standin::http_send(server.url(), "get", std::nullopt, {}, &error, 1000, size_t(1) << 20);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    if (c.error.empty()) {
      ASSERT_TRUE(reply) << error;
      EXPECT_EQ(reply->body, "{}");
    } else {
      EXPECT_FALSE(reply);
      EXPECT_EQ(error, c.error);
      EXPECT_LT(server.sent(), size_t(16) << 20);
    }
  }
}
