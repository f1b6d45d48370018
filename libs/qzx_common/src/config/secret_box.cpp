// The secret box beneath the protected text form.
#include <sodium.h>

#include <array>
#include <cstdlib>

#include "config/key_pair_cache.h"
#include "qzx_common/password_security.h"

namespace qzx::config {
namespace {

// One nonce for every value: it is not stored, so every process of the product on every
// computer must use the same one. Never change it, or stored secrets stop opening.
constexpr std::array<uint8_t, crypto_secretbox_NONCEBYTES> kNonce = {
    'k', 'e', 's', 't', 'r', 'u', 'n', 'e', '-', 's', 't', 'o',
    'r', 'e', 'd', '-', 's', 'e', 'c', 'r', 'e', 't', '!', '!'};

struct Key {
  std::array<uint8_t, crypto_secretbox_KEYBYTES> bytes{};
  explicit Key(const Bytes& material) {
    for (size_t i = 0; i < bytes.size() && i < material.size(); ++i) bytes[i] = material[i];
  }
  ~Key() { sodium_memzero(bytes.data(), bytes.size()); }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
};

void init_sodium() {
  if (sodium_init() < 0) std::abort();
}

std::optional<Bytes> open_with(const Key& key, const Bytes& box) {
  if (box.size() < crypto_secretbox_MACBYTES) return std::nullopt;
  Bytes plain(box.size() - crypto_secretbox_MACBYTES);
  if (crypto_secretbox_open_easy(plain.data(), box.data(), box.size(), kNonce.data(), key.bytes.data()) != 0)
    return std::nullopt;
  return plain;
}

}  // namespace

std::optional<Bytes> symmetric_crypt(const Bytes& data, bool seal) {
  init_sodium();
  Bytes material = get_machine_uid();
  Key key(material);
  if (seal) {
    Bytes box(data.size() + crypto_secretbox_MACBYTES);
    crypto_secretbox_easy(box.data(), data.data(), data.size(), kNonce.data(), key.bytes.data());
    return box;
  }
  if (auto plain = open_with(key, data)) return plain;
  // Values sealed while the identifier was unreadable used the device public key.
  auto pk = public_key_for_opening();
  if (!pk || *pk == material) return std::nullopt;
  Key second(*pk);
  return open_with(second, data);
}

}  // namespace qzx::config
