// A small blocking HTTP/1.1 client for the account-server calls: plain http to loopback
// addresses only (the stand-in never talks to the outside), one request per connection.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace standin {

struct HttpReply {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order received
  std::string body;
};

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// The most a reply may carry: a larger one fails (the account server's replies are small).
inline constexpr size_t kMaxReplyBytes = size_t(16) << 20;

// None on any failure (bad or non-loopback URL, connection, no complete reply within the
// whole request's time, a reply over `max_bytes`, unreadable reply), with the reason in `error`.
std::optional<HttpReply> http_send(const std::string& url, const std::string& method,
                                   const std::optional<std::string>& body, const HttpHeaders& headers,
                                   std::string* error, int timeout_ms = 30000, size_t max_bytes = kMaxReplyBytes);

}  // namespace standin
