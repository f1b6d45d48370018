/*
 * Opens stream connections from textual targets and provides the address helpers needed for that.
 * connect_stream first lets websocket_address rewrite the target according to configuration, and
 * the resulting scheme decides between a WebSocket and connect_tcp. connect_tcp goes through a
 * configured proxy if there is one; otherwise it tries a literal address or each resolved one in
 * turn. The helpers that split or change ports work on text alone, without any lookup.
 */
#include "qzx_common/socket_client.h"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <regex>

#include "qzx_common/config/config.h"
#include "qzx_common/proxy.h"
#include "port_text.h"
#include "qzx_common/config/option_keys.h"

namespace qzx {

namespace {

// Checks the shape, not full validity. It accepts a bare address such as 2001:db8::1, or a
// bracketed one that must have a port, such as [2001:db8::1]:80.
const char* kIpv6Pattern =
    R"(^((([a-fA-F0-9]{1,4}:{1,2})+[a-fA-F0-9]{1,4})|(\[([a-fA-F0-9]{1,4}:{1,2})+[a-fA-F0-9]{1,4}\]:\d+))$)";
const char* kIpv4Pattern =
    R"(^(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\.(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\.(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\.(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)(:\d+)?$)";

bool is_ipv6_text(const std::string& s) { return std::regex_match(s, std::regex(kIpv6Pattern)); }
bool is_ipv4_text(const std::string& s) { return std::regex_match(s, std::regex(kIpv4Pattern)); }

// Keeps empty pieces, so n separators give n + 1 parts and callers can detect surplus ones by
// count. The separator must not be empty, or the search would never advance.
std::vector<std::string> split_all(const std::string& s, const std::string& sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t p = s.find(sep, start);
    if (p == std::string::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, p - start));
    start = p + sep.size();
  }
}

// A positive signed 32-bit decimal (a leading '+' is accepted, as integer parsing does).
std::optional<int32_t> positive_i32(const std::string& s) {
  size_t i = 0;
  if (!s.empty() && (s[0] == '+')) i = 1;
  if (i >= s.size()) return std::nullopt;
  int64_t v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    v = v * 10 + (s[i] - '0');
    // Checking after each digit keeps the 64-bit accumulator from overflowing however long the
    // text is.
    if (v > INT32_MAX) return std::nullopt;
  }
  if (v <= 0) return std::nullopt;
  return int32_t(v);
}

// Accepts literal IP addresses with a port. A host name yields nothing, which is how connect_tcp
// knows it has to resolve.
std::optional<tcp::endpoint> read_socket_addr(const std::string& text) {
  std::string host, port;
  bool v6 = !text.empty() && text[0] == '[';
  if (v6) {
    size_t close = text.find(']');
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':')
      return std::nullopt;
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    size_t colon = text.rfind(':');
    if (colon == std::string::npos) return std::nullopt;
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  boost::system::error_code ec;
  auto ip = asio::ip::make_address(host, ec);
  if (ec || ip.is_v6() != v6) return std::nullopt;
  auto v = transport_detail::read_port_digits(port);
  if (!v) return std::nullopt;
  return tcp::endpoint(ip, *v);
}

}  // namespace

// An IPv6 host keeps its brackets so a port can be appended again: [2001:db8::1]:80 gives
// "[2001:db8::1]" and 80. Text without a port, or with extra colons outside the IPv6 form, yields
// nothing.
std::optional<std::pair<std::string, int32_t>> split_host_port(const std::string& address) {
  if (is_ipv6_text(address)) {
    if (address.empty() || address[0] != '[') return std::nullopt;
    auto parts = split_all(address, "]:");
    if (parts.size() != 2) return std::nullopt;
    auto port = positive_i32(parts[1]);
    if (!port) return std::nullopt;
    return std::make_pair(parts[0] + "]", *port);
  }
  if (address.find(':') == std::string::npos) return std::nullopt;
  auto parts = split_all(address, ":");
  if (parts.size() != 2) return std::nullopt;
  auto port = positive_i32(parts[1]);
  if (!port) return std::nullopt;
  return std::make_pair(parts[0], *port);
}

// An existing port is kept. A bare IPv6 address has to be recognised before the colon test, or its
// own colons would pass for a port separator.
std::string check_port(const std::string& host, int32_t default_port) {
  if (is_ipv6_text(host)) {
    if (!host.empty() && host[0] == '[') return host;
    return "[" + host + "]:" + std::to_string(default_port);
  }
  if (host.find(':') != std::string::npos) return host;
  return host + ":" + std::to_string(default_port);
}

// Adds in 64 bits so the sum cannot overflow, but does not limit it to valid ports. Text without a
// usable port comes back unchanged.
std::string increase_port(const std::string& address, int32_t offset) {
  if (is_ipv6_text(address)) {
    if (!address.empty() && address[0] == '[') {
      auto parts = split_all(address, "]:");
      if (parts.size() == 2)
        if (auto port = positive_i32(parts[1]))
          return parts[0] + "]:" + std::to_string(int64_t(*port) + offset);
    }
    return address;
  }
  if (address.find(':') == std::string::npos) return address;
  auto parts = split_all(address, ":");
  if (parts.size() == 2)
    if (auto port = positive_i32(parts[1]))
      return parts[0] + ":" + std::to_string(int64_t(*port) + offset);
  return address;
}

std::string websocket_address(const std::string& address) {
  if (config::get_option(config::keys::kAllowWebsocket) != "Y") return address;
  if (address.empty() || address.rfind("ws://", 0) == 0 || address.rfind("wss://", 0) == 0)
    return address;
  auto hp = split_host_port(address);
  if (!hp) return address;
  // The default applies when the configured server has no readable port.
  int64_t r = kDefaultRendezvousPort;
  if (auto rs = split_host_port(config::get_rendezvous_server())) r = rs->second;
  int64_t p = hp->second;
  int64_t port;
  const char* path;
  // With a rendezvous port of 5000, both 5000 and 4999 map to 5002 and /ws/id, while 5001 maps to
  // 5003 and /ws/relay.
  if (p == r) {
    port = p + 2;
    path = "/ws/id";
  } else if (p == r - 1) {
    port = p + 3;
    path = "/ws/id";
  } else {
    port = p + 2;
    path = "/ws/relay";
  }
  // IP literals get the shifted port and no path. Host names get the path and no port, leaving the
  // scheme's default port to apply.
  if (is_ipv4_text(address) || is_ipv6_text(address))
    return "ws://" + hp->first + ":" + std::to_string(port);
  std::string api = config::get_option(config::keys::kApiServer);
  const char* scheme = (api.size() >= 5 && api.rfind("https", 0) == 0) ? "wss" : "ws";
  return std::string(scheme) + "://" + hp->first + path;
}

asio::awaitable<IoResult<Stream>> connect_tcp(const std::string& target,
                                              std::optional<tcp::endpoint> local,
                                              uint64_t ms_timeout) {
  using R = IoResult<Stream>;
  // The proxy receives the target as text, so no name is resolved here on this route.
  if (auto socks = config::get_socks()) {
    auto proxy = proxy::proxy_from_url(socks->proxy, ms_timeout);
    if (!proxy.ok()) co_return R(proxy.error().to_io_error());
    if (!socks->username.empty() && !socks->password.empty())
      proxy::proxy_with_auth(*proxy, socks->username, socks->password);
    auto s = co_await proxy::proxy_connect(*proxy, target, local);
    if (!s.ok()) co_return R(s.error());
    co_return R(Stream(std::move(*s)));
  }

  std::vector<tcp::endpoint> addrs;
  if (auto ep = read_socket_addr(target)) {
    addrs.push_back(*ep);
  } else {
    size_t colon = target.rfind(':');
    if (colon == std::string::npos) co_return R(IoError::invalid_input("invalid socket address"));
    std::string port_text = target.substr(colon + 1);
    // The length limit is tested before std::stoul runs, so the conversion cannot overflow. A
    // value such as 99999 passes this test and fails the range check below.
    bool digits = !port_text.empty() && port_text.size() <= 5 &&
                  port_text.find_first_not_of("0123456789") == std::string::npos;
    if (!digits || std::stoul(port_text) > 65535)
      co_return R(IoError::invalid_input("invalid port value"));
    std::string host = target.substr(0, colon);
    // The resolver runs on Asio's own worker thread, not on this runtime's.
    auto ex = co_await asio::this_coro::executor;
    tcp::resolver resolver(ex);
    boost::system::error_code ec;
    // redirect_error puts a failed lookup into ec instead of throwing out of the coroutine. The
    // timeout argument does not cover this wait.
    auto results = co_await resolver.async_resolve(
        host, port_text, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return R(IoError::os(ec));
    for (const auto& e : results) addrs.push_back(e.endpoint());
  }
  for (const auto& remote : addrs) {
    tcp::endpoint from = local ? *local : unspecified_like(remote);
    // The deadline starts afresh for each address, so three unresponsive addresses with a 5000 ms
    // timeout can take about 15 seconds.
    auto sock = co_await connect_socket_deadline(from, remote, deadline_after(ms_timeout));
    if (!sock.ok()) continue;
    boost::system::error_code ec;
    // The local endpoint has to be read before the socket is moved into the stream.
    tcp::endpoint mine = sock->local_endpoint(ec);
    if (ec) co_return R(IoError::os(ec));
    co_return R(Stream(FramedStream(std::make_unique<TcpByteStream>(std::move(*sock)), mine)));
  }
  // Reached when every address failed or there were none; the individual errors are not reported.
  co_return R(IoError::other("Failed to connect to " + target));
}

asio::awaitable<IoResult<Stream>> connect_stream(const std::string& target, uint64_t ms_timeout) {
  std::string ws = websocket_address(target);
  if (ws.rfind("ws://", 0) == 0 || ws.rfind("wss://", 0) == 0)
    co_return co_await connect_websocket(ws, ms_timeout);
  co_return co_await connect_tcp(target, std::nullopt, ms_timeout);
}

}  // namespace qzx
