/*
 * Turns proxy settings and target text into the values a tunnel needs: a Proxy from a URL, a
 * TargetAddr from "host:port" text, the CONNECT request, and the proxy's socket address. A SOCKS5
 * host is resolved while its URL is read, whereas an HTTP or HTTPS host stays text until
 * resolve_proxy_address looks it up. Failures travel as ProxyError, which keeps its kind and
 * detail until to_io_error flattens it for callers that work with IoError. The functions share no
 * mutable state, and name lookups block the calling thread.
 */
#include "qzx_common/proxy.h"

#include <sodium.h>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/this_coro.hpp>

#include "qzx_common/log.h"
#include "qzx_common/url.h"
#include "port_text.h"

namespace qzx::proxy {

namespace {
constexpr const char* kLog = "qzx_common::proxy";
}

// ------------------------------------------------------------------ ProxyError

const char* ProxyError::kind_name(Kind k) {
  // There is no default: a kind without a case gets the empty text, and debug() then prints its
  // detail with no name in front.
  switch (k) {
    case Kind::IoError: return "IoError";
    case Kind::TargetParseError: return "TargetParseError";
    case Kind::HttpParseError: return "HttpParseError";
    case Kind::MaximumResponseHeaderLengthExceeded: return "MaximumResponseHeaderLengthExceeded";
    case Kind::EndOfFile: return "EndOfFile";
    case Kind::UrlBadScheme: return "UrlBadScheme";
    case Kind::UrlParseScheme: return "UrlParseScheme";
    case Kind::NoHttpCode: return "NoHttpCode";
    case Kind::HttpCode200: return "HttpCode200";
    case Kind::AddressResolutionFailed: return "AddressResolutionFailed";
    case Kind::NativeTlsError: return "NativeTlsError";
  }
  return "";
}

// Two kinds build their text from number_, the others from text_ or a fixed sentence. A proxy that
// answers 407 gives "The HTTP code is not equal 200: 407".
std::string ProxyError::message() const {
  switch (kind_) {
    case Kind::IoError: return "IO Error: " + text_;
    case Kind::TargetParseError: return "Target parse error: " + text_;
    case Kind::HttpParseError: return "HTTP parse error: " + text_;
    case Kind::MaximumResponseHeaderLengthExceeded:
      return "The maximum response header length is exceeded: " + std::to_string(number_);
    case Kind::EndOfFile: return "The end of file is reached";
    case Kind::UrlBadScheme: return "The url is error: " + text_;
    case Kind::UrlParseScheme: return "The url parse error: " + text_;
    case Kind::NoHttpCode: return "No HTTP code was found in the response";
    case Kind::HttpCode200: return "The HTTP code is not equal 200: " + std::to_string(number_);
    case Kind::AddressResolutionFailed: return "The proxy address resolution failed: " + text_;
    case Kind::NativeTlsError: return "The native tls error: " + text_;
  }
  return text_;
}

// Prints the kind with its payload: HttpCode200 holding 407 becomes HttpCode200(407). Text
// payloads go between quotes as they stand, without escaping.
std::string ProxyError::debug() const {
  std::string name = kind_name(kind_);
  switch (kind_) {
    case Kind::EndOfFile:
    case Kind::NoHttpCode: return name;
    case Kind::MaximumResponseHeaderLengthExceeded:
    case Kind::HttpCode200: return name + "(" + std::to_string(number_) + ")";
    default: return name + "(\"" + text_ + "\")";
  }
}

IoError ProxyError::to_io_error() const {
  // A time-out passes through unchanged so that callers can still test its kind; the rewording
  // below would hide it behind a general error.
  if (io_ && io_->kind == IoErrorKind::TimedOut) return *io_;
  IoError e = IoError::other(message());
  // The new error has the message() text, so the system code must be copied over or it would be
  // lost.
  if (io_) e.code = io_->code;
  return e;
}

// ------------------------------------------------------------------ text operations

namespace {

// The error_code overload makes bad text an empty result instead of an exception, which matters
// because host names are routinely tried here first.
std::optional<asio::ip::address> read_ip(const std::string& text) {
  boost::system::error_code ec;
  auto a = asio::ip::make_address(text, ec);
  if (ec) return std::nullopt;
  return a;
}

// Reads "a.b.c.d:port" or "[v6]:port" as a socket address.
std::optional<tcp::endpoint> read_socket_addr(const std::string& text) {
  std::string host, port;
  if (!text.empty() && text[0] == '[') {
    size_t close = text.find(']');
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':')
      return std::nullopt;
    // For "[::1]:80" the bracket closes at index 4, so the host is the 3 characters from index 1,
    // "::1", and the port starts at index 6.
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
    auto ip = read_ip(host);
    if (!ip || !ip->is_v6()) return std::nullopt;
  } else {
    size_t colon = text.rfind(':');
    if (colon == std::string::npos) return std::nullopt;
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    auto ip = read_ip(host);
    // An IPv6 address without brackets ends up here and is refused, since its last colon could
    // belong to the address as well as to a port.
    if (!ip || !ip->is_v4()) return std::nullopt;
    // Dotted quad only; make_address accepts no other IPv4 forms anyway.
  }
  auto v = transport_detail::read_port_digits(port);
  if (!v) return std::nullopt;
  return tcp::endpoint(*read_ip(host), *v);
}

// Accepts any number of leading zeros, unlike read_port_digits, which stops at five characters.
// With allow_plus, "+8080" reads as 8080, but a lone "+" is refused because no digit follows.
std::optional<uint16_t> read_u16(const std::string& s, bool allow_plus) {
  size_t i = 0;
  if (allow_plus && !s.empty() && s[0] == '+') i = 1;
  if (i >= s.size()) return std::nullopt;
  uint32_t v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    v = v * 10 + uint32_t(s[i] - '0');
    // Checked after each digit, so v is at most 65535 before the next step and 65535 * 10 + 9 =
    // 655359 still fits in 32 bits, however long the text is.
    if (v > 65535) return std::nullopt;
  }
  return uint16_t(v);
}

std::string base64(const std::string& s) {
  // The length from sodium counts the closing NUL: 3 input bytes need 4 characters and the NUL, so
  // 5. The resize below cuts the string back to the 4 characters.
  std::string out(sodium_base64_encoded_len(s.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(s.data()),
                    s.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

// Runs a synchronous lookup on a private io_context, so the caller's thread waits until it ends.
// The first result is used and the others are dropped; whole serves only as the error text.
ProxyResult<tcp::endpoint> resolve_blocking(const std::string& host, uint16_t port,
                                            const std::string& whole) {
  asio::io_context io;
  tcp::resolver resolver(io);
  boost::system::error_code ec;
  auto results = resolver.resolve(host, std::to_string(port), ec);
  if (ec) return ProxyError::io(IoError::os(ec));
  if (results.empty())
    return ProxyError::with_text(ProxyError::Kind::AddressResolutionFailed, whole);
  return results.begin()->endpoint();
}

}  // namespace

ProxyResult<Proxy> proxy_from_url(const std::string& text, uint64_t ms_timeout) {
  auto parsed = url::parse(text);
  if (!parsed.url) {
    // Text that does not parse alone gets a second try as a SOCKS5 address. If that fails too, the
    // error reported is the one from this second parse.
    parsed = url::parse("socks5://" + text);
    if (!parsed.url)
      return ProxyError::with_text(ProxyError::Kind::UrlParseScheme, parsed.error.text);
  }
  const url::Url& u = *parsed.url;
  if (!u.has_host()) return ProxyError::with_text(ProxyError::Kind::UrlBadScheme, u.serialization);

  Proxy proxy;
  proxy.ms_timeout = ms_timeout;
  std::string host = u.host;
  // The port is added only if the URL object holds one; the defaults 80 and 443 are filled in
  // later, by the functions that read this text.
  if (u.port) host += ":" + std::to_string(*u.port);
  if (u.scheme == "http") {
    proxy.endpoint.kind = ProxyEndpoint::Kind::Http;
    proxy.endpoint.host = host;
  } else if (u.scheme == "https") {
    proxy.endpoint.kind = ProxyEndpoint::Kind::Https;
    proxy.endpoint.host = host;
  } else if (u.scheme == "socks5") {
    proxy.endpoint.kind = ProxyEndpoint::Kind::Socks5;
    uint16_t port = u.port.value_or(1080);
    std::string h = u.host;
    // The URL keeps an IPv6 host in brackets, which make_address does not accept: "[::1]" has 5
    // characters, so 3 are taken from index 1, giving "::1".
    if (u.host_kind == url::HostKind::Ipv6) h = h.substr(1, h.size() - 2);
    if (auto ip = read_ip(h)) {
      proxy.endpoint.address = tcp::endpoint(*ip, port);
    } else {
      asio::io_context io;
      tcp::resolver resolver(io);
      boost::system::error_code ec;
      // Reached when the host is a name. The endpoint stores a finished address for SOCKS5, so the
      // lookup has to happen now, and it fails the whole URL if the name cannot be resolved.
      auto results = resolver.resolve(h, std::to_string(port), ec);
      if (ec) return ProxyError::io(IoError::os(ec));
      if (results.empty())
        return ProxyError::with_text(ProxyError::Kind::UrlParseScheme, "empty host");
      proxy.endpoint.address = results.begin()->endpoint();
    }
  } else {
    return ProxyError::with_text(ProxyError::Kind::UrlBadScheme, u.scheme);
  }
  // Credentials are stored only when the URL has a password; a user name alone is not passed on.
  if (u.password) proxy_with_auth(proxy, u.username, *u.password);
  return proxy;
}

void proxy_with_auth(Proxy& proxy, const std::string& username, const std::string& password) {
  proxy.endpoint.auth = ProxyAuth{username, password};
}

namespace {
// Host and optional port of an Http/Https host text. Brackets keep an IPv6 host whole.
std::pair<std::string, std::optional<std::string>> split_host_text(const std::string& text) {
  // "[::1]:8080" splits into "::1" and "8080", and "[::1]" into "::1" with no port. Text whose
  // bracket never closes falls through to the plain split below.
  if (!text.empty() && text[0] == '[') {
    size_t close = text.find(']');
    if (close != std::string::npos) {
      std::string host = text.substr(1, close - 1);
      if (close + 1 < text.size() && text[close + 1] == ':')
        return {host, text.substr(close + 2)};
      return {host, std::nullopt};
    }
  }
  // Splits at the first colon, so whatever follows it, further colons included, becomes the port
  // text for the caller to judge.
  size_t colon = text.find(':');
  if (colon == std::string::npos) return {text, std::nullopt};
  return {text.substr(0, colon), text.substr(colon + 1)};
}
}  // namespace

ProxyResult<std::string> proxy_host(const ProxyEndpoint& endpoint) {
  // SOCKS5 endpoints hold no host text, so the name is the numeric form of the resolved address.
  if (endpoint.kind == ProxyEndpoint::Kind::Socks5) return endpoint.address.address().to_string();
  return split_host_text(endpoint.host).first;
}

ProxyResult<std::string> proxy_host_and_port(const ProxyEndpoint& endpoint) {
  switch (endpoint.kind) {
    case ProxyEndpoint::Kind::Http: return host_with_default_port(endpoint.host, 80);
    case ProxyEndpoint::Kind::Https: return host_with_default_port(endpoint.host, 443);
    case ProxyEndpoint::Kind::Socks5: return endpoint_text(endpoint.address);
  }
  return std::string();
}

std::string host_with_default_port(const std::string& host, uint16_t port) {
  if (host.find(':') != std::string::npos) return host;
  return host + ":" + std::to_string(port);
}

ProxyResult<TargetAddr> parse_target(const std::string& text) {
  TargetAddr t;
  if (auto ep = read_socket_addr(text)) {
    t.address = *ep;
    return t;
  }
  auto bad = [](const char* why) {
    return ProxyError::with_text(ProxyError::Kind::TargetParseError,
                                 std::string("Target address is invalid: ") + why);
  };
  size_t colon = text.rfind(':');
  if (colon == std::string::npos) return bad("invalid address format");
  // No plus sign is allowed here, unlike in the port of a proxy host: "example.org:+443" is
  // refused.
  auto port = read_u16(text.substr(colon + 1), false);
  if (!port) return bad("invalid address format");
  std::string host = text.substr(0, colon);
  // At most 255 bytes pass, which is what the one-byte name length in the SOCKS5 request can hold.
  if (host.size() >= 256) return bad("overlong domain");
  t.host = host;
  t.port = *port;
  return t;
}

std::pair<std::string, uint16_t> target_host_and_port(const TargetAddr& target) {
  if (target.address) return {target.address->address().to_string(), target.address->port()};
  return {target.host, target.port};
}

std::string build_connect_request(const ProxyEndpoint& endpoint, const std::string& host,
                                  uint16_t port) {
  std::string authority = host;
  // An IPv6 host needs its brackets back, or its colons would run into the port: "::1" with 443
  // becomes "[::1]:443".
  if (auto ip = read_ip(host); ip && ip->is_v6()) authority = "[" + host + "]";
  authority += ":" + std::to_string(port);
  std::string req = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n";
  if (endpoint.auth)
    req += "Proxy-Authorization: Basic " +
           base64(endpoint.auth->username + ":" + endpoint.auth->password) + "\r\n";
  // This empty line ends the request head; without it the proxy would keep waiting for more header
  // lines.
  req += "\r\n";
  return req;
}

std::string url_domain(const std::string& url) {
  std::string s = url;
  if (size_t p = s.find("://"); p != std::string::npos) s = s.substr(p + 3);
  if (size_t p = s.rfind('@'); p != std::string::npos) s = s.substr(p + 1);
  if (size_t p = s.find_first_of("/?"); p != std::string::npos) s = s.substr(0, p);
  return s;
}

// ------------------------------------------------------------------ resolution

ProxyResult<tcp::endpoint> resolve_proxy_address(const ProxyEndpoint& endpoint) {
  LOG_TRACE(kLog, "Resolving socket address");
  switch (endpoint.kind) {
    case ProxyEndpoint::Kind::Http: return resolve_host_port(endpoint.host, 80);
    case ProxyEndpoint::Kind::Https: return resolve_host_port(endpoint.host, 443);
    // Already resolved when the URL was read, so no lookup takes place.
    case ProxyEndpoint::Kind::Socks5: return endpoint.address;
  }
  return endpoint.address;
}

ProxyResult<tcp::endpoint> resolve_host_port(const std::string& host_text, uint16_t default_port) {
  auto [host, port_text] = split_host_text(host_text);
  uint16_t port = default_port;
  // A port that read_u16 refuses leaves the default in place instead of failing: "host:abc" with
  // default 80 resolves port 80.
  if (port_text)
    if (auto p = read_u16(*port_text, true)) port = *p;
  return resolve_blocking(host, port, host_text);
}

asio::awaitable<IoResult<tcp::socket>> connect_socket_timeout(const tcp::endpoint& local,
                                                              const tcp::endpoint& remote,
                                                              uint64_t ms_timeout) {
  // Turns the relative limit into a fixed deadline at the moment the coroutine starts running.
  co_return co_await connect_socket_deadline(local, remote, deadline_after(ms_timeout));
}

}  // namespace qzx::proxy
