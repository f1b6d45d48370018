// The protected form of stored secrets: "00" followed by the base64 text of a secret box
// under a key built from this computer's machine identifier.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "qzx_common/config/records.h"

namespace qzx {

// Key material: the machine identifier's bytes; the device public key when the
// identifier cannot be read. The identifier is read once per process.
config::Bytes get_machine_uid();

namespace config {
// Seals (XSalsa20-Poly1305, combined layout) or opens bytes under the stored-secret key.
// Opening falls back once to a key built from the device public key.
std::optional<Bytes> symmetric_crypt(const Bytes& data, bool seal);
}  // namespace config

namespace password_security {

// Texts whose character count exceeds this are not kept.
constexpr size_t kSecretLimit = 128;

// The protected form of `text`; the empty text for an empty text or one longer than
// `limit` characters; `text` unchanged (with an error line) when it already looks
// protected.
std::string encrypt_str_or_original(std::string_view text, size_t limit);

struct Opened {
  std::string text;
  bool opened = false;       // the text was protected and opened here
  bool store_again = false;  // the text was plain and should be written protected
};
Opened decrypt_str_or_original(std::string_view text);

// Decodes standard padded base64, the whole text or nothing.
std::optional<config::Bytes> base64_decode(std::string_view text);
std::string base64_encode(const config::Bytes& bytes);
// Each invalid UTF-8 sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace password_security
}  // namespace qzx
