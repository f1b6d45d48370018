/*
 * Exchanges JSON messages with a separate service process over a Unix socket, on a fresh
 * connection for each request. The public getters and setters build a message with its kind in "t"
 * and its data in "c" and hand it to ipc_request; where a reply is expected, content then checks
 * its kind. Two flags under one mutex remember whether the service has answered and whether it is
 * down now. service_lost reads both, so a caller can tell a service that went away from one that
 * never ran.
 */
#include "service.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/local_peer.h"
#include "qzx_common/bytes_codec.h"
#include "kestrune/json_depth.h"

namespace standin {

namespace {

// The service saves its options with fsync before it answers, and a request behind a save
// waits for it: on a disk busy with builds that takes seconds, and a second's limit sent an
// option meant for the service to the local store instead.
constexpr int kTimeoutMs = 5000;

std::mutex& g_log_mu = *new std::mutex;
// Set by the first failure and cleared by the next success, so one outage logs one line;
// service_lost also reads it as the current state.
bool g_down_logged = false;
bool g_seen = false;  // the service answered once

void note_down(const std::string& why) {
  std::lock_guard lock(g_log_mu);
  if (g_down_logged) return;
  g_down_logged = true;
  if (g_seen)
    std::fprintf(stderr, "[core] service at %s stopped answering (%s); it reads as not running\n",
                 service_endpoint().c_str(), why.c_str());
  else
    std::fprintf(stderr, "[core] service at %s does not answer (%s); using the local store\n",
                 service_endpoint().c_str(), why.c_str());
}

void note_up() {
  std::lock_guard lock(g_log_mu);
  g_seen = true;
  if (!g_down_logged) return;
  g_down_logged = false;
  std::fprintf(stderr, "[core] service at %s answers again\n", service_endpoint().c_str());
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Clamped to 0 because poll takes a negative timeout as no limit; with 0 it still reports a
// descriptor that is ready.
int remaining(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// One request on a fresh connection; the reply's payload when `want_reply`.
std::optional<Json> ipc_request(const Json& message, bool want_reply) {
  if (!service_enabled()) return std::nullopt;
  const std::string path = service_endpoint();
  // What we send may be secret: a socket another local user put there gets nothing.
  if (auto refused = platform::untrusted_endpoint(path)) {
    note_down(*refused);
    return std::nullopt;
  }
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The ending null byte must fit too: with the 108 bytes of Linux, a path of 107 characters
  // passes and one of 108 is refused. The memcpy below relies on this.
  if (path.size() >= sizeof addr.sun_path) {
    note_down("path too long");
    return std::nullopt;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0 || ::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    note_down(std::strerror(errno));
    return std::nullopt;
  }
  if (auto refused = platform::untrusted_server(fd.get(), path)) {
    note_down(*refused);
    return std::nullopt;
  }
  const std::string payload = message.dump();
  const auto header = qzx::frame_header(payload.size());
  if (!header) return std::nullopt;
  std::string out(header->begin(), header->end());
  out += payload;
  // One deadline covers sending and the wait for the reply, so several slow pieces share the 5000
  // ms instead of each getting a new limit.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
  for (size_t off = 0; off < out.size();) {
    pollfd p{fd.get(), POLLOUT, 0};
    if (::poll(&p, 1, remaining(deadline)) <= 0) {
      note_down("send timed out");
      return std::nullopt;
    }
    // send may take only part of the data, so off moves by what it took. MSG_NOSIGNAL turns a
    // closed peer into an error instead of a SIGPIPE that could end the process.
    ssize_t n = ::send(fd.get(), out.data() + off, out.size() - off, MSG_NOSIGNAL);
    if (n <= 0) {
      note_down(std::strerror(errno));
      return std::nullopt;
    }
    off += static_cast<size_t>(n);
  }
  // Without a reply, success means that the socket took the bytes, not that the service acted on
  // them. The JSON null fills the optional, which the setters test with has_value.
  if (!want_reply) {
    note_up();
    return Json(nullptr);
  }
  qzx::BytesCodec codec;
  qzx::ByteBuffer buf;
  for (;;) {
    // Decoding comes before each read because a frame may arrive in pieces; codec and buf carry
    // the partial state from round to round.
    auto frame = qzx::bytes_codec_decode(codec, buf);
    if (!frame) {
      note_down(frame.error().to_string());
      return std::nullopt;
    }
    if (frame.value()) {
      const auto& bytes = *frame.value();
      try {
        Json reply = kestrune::parseJson<Json>(std::string(bytes.begin(), bytes.end()));
        note_up();
        return reply;
      } catch (const std::exception& e) {
        note_down(std::string("unreadable reply: ") + e.what());
        return std::nullopt;
      }
    }
    pollfd p{fd.get(), POLLIN, 0};
    if (::poll(&p, 1, remaining(deadline)) <= 0) {
      note_down("no reply in time");
      return std::nullopt;
    }
    auto room = buf.prepare(4096);
    ssize_t n = ::read(fd.get(), room.data(), room.size());
    if (n <= 0) {
      buf.commit(0);
      note_down(n == 0 ? "connection closed" : std::strerror(errno));
      return std::nullopt;
    }
    buf.commit(static_cast<size_t>(n));
  }
}

// The reply must be the same message kind.
std::optional<Json> content(const std::optional<Json>& reply, const char* kind) {
  if (!reply || !reply->is_object() || reply->value("t", "") != kind || !reply->contains("c")) {
    // ipc_request has already called note_up for this reply, so a wrong kind must mark the service
    // as down again.
    if (reply) note_down(std::string("unexpected reply ") + dump(*reply));
    return std::nullopt;
  }
  return (*reply)["c"];
}

}  // namespace

namespace {
// A reset starts the process over: the service has not been seen yet.
void forget_service() {
  std::lock_guard lock(g_log_mu);
  g_seen = false;
  g_down_logged = false;
}
void install_service() { on_reset(forget_service); }
ModuleRegistration reg("service", install_service, 1);
}  // namespace

bool service_lost() {
  std::lock_guard lock(g_log_mu);
  // A service that never answered sets only g_down_logged, and that case is not a loss.
  return g_seen && g_down_logged;
}

bool service_enabled() {
  const char* v = std::getenv("KR_STANDIN_SERVICE");
  return v && std::strcmp(v, "1") == 0;
}

std::string service_endpoint() {
  const char* name = std::getenv("KR_STANDIN_APP_NAME");
  return std::string("/tmp/") + (name && *name ? name : "Kestrune") + "/ipc_service";
}

std::optional<std::string> service_config_get(const std::string& name) {
  Json msg = Json::object();
  msg["t"] = "Config";
  msg["c"] = Json::array({name, nullptr});
  auto c = content(ipc_request(msg, true), "Config");
  // The name must come back as well, so a reply about another option is not taken. None means no
  // usable answer; an empty string means the service holds no text for it.
  if (!c || !c->is_array() || c->size() != 2 || (*c)[0] != name) return std::nullopt;
  return (*c)[1].is_string() ? (*c)[1].get<std::string>() : std::string();
}

bool service_config_set(const std::string& name, const std::string& value) {
  Json msg = Json::object();
  msg["t"] = "Config";
  msg["c"] = Json::array({name, value});
  return ipc_request(msg, false).has_value();
}

std::optional<Json> service_options() {
  Json msg = Json::object();
  msg["t"] = "Options";
  msg["c"] = nullptr;
  auto c = content(ipc_request(msg, true), "Options");
  if (!c || !c->is_object()) return std::nullopt;
  return c;
}

bool service_options_set(const Json& options) {
  Json msg = Json::object();
  msg["t"] = "Options";
  msg["c"] = options;
  return content(ipc_request(msg, true), "Options").has_value();
}

std::optional<Json> service_socks() {
  Json msg = Json::object();
  msg["t"] = "Socks";
  msg["c"] = nullptr;
  auto c = content(ipc_request(msg, true), "Socks");
  // JSON null is a valid answer: the optional is then filled and holds null, which socks_list
  // reads as no proxy.
  if (!c || !(c->is_object() || c->is_null())) return std::nullopt;
  return c;
}

bool service_socks_set(const std::string& proxy, const std::string& username, const std::string& password) {
  Json msg = Json::object();
  msg["t"] = "Socks";
  msg["c"] = Json{{"proxy", proxy}, {"username", username}, {"password", password}};
  return ipc_request(msg, false).has_value();
}

}  // namespace standin
