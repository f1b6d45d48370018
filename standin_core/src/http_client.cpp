/*
 * Sends one HTTP request over a fresh loopback socket and returns the parsed reply. http_send
 * wraps send_once, which splits the URL, builds the request text, connects, writes, reads until
 * the peer closes and only then parses the collected bytes. One deadline, fixed before connecting,
 * is handed to the connect, write and read steps, which share what is left of it through wait_fd.
 * The socket is non-blocking, so each step tries its call first and polls only when that call
 * cannot proceed. Steps report failure through their return value and put the reason in the
 * caller's error string.
 */
#include "http_client.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace standin {

namespace {

struct Target {
  std::string host, port, target;  // target: path and query
};

// Used where case must not matter: the URL scheme, header names and the transfer coding. The cast
// to unsigned char is needed because std::tolower is undefined for negative char values.
std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool parse_url(const std::string& url, Target& t, std::string* error) {
  const std::string scheme = "http://";
  if (lower(url.substr(0, scheme.size())) != scheme) {
    *error = "only http:// URLs are served: " + url;
    return false;
  }
  const std::string rest = url.substr(scheme.size());
  const size_t slash = rest.find_first_of("/?");
  std::string authority = rest.substr(0, slash);
  t.target = slash == std::string::npos ? "/" : rest.substr(slash);
  if (!t.target.empty() && t.target[0] == '?') t.target = "/" + t.target;
  if (authority.find('@') != std::string::npos) {
    *error = "user information in the URL is not served";
    return false;
  }
  t.port = "80";
  // An IPv6 literal contains colons itself, so the brackets mark where the host ends: "[::1]:8080"
  // gives host "::1" and port "8080". Without a port after the bracket, 80 stays.
  if (!authority.empty() && authority[0] == '[') {
    const size_t close = authority.find(']');
    if (close == std::string::npos) {
      *error = "bad host in " + url;
      return false;
    }
    t.host = authority.substr(1, close - 1);
    if (close + 1 < authority.size() && authority[close + 1] == ':') t.port = authority.substr(close + 2);
  } else {
    const size_t colon = authority.rfind(':');
    t.host = authority.substr(0, colon);
    if (colon != std::string::npos) t.port = authority.substr(colon + 1);
  }
  // A trailing colon, as in "localhost:", leaves an empty port and is refused here rather than
  // falling back to 80.
  if (t.host.empty() || t.port.empty() ||
      !std::all_of(t.port.begin(), t.port.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
    *error = "bad host or port in " + url;
    return false;
  }
  return true;
}

bool is_loopback(const sockaddr* a) {
  if (a->sa_family == AF_INET)
    return (ntohl(reinterpret_cast<const sockaddr_in*>(a)->sin_addr.s_addr) >> 24) == 127;
  if (a->sa_family == AF_INET6) return IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr);
  return false;
}

using Clock = std::chrono::steady_clock;

// Never negative, because poll takes a negative timeout as "wait for ever"; 0 makes it check once
// and return.
int remaining(Clock::time_point deadline) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return ms > 0 ? static_cast<int>(ms) : 0;
}

// True means the descriptor has something to report, which may be an error or hang-up as well as
// the requested event; the caller's next socket call finds out which. An interrupted poll starts
// again with the time still left.
bool wait_fd(int fd, short events, Clock::time_point deadline) {
  pollfd p{fd, events, 0};
  for (;;) {
    int r = ::poll(&p, 1, remaining(deadline));
    if (r > 0) return true;
    if (r == 0) return false;
    if (errno != EINTR) return false;
  }
}

// Returns a connected non-blocking descriptor that the caller must close, or -1. The loopback rule
// is applied to the resolved addresses, not to the name, and the address checked is the very one
// connected to. The loop tries the next address after a failure and stops at the first success.
int connect_loopback(const Target& t, Clock::time_point deadline, std::string* error) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (int rc = ::getaddrinfo(t.host.c_str(), t.port.c_str(), &hints, &found); rc != 0) {
    *error = "cannot resolve " + t.host + ": " + gai_strerror(rc);
    return -1;
  }
  int fd = -1;
  *error = t.host + " is not a loopback address";
  for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
    if (!is_loopback(a->ai_addr)) continue;
    fd = ::socket(a->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) continue;
    int rc = ::connect(fd, a->ai_addr, a->ai_addrlen);
    // A non-blocking connect normally returns EINPROGRESS. Writability only says that the attempt
    // has ended; SO_ERROR tells whether it succeeded, and its code goes into errno for the message
    // below.
    if (rc != 0 && errno == EINPROGRESS && wait_fd(fd, POLLOUT, deadline)) {
      int err = 0;
      socklen_t len = sizeof err;
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
      rc = err == 0 ? 0 : -1;
      errno = err;
    }
    if (rc != 0) {
      *error = std::string("cannot connect to ") + t.host + ":" + t.port + ": " + std::strerror(errno);
      ::close(fd);
      fd = -1;
    }
  }
  ::freeaddrinfo(found);
  return fd;
}

bool write_all(int fd, const std::string& data, Clock::time_point deadline) {
  size_t off = 0;
  while (off < data.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a SIGPIPE
    // that could end the process. A send may take only part of the data, hence the offset.
    ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n > 0) {
      off += static_cast<size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      if (!wait_fd(fd, POLLOUT, deadline)) return false;
    } else {
      return false;
    }
  }
  return true;
}

enum class Read { done, late, too_large, failed };

// The body length a complete head announces, if any.
std::optional<unsigned long long> announced_length(const std::string& raw, size_t head_end) {
  const std::string head = lower(raw.substr(0, head_end));
  const size_t at = head.find("\r\ncontent-length:");
  if (at == std::string::npos) return std::nullopt;
  // 17 is the length of "\r\ncontent-length:". Searching with the leading line break keeps a name
  // such as "x-content-length" from matching.
  return std::strtoull(head.c_str() + at + 17, nullptr, 10);
}

// Reads until the peer closes (each request closes its connection), at most `limit` bytes;
// a head that announces more ends the read at once.
Read read_all(int fd, std::string& out, Clock::time_point deadline, size_t limit) {
  char buf[16384];
  bool head_read = false;
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n > 0) {
      // Checked before appending, so `out` never grows past `limit`.
      if (out.size() + static_cast<size_t>(n) > limit) return Read::too_large;
      out.append(buf, static_cast<size_t>(n));
      if (!head_read) {
        if (const size_t end = out.find("\r\n\r\n"); end != std::string::npos) {
          head_read = true;
          // The head takes end + 4 bytes including its blank line, so the rest of the limit is
          // left for the body. The subtraction cannot wrap, because those bytes are already in
          // `out`.
          if (auto length = announced_length(out, end); length && *length > limit - end - 4) return Read::too_large;
        }
      }
    } else if (n == 0) {
      return Read::done;
    } else if (errno == EAGAIN || errno == EINTR) {
      if (!wait_fd(fd, POLLIN, deadline)) return Read::late;
    } else {
      return Read::failed;
    }
  }
}

// Each chunk is a hexadecimal size line, the data and a line break. For "4\r\nWiki\r\n0\r\n\r\n",
// the first size line ends at 1, data starts at 3, and pos moves to 3 + 4 + 2 = 9, where size 0
// ends the body. Anything after that is ignored; input that runs out before a zero chunk is a
// failure.
bool dechunk(const std::string& in, std::string& out) {
  size_t pos = 0;
  for (;;) {
    const size_t eol = in.find("\r\n", pos);
    if (eol == std::string::npos) return false;
    size_t size = 0;
    try {
      size = std::stoul(in.substr(pos, eol - pos), nullptr, 16);
    } catch (const std::exception&) {
      return false;
    }
    pos = eol + 2;
    if (size == 0) return true;
    if (pos + size > in.size()) return false;
    out.append(in, pos, size);
    pos += size + 2;
  }
}

bool parse_reply(const std::string& raw, HttpReply& r, std::string* error) {
  const size_t head_end = raw.find("\r\n\r\n");
  if (head_end == std::string::npos) {
    *error = "the reply has no complete head";
    return false;
  }
  const std::string head = raw.substr(0, head_end);
  size_t line_end = head.find("\r\n");
  const std::string status_line = head.substr(0, line_end);
  // "HTTP/1.1 200" is 12 characters with the status code at offset 9, so the length test
  // guarantees that the code read below is there.
  if (status_line.rfind("HTTP/1.", 0) != 0 || status_line.size() < 12) {
    *error = "not an HTTP reply: " + status_line;
    return false;
  }
  r.status = std::atoi(status_line.c_str() + 9);
  bool chunked = false;
  std::optional<size_t> length;
  while (line_end != std::string::npos) {
    const size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    const std::string line = head.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon), value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(" \t"));
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
    if (lower(name) == "transfer-encoding" && lower(value).find("chunked") != std::string::npos) chunked = true;
    if (lower(name) == "content-length") length = std::strtoul(value.c_str(), nullptr, 10);
    r.headers.emplace_back(std::move(name), std::move(value));
  }
  const std::string rest = raw.substr(head_end + 4);
  // Chunked framing takes precedence over a length. With a length, surplus bytes are dropped and a
  // shortfall fails; with neither, the body is everything up to the close.
  if (chunked) {
    if (!dechunk(rest, r.body)) {
      *error = "a broken chunked body";
      return false;
    }
  } else if (length) {
    if (rest.size() < *length) {
      *error = "the body ended early";
      return false;
    }
    r.body = rest.substr(0, *length);
  } else {
    r.body = rest;
  }
  return true;
}

std::optional<HttpReply> send_once(const std::string& url, const std::string& method,
                                   const std::optional<std::string>& body, const HttpHeaders& headers,
                                   std::string* error, int timeout_ms, size_t max_bytes) {
  Target t;
  if (!parse_url(url, t, error)) return std::nullopt;
  std::string verb;
  // Only letters pass, so a method cannot bring spaces or line breaks into the request line.
  for (char c : method) {
    if (!std::isalpha(static_cast<unsigned char>(c))) {
      *error = "bad method " + method;
      return std::nullopt;
    }
    verb += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  std::string req = verb + " " + t.target + " HTTP/1.1\r\nHost: " + t.host + ":" + t.port + "\r\n";
  for (const auto& [name, value] : headers) {
    const std::string n = lower(name);
    // Framing is ours; header texts must not break the head.
    if (n == "content-length" || n == "connection" || n == "host" || n == "transfer-encoding") continue;
    if ((name + value).find_first_of("\r\n") != std::string::npos) continue;
    req += name + ": " + value + "\r\n";
  }
  // A POST or PUT without a body still announces length 0; a GET without one sends no length.
  if (body || verb == "POST" || verb == "PUT") req += "Content-Length: " + std::to_string(body ? body->size() : 0) + "\r\n";
  // read_all takes the peer's close as the end of the reply, so without this header a server
  // keeping the connection open would hold it until the deadline.
  req += "Connection: close\r\n\r\n";
  if (body) req += *body;

  int fd = connect_loopback(t, deadline, error);
  if (fd < 0) return std::nullopt;
  std::string raw;
  bool ok = write_all(fd, req, deadline);
  if (!ok) *error = "cannot send the request";
  if (ok) {
    // The head comes on top of the body's bound.
    switch (read_all(fd, raw, deadline, max_bytes + 65536)) {
      case Read::done: break;
      case Read::late:
        *error = "no complete reply from " + t.host + " within " + std::to_string(timeout_ms / 1000) + " s";
        ok = false;
        break;
      case Read::too_large:
        *error = "the reply from " + t.host + " is larger than " + std::to_string(max_bytes >> 20) + " MiB";
        ok = false;
        break;
      case Read::failed:
        *error = std::string("the reply broke off: ") + std::strerror(errno);
        ok = false;
        break;
    }
  }
  ::close(fd);
  if (!ok) return std::nullopt;
  HttpReply r;
  if (!parse_reply(raw, r, error)) return std::nullopt;
  return r;
}

}  // namespace

std::optional<HttpReply> http_send(const std::string& url, const std::string& method,
                                   const std::optional<std::string>& body, const HttpHeaders& headers,
                                   std::string* error, int timeout_ms, size_t max_bytes) {
  std::string ignored;
  // The steps below write to `error` without checking it. It means something only when the result
  // is empty, since connect_loopback fills it in before trying any address.
  if (!error) error = &ignored;
  // Whatever a reply does, it ends as a failure here, never on the caller's thread.
  try {
    return send_once(url, method, body, headers, error, timeout_ms, max_bytes);
  } catch (const std::exception& e) {
    *error = std::string("the request failed: ") + e.what();
    return std::nullopt;
  }
}

}  // namespace standin
