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

// None on any failure (bad or non-loopback URL, connection, time-out, unreadable reply),
// with the reason in `error`.
std::optional<HttpReply> http_send(const std::string& url, const std::string& method,
                                   const std::optional<std::string>& body, const HttpHeaders& headers,
                                   std::string* error, int timeout_ms = 30000);

}  // namespace standin
