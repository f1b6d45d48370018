/*
 * Runs a real turnserver process, a scripted UDP server and a log recorder, so that tests can
 * exercise a STUN client and read back what happened. Coturn picks a port, writes a config, spawns
 * the server and waits for a STUN answer. UdpResponder calls its script on a thread of its own and
 * sends back the datagrams it returns, which make_stun_reply can build. UdpResponder and
 * LogCapture guard their record lists with a mutex and hand out copies, since a test may read
 * while another thread appends.
 */
#include "probe_support.h"

#include "daemons.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <stdexcept>

extern char** environ;

namespace probe_test {
namespace {

// With port 0 the kernel picks a free port, so the number is read back with getsockname and given
// to the caller in host order. Returns -1, with no descriptor left open, if the socket cannot be
// made or bound.
int bound_udp6(unsigned short port, unsigned short* actual) {
  int fd = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  a.sin6_port = htons(port);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  if (actual) *actual = ntohs(a.sin6_port);
  return fd;
}

void put16(std::vector<uint8_t>& v, uint16_t x) {
  v.push_back(x >> 8);
  v.push_back(x & 0xff);
}

// A request that coturn answers: enough to tell that it is up.
bool stun_answers(unsigned short port) {
  unsigned short local;
  int fd = bound_udp6(0, &local);
  if (fd < 0) return false;
  // These eight bytes and the twelve id bytes pushed below make 20, a whole request without
  // attributes, hence the zero length field.
  std::vector<uint8_t> req = {0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42};
  for (int i = 0; i < 12; ++i) req.push_back(static_cast<uint8_t>(i * 7 + 1));
  sockaddr_in6 to{};
  to.sin6_family = AF_INET6;
  to.sin6_addr = in6addr_loopback;
  to.sin6_port = htons(port);
  sendto(fd, req.data(), req.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  pollfd p{fd, POLLIN, 0};
  // The 200 ms limit lets start() get back to its deadline and its check for an early exit while
  // the server is still silent.
  bool ok = poll(&p, 1, 200) == 1;
  if (ok) {
    uint8_t buf[512];
    ok = recv(fd, buf, sizeof buf, 0) >= 20 && buf[0] == 0x01 && buf[1] == 0x01;
  }
  close(fd);
  return ok;
}

}  // namespace


Coturn::Coturn() {
  // The port is free when probed but unguarded between close and the server's own bind, so a lost
  // race costs one attempt and the next takes a fresh port. An exception from start() ends the
  // retries at once.
  for (int attempt = 0; attempt < 5; ++attempt) {
    unsigned short port = 0;
    int fd = bound_udp6(0, &port);
    if (fd < 0) continue;
    close(fd);
    if (start(port)) {
      port_ = port;
      return;
    }
  }
  throw std::runtime_error("coturn did not start");
}

Coturn::~Coturn() { stop(); }

bool Coturn::start(unsigned short port) {
  auto conf = dir_.path() / "turnserver.conf";
  {
    // The block closes the stream before the spawn, so the server finds the whole config on disk.
    std::ofstream out(conf);
    out << "listening-ip=::1\n"
        << "listening-port=" << port << "\n"
        << "stun-only\nno-tls\nno-dtls\nno-tcp\nno-cli\nno-auth\nno-software-attribute\n"
        << "userdb=" << (dir_.path() / "turndb").string() << "\n"
        << "pidfile=" << (dir_.path() / "turnserver.pid").string() << "\n"
        << "log-file=stdout\nsimple-log\n";
  }
  auto log = (dir_.path() / "turnserver.log").string();
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Descriptor 1 must point at the log before 2 is duplicated from it. O_APPEND keeps the output
  // of earlier attempts.
  posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  std::string conf_s = conf.string();
  std::vector<char*> argv = {const_cast<char*>("turnserver"), const_cast<char*>("-c"), conf_s.data(), nullptr};
  int rc = posix_spawnp(&pid_, "turnserver", &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) {
    pid_ = -1;
    throw std::runtime_error("cannot start turnserver");
  }
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < until) {
    int status;
    // The child has exited and is now reaped, so pid_ is cleared to keep stop() from signalling a
    // number the system may reuse.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    // Ours, not another test's server that took the port first.
    if (testing_support::holds_port(pid_, port, testing_support::Proto::Udp) && stun_answers(port))
      return true;
  }
  stop();
  return false;
}

void Coturn::stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  // 40 waits of 50 ms give the server about two seconds to end by itself before SIGKILL and a
  // blocking wait.
  for (int i = 0; i < 40; ++i) {
    int status;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(pid_, SIGKILL);
  int status;
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

UdpResponder::UdpResponder(Script script) : script_(std::move(script)) {
  fd_ = bound_udp6(0, &port_);
  if (fd_ < 0) throw std::runtime_error("cannot bind responder");
  // Started last, because loop() uses script_ and fd_ as soon as it runs.
  thread_ = std::thread([this] { loop(); });
}

UdpResponder::~UdpResponder() {
  stop_ = true;
  // The join comes before the close, so loop() cannot poll a closed descriptor.
  thread_.join();
  close(fd_);
}

std::vector<std::vector<uint8_t>> UdpResponder::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

void UdpResponder::loop() {
  while (!stop_) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 20) != 1) continue;
    uint8_t buf[2048];
    sockaddr_in6 from{};
    socklen_t len = sizeof from;
    ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0) continue;
    std::vector<uint8_t> request(buf, buf + n);
    int index;
    {
      // The request is stored before any reply goes out, so a client that has its answer will find
      // it in requests(). The lock ends before the script runs, so a script may itself call
      // requests().
      std::lock_guard lock(mu_);
      requests_.push_back(request);
      index = static_cast<int>(requests_.size()) - 1;
    }
    for (const auto& reply : script_(request, index)) {
      sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
  }
}

unsigned short unused_udp_port() {
  unsigned short port = 0;
  int fd = bound_udp6(0, &port);
  close(fd);
  return port;
}

std::vector<uint8_t> make_stun_reply(const std::vector<uint8_t>& request, const StunReply& r) {
  // The request must hold at least 20 bytes; the id is bytes 8 to 19.
  std::vector<uint8_t> id(request.begin() + 8, request.begin() + 20);
  if (r.wrong_id) id[0] ^= 0xff;
  const uint8_t cookie[4] = {0x21, 0x12, 0xA4, 0x42};
  std::vector<uint8_t> attrs;
  auto address = [&](uint16_t type, const std::pair<std::string, unsigned short>& a, bool x) {
    uint8_t raw[16];
    bool v6 = a.first.find(':') != std::string::npos;
    inet_pton(v6 ? AF_INET6 : AF_INET, a.first.c_str(), raw);
    size_t n = v6 ? 16 : 4;
    put16(attrs, type);
    put16(attrs, static_cast<uint16_t>(4 + n));
    attrs.push_back(0);
    attrs.push_back(v6 ? 2 : 1);
    put16(attrs, x ? static_cast<uint16_t>(a.second ^ 0x2112) : a.second);
    for (size_t i = 0; i < n; ++i) {
      uint8_t mask = i < 4 ? cookie[i] : id[i - 4];
      attrs.push_back(x ? raw[i] ^ mask : raw[i]);
    }
  };
  if (r.xor_mapped) address(0x0020, *r.xor_mapped, true);
  if (r.mapped) address(0x0001, *r.mapped, false);
  if (r.error_code) {
    const auto& reason = r.error_code->second;
    put16(attrs, 0x0009);
    // The length leaves out the padding added below: "Unknown Attribute" has 17 bytes, so the
    // field says 21, and the 25 bytes with the attribute header are padded to 28.
    put16(attrs, static_cast<uint16_t>(4 + reason.size()));
    attrs.push_back(0);
    attrs.push_back(0);
    attrs.push_back(static_cast<uint8_t>(r.error_code->first / 100));
    attrs.push_back(static_cast<uint8_t>(r.error_code->first % 100));
    attrs.insert(attrs.end(), reason.begin(), reason.end());
    while (attrs.size() % 4) attrs.push_back(0);
  }
  std::vector<uint8_t> out;
  put16(out, r.type);
  put16(out, static_cast<uint16_t>(attrs.size()));
  for (int i = 0; i < 4; ++i) out.push_back(r.wrong_cookie ? cookie[i] ^ 1 : cookie[i]);
  out.insert(out.end(), id.begin(), id.end());
  out.insert(out.end(), attrs.begin(), attrs.end());
  return out;
}

LogCapture::LogCapture() {
  qzx::log::set_observer([this](qzx::log::Level level, std::string_view target, std::string_view msg) {
    std::lock_guard lock(mu_);
    records_.push_back({level, std::string(target), std::string(msg)});
    cv_.notify_all();
  });
}

// The observer holds a pointer to this object, so it must be unset before the members go away.
LogCapture::~LogCapture() { qzx::log::set_observer(nullptr); }

std::vector<LogRecord> LogCapture::records() const {
  std::lock_guard lock(mu_);
  return records_;
}

std::vector<std::string> LogCapture::messages(const std::string& target) const {
  std::vector<std::string> out;
  for (const auto& r : records()) {
    if (r.target == target) out.push_back(r.message);
  }
  return out;
}

bool LogCapture::has(qzx::log::Level level, const std::string& target, const std::string& message) const {
  for (const auto& r : records()) {
    if (r.level == level && r.target == target && r.message == message) return true;
  }
  return false;
}

bool LogCapture::wait_for_prefix(const std::string& prefix, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mu_);
  // The predicate is tested before the first wait, so a record that came earlier counts too.
  // Returns false when the limit passes without a match.
  return cv_.wait_for(lock, limit, [&] {
    for (const auto& r : records_) {
      if (r.message.rfind(prefix, 0) == 0) return true;
    }
    return false;
  });
}

}  // namespace probe_test
