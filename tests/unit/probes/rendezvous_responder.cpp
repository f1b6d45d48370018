/*
 * Plays the servers a NAT-type test talks to over TCP, and a Unix socket endpoint that gives one
 * fixed reply. Each server has a thread that accepts one connection at a time, reads
 * length-prefixed frames with read_frame and writes framed answers. The TCP responder records what
 * it saw and lets a script choose the reply; report_peer_port, report_port and silent_server make
 * such scripts. Reads and accepts poll in 20 ms slices, so a destructor can set stop_ and join
 * without waiting for a client.
 */
#include "rendezvous_responder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <random>
#include <stdexcept>

#include "qzx_common/bytes_codec.h"

namespace probe_test {
namespace rv = qzx::rendezvous;

namespace {

// Reads exactly n bytes unless the peer hangs up or the responder stops.
bool read_exact(int fd, uint8_t* p, size_t n, const std::atomic<bool>& stop) {
  while (n > 0) {
    pollfd pf{fd, POLLIN, 0};
    if (stop) return false;
    if (poll(&pf, 1, 20) != 1) continue;
    ssize_t r = read(fd, p, n);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

// The low two bits of the first byte give the header size less one, and the rest, little-endian,
// is the payload length. Header b1 04 means two bytes, value 1201, and 1201 >> 2 = 300 payload
// bytes. An empty frame yields an empty vector, while nullopt means a hang-up, a read error or a
// stop.
std::optional<std::vector<uint8_t>> read_frame(int fd, const std::atomic<bool>& stop) {
  uint8_t h[4] = {0, 0, 0, 0};
  if (!read_exact(fd, h, 1, stop)) return std::nullopt;
  size_t hl = (h[0] & 3) + 1;
  if (hl > 1 && !read_exact(fd, h + 1, hl - 1, stop)) return std::nullopt;
  uint32_t v = h[0] | h[1] << 8 | h[2] << 16 | uint32_t(h[3]) << 24;
  std::vector<uint8_t> payload(v >> 2);
  if (!payload.empty() && !read_exact(fd, payload.data(), payload.size(), stop)) return std::nullopt;
  return payload;
}

// Goes on after short writes and gives up quietly on an error, as when the client has already
// left.
void write_all(int fd, const std::vector<uint8_t>& bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t w = write(fd, bytes.data() + off, bytes.size() - off);
    if (w <= 0) return;
    off += static_cast<size_t>(w);
  }
}

std::vector<uint8_t> with_header(const std::vector<uint8_t>& payload) {
  auto out = *qzx::frame_header(payload.size());
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

}  // namespace

RendezvousResponder::RendezvousResponder(unsigned short port, Script script) : script_(std::move(script)) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // A port whose old connections wait in TIME_WAIT can still be listened on.
  int one = 1;
  setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 16) != 0) {
    // A failed bind is no exception: fd_ stays -1, no thread starts and ok() is false, which lets
    // RendezvousPair try other ports.
    close(fd_);
    fd_ = -1;
    return;
  }
  socklen_t len = sizeof a;
  getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  thread_ = std::thread([this] { loop(); });
}

RendezvousResponder::~RendezvousResponder() {
  stop_ = true;
  // There is no thread to join when the constructor could not listen.
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) close(fd_);
}

std::vector<SeenRequest> RendezvousResponder::seen() const {
  std::lock_guard lock(mu_);
  return seen_;
}

void RendezvousResponder::loop() {
  while (!stop_) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 20) != 1) continue;
    int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    // Returns once the client hangs up, so further clients wait in the listen backlog until then.
    serve(c);
    close(c);
  }
}

void RendezvousResponder::serve(int fd) {
  sockaddr_in peer{};
  socklen_t len = sizeof peer;
  getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len);
  // A frame that is missing, does not parse or is no probe request is still recorded, with an
  // empty serial.
  SeenRequest seen{ntohs(peer.sin_port), std::nullopt};
  auto frame = read_frame(fd, stop_);
  if (frame) {
    if (auto env = rv::parse_rendezvous_envelope(*frame); env.ok()) {
      if (auto req = rv::get_nat_probe_request(*env)) seen.serial = req->serial;
    }
  }
  {
    // Recorded before the script answers, so a client that has its reply will find its request in
    // seen().
    std::lock_guard lock(mu_);
    seen_.push_back(seen);
  }
  if (!frame) return;
  // The script runs for any complete frame, even one that did not parse as an envelope.
  for (const auto& out : script_(seen)) write_all(fd, out);
  // Wait for the client to hang up.
  while (read_frame(fd, stop_)) {
  }
}

RendezvousPair::RendezvousPair(RendezvousResponder::Script a, RendezvousResponder::Script b) {
  // Below the ephemeral range: a test beside this one that churns through connections fills
  // that range with sockets, and a listener of another test may hold any port there.
  std::mt19937 pick(std::random_device{}());
  std::uniform_int_distribution<int> port(10001, 30000);
  for (int attempt = 0; attempt < 2000; ++attempt) {
    auto one = std::make_unique<RendezvousResponder>(static_cast<unsigned short>(port(pick)), a);
    if (!one->ok()) continue;
    // The lowest pick, 10001, keeps the neighbour at 10000 or above. If that port is taken,
    // leaving this iteration destroys the first server too and frees its port. The scripts are
    // copied on each attempt so that they remain for the next.
    auto two = std::make_unique<RendezvousResponder>(one->port() - 1, b);
    if (!two->ok()) continue;
    first = std::move(one);
    second = std::move(two);
    return;
  }
  throw std::runtime_error("no two neighbouring ports free");
}

std::vector<uint8_t> framed(const rv::RendezvousEnvelope& envelope) {
  return with_header(rv::write_rendezvous_envelope(envelope));
}

std::vector<uint8_t> nat_response(int32_t port, std::optional<rv::RendezvousServerUpdate> update) {
  return framed(rv::make_nat_probe_response({port, std::move(update)}));
}

// Offset 0 tells the client the source port the server saw; another offset imitates a translated
// port, so a client on 40000 with offset 1 is told 40001.
RendezvousResponder::Script report_peer_port(int offset) {
  return [offset](const SeenRequest& s) -> std::vector<std::vector<uint8_t>> {
    return {nat_response(s.peer_port + offset)};
  };
}

RendezvousResponder::Script report_port(int32_t port) {
  return [port](const SeenRequest&) -> std::vector<std::vector<uint8_t>> { return {nat_response(port)}; };
}

// With no frames to send, serve() keeps the connection open, so the client meets silence and not a
// hang-up.
RendezvousResponder::Script silent_server() {
  return [](const SeenRequest&) { return std::vector<std::vector<uint8_t>>{}; };
}

MainProgramStandIn::MainProgramStandIn(const std::string& path, std::string reply)
    : path_(path), reply_(std::move(reply)) {
  // A socket file left at this path would make bind fail.
  unlink(path_.c_str());
  fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path_.c_str());
  if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 16) != 0)
    throw std::runtime_error("cannot listen on " + path_);
  thread_ = std::thread([this] { loop(); });
}

MainProgramStandIn::~MainProgramStandIn() {
  stop_ = true;
  thread_.join();
  close(fd_);
  unlink(path_.c_str());
}

std::string MainProgramStandIn::last_request() const {
  std::lock_guard lock(mu_);
  return last_;
}

void MainProgramStandIn::loop() {
  while (!stop_) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 20) != 1) continue;
    int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    // One connection may carry many frames, each answered in turn until the client hangs up.
    while (auto frame = read_frame(c, stop_)) {
      {
        std::lock_guard lock(mu_);
        last_.assign(frame->begin(), frame->end());
      }
      // The text and the count are both updated before the reply is written, so a client that has
      // its reply reads current values.
      ++requests_;
      write_all(c, with_header(std::vector<uint8_t>(reply_.begin(), reply_.end())));
    }
    close(c);
  }
}

}  // namespace probe_test
