#include "port_relay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace standin {

namespace {

// The two directions of one connection: the first to end tells the other, which then has
// the drain time to finish before both sockets are shut.
struct Link {
  std::mutex m;
  std::condition_variable cv;
  int ended = 0;
};

// Moves bytes one way until the source ends or a side fails, with the kernel moving them:
// socket to pipe to socket. Returns whether the source ended cleanly.
bool pump(int from, int to) {
  int pipe[2];
  bool clean = false;
  if (::pipe2(pipe, O_CLOEXEC) != 0) return false;
  // A larger pipe moves more per call (the system may grant less).
  ::fcntl(pipe[1], F_SETPIPE_SZ, 1 << 20);
  for (;;) {
    const ssize_t n = ::splice(from, nullptr, pipe[1], nullptr, 1 << 20, SPLICE_F_MOVE | SPLICE_F_MORE);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) clean = true;
    if (n <= 0) break;
    ssize_t left = n;
    while (left > 0) {
      const ssize_t m = ::splice(pipe[0], nullptr, to, nullptr, static_cast<size_t>(left), SPLICE_F_MOVE);
      if (m < 0 && errno == EINTR) continue;
      if (m <= 0) break;
      left -= m;
    }
    if (left > 0) break;
  }
  ::close(pipe[0]);
  ::close(pipe[1]);
  return clean;
}

// One direction, and what its end means for the connection.
void direction(int from, int to, Link& link) {
  const bool clean = pump(from, to);
  std::unique_lock lock(link.m);
  ++link.ended;
  link.cv.notify_all();
  if (clean) {
    // The other side learns of the close and may still answer for a moment.
    ::shutdown(to, SHUT_WR);
    if (link.cv.wait_for(lock, PortRelay::kDrain, [&] { return link.ended == 2; })) return;
  } else if (link.ended == 2) {
    return;
  }
  // A failure or a side that stays open: both directions end now.
  ::shutdown(from, SHUT_RDWR);
  ::shutdown(to, SHUT_RDWR);
}

bool out_of_descriptors(int err) { return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM; }

}  // namespace

bool PortRelay::is_loopback(const std::string& host) {
  if (host == "localhost" || host == "::1") return true;
  in_addr a{};
  return ::inet_pton(AF_INET, host.c_str(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
}

std::unique_ptr<PortRelay> PortRelay::open(int local_port, const std::string& remote_host, int remote_port,
                                           std::string* error, size_t max_connections) {
  auto fail = [&](std::string e) -> std::unique_ptr<PortRelay> {
    if (error) *error = std::move(e);
    return nullptr;
  };
  if (local_port < 1 || local_port > 65535) return fail("Invalid local port " + std::to_string(local_port));
  if (remote_port < 1 || remote_port > 65535) return fail("Invalid remote port " + std::to_string(remote_port));
  if (!is_loopback(remote_host)) return fail("Only loopback hosts can be reached: " + remote_host);
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(std::string("socket: ") + std::strerror(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(local_port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0) {
    const int err = errno;
    ::close(fd);
    return fail("Cannot listen on port " + std::to_string(local_port) + ": " + std::strerror(err));
  }
  return std::unique_ptr<PortRelay>(
      new PortRelay(fd, local_port, remote_host, remote_port, std::max<size_t>(max_connections, 1)));
}

PortRelay::PortRelay(int listen_fd, int local_port, std::string host, int remote_port, size_t max_connections)
    : listen_fd_(listen_fd),
      stop_fd_(::eventfd(0, EFD_CLOEXEC)),
      local_port_(local_port),
      remote_host_(std::move(host)),
      remote_port_(remote_port),
      max_live_(max_connections) {
  acceptor_ = std::thread([this] { accept_loop(); });
}

PortRelay::~PortRelay() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  const uint64_t one = 1;
  (void)!::write(stop_fd_, &one, sizeof one);
  acceptor_.join();
  {
    std::unique_lock lock(mu_);
    all_ended_.wait(lock, [&] { return live_ == 0; });
  }
  ::close(listen_fd_);
  ::close(stop_fd_);
}

uint64_t PortRelay::accepted() const {
  std::lock_guard lock(mu_);
  return accepted_;
}

uint64_t PortRelay::refused() const {
  std::lock_guard lock(mu_);
  return refused_;
}

size_t PortRelay::live() const {
  std::lock_guard lock(mu_);
  return live_;
}

void PortRelay::accept_loop() {
  int backoff_ms = 0;
  for (;;) {
    pollfd p[2] = {{listen_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (p[1].revents) return;
    const int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      const int err = errno;
      if (!out_of_descriptors(err)) continue;
      // The connection stays queued; waiting lets others free their descriptors.
      if (backoff_ms == 0)
        std::fprintf(stderr, "[core] port forward %d cannot accept: %s; waiting\n", local_port_, std::strerror(err));
      backoff_ms = std::clamp(backoff_ms * 2, 10, 1000);
      pollfd stop{stop_fd_, POLLIN, 0};
      if (::poll(&stop, 1, backoff_ms) > 0) return;
      continue;
    }
    backoff_ms = 0;
    std::lock_guard lock(mu_);
    if (stopping_) {
      ::close(client);
      return;
    }
    if (live_ >= max_live_) {
      ::close(client);
      ++refused_;
      if (!full_)
        std::fprintf(stderr, "[core] port forward %d relays %zu connections, the most it takes at once; refusing more\n",
                     local_port_, live_);
      full_ = true;
      continue;
    }
    full_ = false;
    try {
      std::thread([this, client] { relay(client); }).detach();
    } catch (const std::system_error& e) {
      ::close(client);
      ++refused_;
      std::fprintf(stderr, "[core] port forward %d cannot relay a connection: %s\n", local_port_, e.what());
      continue;
    }
    ++accepted_;
    ++live_;
    open_fds_.push_back(client);
  }
}

void PortRelay::relay(int client) {
  int remote = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(remote_port_));
  if (remote_host_ == "localhost" || ::inet_pton(AF_INET, remote_host_.c_str(), &addr.sin_addr) != 1)
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = remote >= 0 && ::connect(remote, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  if (ok) {
    std::lock_guard lock(mu_);
    if (stopping_)
      ok = false;
    else
      open_fds_.push_back(remote);
  }
  if (ok) {
    const int one = 1;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(remote, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // One thread per direction, so a peer that answers while it still reads never stalls.
    Link link;
    try {
      std::thread down([client, remote, &link] { direction(remote, client, link); });
      direction(client, remote, link);
      down.join();
    } catch (const std::system_error& e) {
      std::fprintf(stderr, "[core] port forward %d cannot relay a connection: %s\n", local_port_, e.what());
    }
  }
  ended(client, remote);
}

void PortRelay::ended(int client, int remote) {
  // The last touch of this object: the destructor waits for it under the same lock.
  std::lock_guard lock(mu_);
  for (int fd : {client, remote}) {
    if (fd < 0) continue;
    open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
    ::close(fd);
  }
  --live_;
  all_ended_.notify_all();
}

}  // namespace standin
