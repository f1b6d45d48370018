/*
 * Gathers trusted root certificates into OpenSSL stores and sets up contexts for NoVerifier.
 * build_root_store joins the built-in certificates with those of the system's file and folders.
 * shared_root_store keeps one such store for the process and rebuilds it when the paths, change
 * times or sizes it was read from differ. Callers receive their own reference to a store and must
 * free it.
 */
#include "qzx_common/verifier.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <ranges>
#include <sstream>

namespace qzx::verifier {

extern const char* const kBuiltinRootsPem;

namespace {

constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kEnd = "-----END CERTIFICATE-----";

// Every certificate block of a PEM text that parses; the others are skipped.
std::vector<X509*> parse_pem_certs(std::string_view text) {
  std::vector<X509*> out;
  size_t pos = 0;
  while (true) {
    size_t b = text.find(kBegin, pos);
    if (b == std::string_view::npos) break;
    size_t e = text.find(kEnd, b);
    // A block with no end marker stops the scan, and the certificates found before it are still
    // returned.
    if (e == std::string_view::npos) break;
    e += kEnd.size();
    std::string_view block = text.substr(b, e - b);
    // The BIO reads straight from the text without copying, so the text must outlive it.
    BIO* bio = BIO_new_mem_buf(block.data(), static_cast<int>(block.size()));
    if (bio) {
      if (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) out.push_back(cert);
      BIO_free(bio);
    }
    // Moves on even when the block did not parse, so one bad certificate does not hide those after
    // it.
    pos = e;
  }
  // Failed parses leave entries in the thread's OpenSSL error queue, which a later TLS call on
  // this thread could take for its own failure.
  ERR_clear_error();
  return out;
}

// Parsed once; the certificates stay for the life of the process.
const std::vector<X509*>& builtin_roots() {
  // Initialising a local static is thread-safe, so threads that race here still parse only once.
  static auto* roots = new std::vector<X509*>(parse_pem_certs(kBuiltinRootsPem));
  return *roots;
}

bool read_file(const std::filesystem::path& path, std::string* text, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "could not load PEM file " + path.string() + ": " + std::strerror(errno);
    return false;
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  *text = ss.str();
  return true;
}

void add_certs(X509_STORE* store, std::string_view text) {
  for (X509* cert : parse_pem_certs(text)) {
    X509_STORE_add_cert(store, cert);  // a duplicate is not an error worth telling
    // The store holds a reference of its own, so this gives up only the one from parsing.
    X509_free(cert);
  }
  ERR_clear_error();
}

// The system's trusted roots: the bundle file and, when named, the folder of the
// variables the system stack honours as well.
void add_system_roots(X509_STORE* store, std::vector<std::string>* errors) {
  const char* env_file = std::getenv(X509_get_default_cert_file_env());
  const char* env_dir = std::getenv(X509_get_default_cert_dir_env());
  std::string file = env_file ? env_file : X509_get_default_cert_file();
  std::string text, error;
  std::error_code ec;
  // A file named by the variable is read even when missing, so that the user's mistake is
  // recorded. A missing default file is passed over in silence.
  if (env_file || std::filesystem::exists(file, ec)) {
    if (read_file(file, &text, &error))
      add_certs(store, text);
    else
      errors->push_back(error);
  }
  if (env_dir) {
    for (const auto& part : std::string_view(env_dir) | std::views::split(':')) {
      std::filesystem::path dir(std::string(part.begin(), part.end()));
      // Two colons in a row, or one at either end, give an empty name, which is skipped.
      if (dir.empty()) continue;
      std::filesystem::directory_iterator it(dir, ec), end;
      if (ec) {
        errors->push_back("could not read certificate folder " + dir.string() + ": " + ec.message());
        continue;
      }
      for (; it != end; it.increment(ec)) {
        if (ec) break;
        // File names play no part: each regular file is scanned for certificates, and links to
        // files count as well.
        if (!it->is_regular_file(ec)) continue;
        if (read_file(it->path(), &text, &error))
          add_certs(store, text);
        else
          errors->push_back(error);
      }
    }
  }
}

}  // namespace

std::vector<SignatureScheme> NoVerifier::supported_verify_schemes() const {
  return {
      {"rsa_pkcs1_sha1", 0x0201},         {"ecdsa_sha1", 0x0203},
      {"rsa_pkcs1_sha256", 0x0401},       {"ecdsa_secp256r1_sha256", 0x0403},
      {"rsa_pkcs1_sha384", 0x0501},       {"ecdsa_secp384r1_sha384", 0x0503},
      {"rsa_pkcs1_sha512", 0x0601},       {"ecdsa_secp521r1_sha512", 0x0603},
      {"rsa_pss_rsae_sha256", 0x0804},    {"rsa_pss_rsae_sha384", 0x0805},
      {"rsa_pss_rsae_sha512", 0x0806},    {"ed25519", 0x0807},
      {"ed448", 0x0808},
  };
}

void NoVerifier::install(SSL_CTX* ctx) const {
  SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
  SSL_CTX_set_cert_verify_callback(
      ctx, [](X509_STORE_CTX*, void*) -> int { return NoVerifier().verify_server_cert() ? 1 : 0; },
      nullptr);
  // OpenSSL's own names for the schemes; it drops those its security level forbids.
  static const char* const kOpenSslNames[] = {
      "RSA+SHA1",   "ECDSA+SHA1",   "RSA+SHA256", "ECDSA+SHA256", "RSA+SHA384",
      "ECDSA+SHA384", "RSA+SHA512", "ECDSA+SHA512", "rsa_pss_rsae_sha256",
      "rsa_pss_rsae_sha384", "rsa_pss_rsae_sha512", "ed25519", "ed448"};
  std::string list;
  for (const char* name : kOpenSslNames) {
    // The names are tried one at a time, each joined to those already accepted, because a single
    // refused name would make OpenSSL reject the whole list.
    std::string candidate = list.empty() ? name : list + ":" + name;
    if (SSL_CTX_set1_sigalgs_list(ctx, candidate.c_str()) == 1) list = candidate;
  }
  if (!list.empty()) SSL_CTX_set1_sigalgs_list(ctx, list.c_str());
  ERR_clear_error();
}

size_t builtin_root_count() { return builtin_roots().size(); }

namespace {

// What the system's roots were read from: the variables and the files' change times.
std::string roots_source_key() {
  std::string key;
  auto add = [&key](const std::string& path) {
    struct stat st {};
    key += path;
    if (::stat(path.c_str(), &st) == 0)
      key += ":" + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) +
             ":" + std::to_string(st.st_size);
    key += ";";
  };
  const char* env_file = std::getenv(X509_get_default_cert_file_env());
  const char* env_dir = std::getenv(X509_get_default_cert_dir_env());
  add(env_file ? env_file : X509_get_default_cert_file());
  if (env_dir) {
    // Marks where the folders begin, so a file and a folder setting cannot produce the same key.
    key += "dir=";
    for (const auto& part : std::string_view(env_dir) | std::views::split(':'))
      add(std::string(part.begin(), part.end()));
  }
  return key;
}

// All fields are read and written under mutex, and store carries one reference owned by the cache.
struct StoreCache {
  std::mutex mutex;
  std::string key;
  X509_STORE* store = nullptr;
  std::vector<std::string> errors;
};

StoreCache& store_cache() {
  // Never destroyed, so threads still running at process exit can go on using it.
  static auto* c = new StoreCache;
  return *c;
}

}  // namespace

X509_STORE* shared_root_store(std::vector<std::string>* errors) {
  // Taken before the files are read. If one changes during the build, the stored key is already
  // out of date and the next call builds again.
  std::string key = roots_source_key();
  auto& cache = store_cache();
  std::lock_guard lock(cache.mutex);
  if (!cache.store || cache.key != key) {
    std::vector<std::string> fresh_errors;
    X509_STORE* fresh = build_root_store(&fresh_errors);
    // A failed build leaves the cached store and key as they were, and errors is not touched.
    if (!fresh) return nullptr;
    // Drops only the cache's reference; those who obtained the old store earlier keep a valid one.
    if (cache.store) X509_STORE_free(cache.store);
    cache.store = fresh;
    cache.key = key;
    cache.errors = std::move(fresh_errors);
  }
  *errors = cache.errors;
  // This extra reference belongs to the caller. It is taken under the lock, before another thread
  // could replace and free the store.
  X509_STORE_up_ref(cache.store);
  return cache.store;
}

X509_STORE* build_root_store(std::vector<std::string>* errors) {
  X509_STORE* store = X509_STORE_new();
  if (!store) return nullptr;
  // The store adds its own reference to each certificate, so freeing the store leaves the
  // process-wide list intact.
  for (X509* cert : builtin_roots()) X509_STORE_add_cert(store, cert);
  add_system_roots(store, errors);
  ERR_clear_error();
  return store;
}

}  // namespace qzx::verifier
