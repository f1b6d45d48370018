// TLS for outgoing connections: the two stacks (the system's and our built-in one), the
// per-domain memory of which stack and which certificate mode worked, and the client
// configurations both stacks connect with.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/ssl/context.hpp>

typedef struct ssl_st SSL;

namespace qzx::tls {

enum class TlsType : uint8_t { Plain = 0, NativeTls = 1, BuiltinTls = 2 };

// "Plain", "NativeTls" or "BuiltinTls".
std::string_view debug_name(TlsType type);

// Short names of the two stacks in log lines.
inline constexpr std::string_view kNativeStackName = "native-tls";
inline constexpr std::string_view kBuiltinStackName = "builtin-tls";

// Domain key of a URL: after the first "://", after the last '@', up to the first '/' or '?'.
std::string domain_key(std::string_view url);

// "ws://" and "http://" URLs give Plain and never touch the caches.
std::optional<TlsType> get_cached_tls_type(std::string_view url);
// false unless option "allow-insecure-tls-fallback" is "Y"; then the cached flag, or none.
std::optional<bool> get_cached_tls_accept_invalid_cert(std::string_view url);
void upsert_tls_cache(std::string_view url, TlsType type, bool accept_invalid);
void reset_tls_cache();

// A client configuration of one of the stacks, good for one connection.
struct ClientConfig {
  std::shared_ptr<boost::asio::ssl::context> context;
  TlsType kind = TlsType::BuiltinTls;
  bool verify = true;  // false: any server certificate is accepted
};

// Either a configuration or the reason it could not be made.
struct ClientConfigResult {
  std::optional<ClientConfig> config;
  std::string error;
  bool ok() const { return config.has_value(); }
};

// Built-in stack: its own root store (built-in anchors plus the system's roots) and a
// modern profile (TLS 1.2 and up, AEAD suites only); with accept_invalid the NoVerifier.
ClientConfigResult tls_client_config(bool accept_invalid);

// System stack: the system's trust store and defaults; accept_invalid switches the
// certificate check off.
ClientConfigResult native_tls_config(bool accept_invalid);

// Sets up one connection's SSL object for the server name: SNI for DNS names and, when
// the configuration verifies, the host-name (or IP address) check. Returns false with a
// reason when OpenSSL refuses the name.
bool prepare_client_ssl(SSL* ssl, const ClientConfig& config, const std::string& server_name,
                        std::string* error);

// Text of the first error on OpenSSL's queue (or the fallback), clearing the queue.
std::string last_openssl_error(std::string_view fallback);

}  // namespace qzx::tls
