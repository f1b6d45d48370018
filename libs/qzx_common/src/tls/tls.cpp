/*
 * Builds OpenSSL client contexts and remembers, per host, which TLS stack worked and whether
 * invalid certificates were accepted. A caller looks up the cached choice, builds a context with
 * tls_client_config or native_tls_config, and passes the resulting ClientConfig to
 * prepare_client_ssl before the handshake. The verify flag in that config links the steps: the
 * context checks the certificate chain, while the server name is checked through settings on the
 * individual SSL object. The two caches have separate locks and share the key made by domain_key.
 */
#include "qzx_common/tls.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/ip/address.hpp>

#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "qzx_common/config/config.h"
#include "qzx_common/log.h"
#include "qzx_common/verifier.h"
#include "qzx_common/config/option_keys.h"

namespace qzx::tls {
namespace {

namespace ssl = boost::asio::ssl;

template <class V>
struct Cache {
  std::shared_mutex mutex;
  std::unordered_map<std::string, V> map;
};

Cache<TlsType>& type_cache() {
  static auto* c = new Cache<TlsType>;
  return *c;
}
Cache<bool>& accept_invalid_cache() {
  static auto* c = new Cache<bool>;
  return *c;
}

bool is_plain_url(std::string_view url) {
  return url.starts_with("ws://") || url.starts_with("http://");
}

template <class V>
std::optional<V> lookup(Cache<V>& cache, std::string_view url) {
  // The key is built before locking to keep the locked section short. An empty result means that
  // nothing is known about this host yet.
  std::string key = domain_key(url);
  std::shared_lock lock(cache.mutex);
  auto it = cache.map.find(key);
  if (it == cache.map.end()) return std::nullopt;
  return it->second;
}

// Modern profile of the built-in stack: TLS 1.2 suites with forward secrecy and AEAD only;
// TLS 1.3 suites are all AEAD.
constexpr const char* kBuiltinTls12Ciphers =
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305:"
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256";

size_t store_size(X509_STORE* store) {
  // The list is borrowed from the store and must not be freed here.
  STACK_OF(X509_OBJECT)* objs = X509_STORE_get0_objects(store);
  return objs ? static_cast<size_t>(sk_X509_OBJECT_num(objs)) : 0;
}

std::string join_errors(const std::vector<std::string>& errors) {
  std::string out = "[";
  for (size_t i = 0; i < errors.size(); ++i) {
    if (i) out += ", ";
    out += errors[i];
  }
  return out + "]";
}

}  // namespace

std::string_view debug_name(TlsType type) {
  switch (type) {
    case TlsType::Plain: return "Plain";
    case TlsType::NativeTls: return "NativeTls";
    case TlsType::BuiltinTls: return "BuiltinTls";
  }
  return "Plain";
}

std::string domain_key(std::string_view url) {
  if (size_t p = url.find("://"); p != std::string_view::npos) url.remove_prefix(p + 3);
  if (size_t at = url.rfind('@'); at != std::string_view::npos) url.remove_prefix(at + 1);
  return std::string(url.substr(0, url.find_first_of("/?")));
}

std::optional<TlsType> get_cached_tls_type(std::string_view url) {
  if (is_plain_url(url)) return TlsType::Plain;
  return lookup(type_cache(), url);
}

std::optional<bool> get_cached_tls_accept_invalid_cert(std::string_view url) {
  // Answers false, not "unknown", when the option is off, so an acceptance cached while it was on
  // has no effect.
  if (config::get_option(qzx::config::keys::kAllowInsecureTlsFallback) != "Y") return false;
  if (is_plain_url(url)) return false;
  return lookup(accept_invalid_cache(), url);
}

void upsert_tls_cache(std::string_view url, TlsType type, bool accept_invalid) {
  if (is_plain_url(url)) return;
  std::string key = domain_key(url);
  {
    // The inner scope releases this lock before the second one is taken. The two locks are not
    // held together, which rules out a deadlock between them, but a reader may briefly see the new
    // type beside the old flag.
    std::unique_lock lock(type_cache().mutex);
    type_cache().map[key] = type;
  }
  std::unique_lock lock(accept_invalid_cache().mutex);
  accept_invalid_cache().map[key] = accept_invalid;
}

void reset_tls_cache() {
  {
    std::unique_lock lock(type_cache().mutex);
    type_cache().map.clear();
  }
  std::unique_lock lock(accept_invalid_cache().mutex);
  accept_invalid_cache().map.clear();
}

std::string last_openssl_error(std::string_view fallback) {
  // Takes the oldest entry of this thread's error queue, usually the root cause, and clears the
  // rest so that it is not blamed on a later call.
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return std::string(fallback);
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

ClientConfigResult tls_client_config(bool accept_invalid) {
  ClientConfigResult result;
  auto ctx = std::make_shared<ssl::context>(ssl::context::tls_client);
  SSL_CTX* raw = ctx->native_handle();
  SSL_CTX_set_min_proto_version(raw, TLS1_2_VERSION);
  SSL_CTX_set_options(raw, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
  if (SSL_CTX_set_cipher_list(raw, kBuiltinTls12Ciphers) != 1) {
    result.error = last_openssl_error("no usable cipher suites");
    return result;
  }
  // Returns before any roots are loaded, so this mode also works on a system without a usable root
  // store. The false flag makes prepare_client_ssl skip the name check.
  if (accept_invalid) {
    verifier::NoVerifier().install(raw);
    result.config = ClientConfig{std::move(ctx), TlsType::BuiltinTls, false};
    return result;
  }
  std::vector<std::string> errors;
  X509_STORE* store = verifier::shared_root_store(&errors);
  // Loading errors are just logged; the store is still used if it holds at least one object.
  if (!errors.empty())
    LOG_WARN("qzx_common::verifier", "native root CA certificate loading errors: {}",
             join_errors(errors));
  if (!store || store_size(store) == 0) {
    // Ownership has not passed to the context at this point, so the store is released here.
    if (store) X509_STORE_free(store);
    result.error = "no root certificates available to verify server certificates";
    return result;
  }
  SSL_CTX_set_cert_store(raw, store);  // the context owns it now
  // This covers the certificate chain; the match with the server name is set up per connection in
  // prepare_client_ssl.
  SSL_CTX_set_verify(raw, SSL_VERIFY_PEER, nullptr);
  result.config = ClientConfig{std::move(ctx), TlsType::BuiltinTls, true};
  return result;
}

ClientConfigResult native_tls_config(bool accept_invalid) {
  ClientConfigResult result;
  std::shared_ptr<ssl::context> ctx;
  try {
    ctx = std::make_shared<ssl::context>(ssl::context::tls_client);
  } catch (const std::exception& e) {
    result.error = e.what();
    return result;
  }
  SSL_CTX* raw = ctx->native_handle();
  if (accept_invalid) {
    SSL_CTX_set_verify(raw, SSL_VERIFY_NONE, nullptr);
  } else {
    // Uses OpenSSL's default certificate locations instead of the shared root store, and leaves
    // protocol versions and cipher suites at the defaults of the context.
    if (SSL_CTX_set_default_verify_paths(raw) != 1) {
      result.error = last_openssl_error("cannot load the system's trusted roots");
      return result;
    }
    SSL_CTX_set_verify(raw, SSL_VERIFY_PEER, nullptr);
  }
  // Successful calls can leave entries in the error queue, which a later SSL_get_error would take
  // for a failure.
  ERR_clear_error();
  result.config = ClientConfig{std::move(ctx), TlsType::NativeTls, !accept_invalid};
  return result;
}

bool prepare_client_ssl(SSL* ssl, const ClientConfig& config, const std::string& server_name,
                        std::string* error) {
  std::string name = server_name;
  // URLs write IPv6 addresses in brackets: "[::1]" must become "::1" before it can be parsed as an
  // address.
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']')
    name = name.substr(1, name.size() - 2);
  boost::system::error_code ec;
  auto ip = boost::asio::ip::make_address(name, ec);
  // An address is matched against the IP entries of the certificate and no server name is sent,
  // because that TLS extension carries DNS names.
  if (!ec) {
    if (config.verify &&
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), ip.to_string().c_str()) != 1) {
      *error = last_openssl_error("invalid IP address for the certificate check");
      return false;
    }
    return true;
  }
  if (SSL_set_tlsext_host_name(ssl, name.c_str()) != 1) {
    *error = last_openssl_error("invalid server name");
    return false;
  }
  if (config.verify) {
    // A whole-label wildcard such as "*.example.com" still matches, but "f*.example.com" does not.
    SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (SSL_set1_host(ssl, name.c_str()) != 1) {
      *error = last_openssl_error("invalid server name for the certificate check");
      return false;
    }
  }
  return true;
}

}  // namespace qzx::tls
