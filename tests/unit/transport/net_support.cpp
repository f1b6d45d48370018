#include "net_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>

#include "qzx_common/bytes_codec.h"

extern char** environ;

namespace net_test {

using testing_support::start_on_free_port;

Microsocks::Microsocks(std::string user, std::string password) {
  port_ = start_on_free_port(daemon_, (dir_.path() / "microsocks.log").string(),
                             [&](unsigned short port) {
                               std::vector<std::string> a = {"microsocks", "-i", "127.0.0.1",
                                                             "-p", std::to_string(port)};
                               if (!user.empty()) {
                                 a.insert(a.end(), {"-u", user, "-P", password});
                               }
                               return a;
                             });
}

Dante::Dante() {
  port_ = start_on_free_port(daemon_, (dir_.path() / "danted.out").string(), [&](unsigned short port) {
    testing_support::write_file(
        dir_.path() / "danted.conf",
        "logoutput: " + (dir_.path() / "danted.log").string() +
            "\n"
            "internal: 127.0.0.1 port = " +
            std::to_string(port) +
            "\n"
            "external: 127.0.0.1\n"
            "socksmethod: none\n"
            "clientmethod: none\n"
            "user.privileged: root\n"
            "user.unprivileged: nobody\n"
            "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
            "socks pass {\n from: 127.0.0.0/8 to: 127.0.0.0/8\n command: connect\n log: connect\n}\n");
    return std::vector<std::string>{"danted", "-f", (dir_.path() / "danted.conf").string(), "-N",
                                    "1"};
  });
}

std::string Dante::log() const {
  std::ifstream in(dir_.path() / "danted.log");
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// ------------------------------------------------------------------ scripted server

ScriptedServer::ScriptedServer(Script script, bool ipv6) : ipv6_(ipv6), script_(std::move(script)) {
  listen_fd_ = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (ipv6) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin6_port);
  } else {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ::listen(listen_fd_, 64);
  thread_ = std::thread([this] {
    for (;;) {
      // On stop, connections already queued are still served, so that a client that
      // connected just before the end is not lost.
      bool last_round = stop_;
      pollfd p{listen_fd_, POLLIN, 0};
      if (::poll(&p, 1, last_round ? 0 : 50) <= 0) {
        if (last_round) break;
        continue;
      }
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      ++accepted_;
      workers_.emplace_back([this, fd] {
        if (script_) script_(fd);
        ::close(fd);
      });
    }
  });
}

ScriptedServer::~ScriptedServer() {
  stop_ = true;
  thread_.join();
  ::close(listen_fd_);
  for (auto& w : workers_) w.join();
}

int ScriptedServer::accepted_soon(int at_least) const {
  // Wide: the machine may be busy; it returns as soon as the count is reached.
  for (int i = 0; i < 1000 && accepted_.load() < at_least; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return accepted_.load();
}

std::string ScriptedServer::address() const {
  return (ipv6_ ? std::string("[::1]:") : std::string("127.0.0.1:")) + std::to_string(port_);
}

bool send_all(int fd, const void* p, size_t n) {
  auto c = static_cast<const char*>(p);
  while (n) {
    ssize_t k = ::send(fd, c, n, MSG_NOSIGNAL);
    if (k <= 0) return false;
    c += k;
    n -= size_t(k);
  }
  return true;
}
bool send_all(int fd, const std::string& s) { return send_all(fd, s.data(), s.size()); }
bool send_all(int fd, const std::vector<uint8_t>& b) { return send_all(fd, b.data(), b.size()); }

std::string read_until(int fd, const std::string& delimiter) {
  std::string got;
  char c;
  while (got.size() < delimiter.size() ||
         got.compare(got.size() - delimiter.size(), delimiter.size(), delimiter) != 0) {
    if (::recv(fd, &c, 1, 0) != 1) break;
    got += c;
  }
  return got;
}

bool read_exact(int fd, void* p, size_t n) {
  auto c = static_cast<char*>(p);
  while (n) {
    ssize_t k = ::recv(fd, c, n, 0);
    if (k <= 0) return false;
    c += k;
    n -= size_t(k);
  }
  return true;
}

std::vector<uint8_t> frame(const std::vector<uint8_t>& payload) {
  auto h = *qzx::frame_header(payload.size());
  h.insert(h.end(), payload.begin(), payload.end());
  return h;
}

std::optional<std::vector<uint8_t>> read_frame(int fd) {
  uint8_t b[4] = {};
  if (!read_exact(fd, b, 1)) return std::nullopt;
  size_t h = (b[0] & 3) + 1;
  if (h > 1 && !read_exact(fd, b + 1, h - 1)) return std::nullopt;
  uint32_t v = 0;
  for (size_t i = 0; i < h; ++i) v |= uint32_t(b[i]) << (8 * i);
  std::vector<uint8_t> payload(v >> 2);
  if (!payload.empty() && !read_exact(fd, payload.data(), payload.size())) return std::nullopt;
  return payload;
}

void echo_script(int fd) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return;
    if (!send_all(fd, buf, size_t(n))) return;
  }
}

}  // namespace net_test
