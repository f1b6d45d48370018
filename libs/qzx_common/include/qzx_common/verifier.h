// Certificate verification of the built-in TLS stack: its root store and NoVerifier, the
// verifier that accepts every server certificate (used only when the user allowed it).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

typedef struct x509_store_st X509_STORE;
typedef struct ssl_ctx_st SSL_CTX;

namespace qzx::verifier {

// Signature schemes as TLS code points.
struct SignatureScheme {
  std::string_view name;
  uint16_t code;
};

class NoVerifier {
 public:
  std::string debug_name() const { return "NoVerifier"; }
  // End-entity certificate, intermediates, server name, OCSP response, time: all accepted.
  bool verify_server_cert() const { return true; }
  bool verify_tls12_signature() const { return true; }
  bool verify_tls13_signature() const { return verify_tls12_signature(); }
  std::vector<SignatureScheme> supported_verify_schemes() const;

  // Makes ctx accept any server certificate and advertise the schemes above (those the
  // library allows at its security level).
  void install(SSL_CTX* ctx) const;
};

// Number of anchors compiled into the program.
size_t builtin_root_count();

// A new root store: the built-in anchors, then the roots the system trusts for TLS
// servers (SSL_CERT_FILE / SSL_CERT_DIR when set, else the system bundle). Certificates
// that do not parse are skipped; failures to read the system's roots are returned in
// errors. nullptr only when no store could be made at all.
X509_STORE* build_root_store(std::vector<std::string>* errors);

// The same store, built again only when the system's root files or the variables naming
// them changed; parsing the roots costs far more than a handshake. Returns a new
// reference (the caller owns it) and the errors of the last read.
X509_STORE* shared_root_store(std::vector<std::string>* errors);

}  // namespace qzx::verifier
