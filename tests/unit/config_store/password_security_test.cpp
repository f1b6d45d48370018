// The protected text form and the machine identifier behind its key.
#include <sodium.h>
#include <unistd.h>

#include <chrono>
#include <regex>

#include "fixture.h"
#include "qzx_common/config/main_record.h"
#include "qzx_common/password_security.h"

using namespace qzx::password_security;
using qzx::config::Bytes;

namespace {
size_t protected_length(size_t n) { return 2 + 4 * ((n + 16 + 2) / 3); }

std::string foreign_box(size_t plain_len) {
  // Sealed under a key this computer does not have.
  if (sodium_init() < 0) abort();
  Bytes key(crypto_secretbox_KEYBYTES, 7), nonce(crypto_secretbox_NONCEBYTES, 9);
  Bytes plain(plain_len, 'p'), box(plain_len + crypto_secretbox_MACBYTES);
  crypto_secretbox_easy(box.data(), plain.data(), plain.size(), nonce.data(), key.data());
  return "00" + base64_encode(box);
}
}  // namespace

using ProtectedText = StoreTest;

TEST_F(ProtectedText, RoundTripAndExactLengths) {
  std::string two_byte;
  for (int i = 0; i < 128; ++i) two_byte += "\xC3\xA9";
  std::vector<std::string> texts = {"a", "ab", "abc", "abcde", "password123", std::string(128, 'x'), two_byte};
  std::regex shape("^00[A-Za-z0-9+/]+=*$");
  for (const auto& t : texts) {
    auto p = encrypt_str_or_original(t, kSecretLimit);
    EXPECT_EQ(p.size(), protected_length(t.size())) << t;
    EXPECT_TRUE(std::regex_match(p, shape)) << p;
    auto o = decrypt_str_or_original(p);
    EXPECT_EQ(o.text, t);
    EXPECT_TRUE(o.opened);
    EXPECT_FALSE(o.store_again);
  }
  EXPECT_EQ(encrypt_str_or_original("a", 128).size(), 26u);
  EXPECT_EQ(encrypt_str_or_original("ab", 128).size(), 26u);
  EXPECT_EQ(encrypt_str_or_original("abc", 128).size(), 30u);
  EXPECT_EQ(encrypt_str_or_original("abcde", 128).size(), 30u);
  // The same text on the same computer always gives the same protected text.
  EXPECT_EQ(encrypt_str_or_original("abc", 128), encrypt_str_or_original("abc", 128));
}

TEST_F(ProtectedText, LimitCountsCharacters) {
  EXPECT_FALSE(encrypt_str_or_original(std::string(128, 'x'), 128).empty());
  EXPECT_EQ(encrypt_str_or_original(std::string(129, 'x'), 128), "");
  EXPECT_EQ(encrypt_str_or_original("", 128), "");
  auto o = decrypt_str_or_original("");
  EXPECT_EQ(o.text, "");
  EXPECT_FALSE(o.opened);
  EXPECT_FALSE(o.store_again);
}

TEST_F(ProtectedText, DuplicateEncryptionIsRefused) {
  auto once = encrypt_str_or_original("secret", 128);
  lines.clear();
  EXPECT_EQ(encrypt_str_or_original(once, 128), once);
  auto seen = snapshot();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].message, "Duplicate encryption!");
  EXPECT_EQ(seen[0].target, "qzx_common::password_security");
  EXPECT_EQ(seen[0].level, qzx::log::Level::Error);
  // A box from elsewhere is refused the same way: the box is not opened for this test.
  auto foreign = foreign_box(10);
  EXPECT_EQ(encrypt_str_or_original(foreign, 128), foreign);
}

TEST_F(ProtectedText, PlainValuesThatLookAlmostProtected) {
  struct Case {
    std::string text;
    bool store_again;
  };
  std::vector<Case> cases = {
      {"00" + base64_encode({1, 2, 3}), true},       // decodes, but to 3 bytes
      {"00" + base64_encode(Bytes(15, 1)), true},    // 15 bytes: too short for a box
      {"00!!!!", true},                              // not base64
      {"00AB==", true},                              // non-canonical padding bits
      {"00QUJD\n", true},                            // line break
      {"00", true},
      {"plain", true},
      {foreign_box(4), false},                       // a box from another computer
      {foreign_box(0), false},                       // 16 bytes: a box, though empty
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto o = decrypt_str_or_original(c.text);
    EXPECT_EQ(o.text, c.text);
    EXPECT_FALSE(o.opened);
    EXPECT_EQ(o.store_again, c.store_again);
  }
  // A plain value is protected anew, without the duplicate line.
  lines.clear();
  auto p = encrypt_str_or_original(cases[0].text, 128);
  EXPECT_EQ(p.size(), protected_length(cases[0].text.size()));
  EXPECT_EQ(decrypt_str_or_original(p).text, cases[0].text);
  EXPECT_EQ(count("Duplicate encryption!"), 0u);
}

TEST_F(ProtectedText, InvalidUtf8InsideABoxIsReplaced) {
  auto box = qzx::config::symmetric_crypt(Bytes{'a', 0xFF, 'b', 0xE2, 0x82}, true);
  ASSERT_TRUE(box);
  auto o = decrypt_str_or_original("00" + base64_encode(*box));
  EXPECT_TRUE(o.opened);
  EXPECT_EQ(o.text, "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
}

TEST(Utf8Lossy, Table) {
  std::vector<std::pair<std::string, std::string>> cases = {
      {"abc", "abc"},
      {"\xC3\xA9", "\xC3\xA9"},
      {"\xFF", "\xEF\xBF\xBD"},
      {"\xE2\x82", "\xEF\xBF\xBD"},                    // cut short: one replacement
      {"\xE2\x82x", "\xEF\xBF\xBDx"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(utf8_lossy(in), out);
}

TEST_F(ProtectedText, MachineIdIsReadOnce) {
  auto p = encrypt_str_or_original("abc", 128);
  // Changing the file afterwards does not change the key of this process.
  testing_support::write_file(id_file, "another-machine\n");
  EXPECT_EQ(encrypt_str_or_original("abc", 128), p);
  EXPECT_TRUE(decrypt_str_or_original(p).opened);
}

TEST_F(ProtectedText, KnownVectorsUnderTheFirst32BytesOfTheIdentifier) {
  // Sealed elsewhere with the key "k" x 32 (the identifier's first 32 bytes; the tail does
  // not count) and the fixed nonce: values other processes of the product wrote.
  testing_support::write_file(id_file, std::string(32, 'k') + "tail-one");
  EXPECT_EQ(encrypt_str_or_original("abc", 128), "00HlFXM3yMgbsjHCO1P9fkjSOfhA==");
  EXPECT_EQ(encrypt_str_or_original("secret", 128), "0074tDQrOKZ0ruR9rU+k5RSDGYhMX2KA==");
  auto o = decrypt_str_or_original("0074tDQrOKZ0ruR9rU+k5RSDGYhMX2KA==");
  EXPECT_TRUE(o.opened);
  EXPECT_FALSE(o.store_again);
  EXPECT_EQ(o.text, "secret");
}

TEST_F(ProtectedText, UnreadableIdentifierFallsBackToThePublicKey) {
  testing_support::write_file(id_file, "");
  auto start = std::chrono::steady_clock::now();
  auto sealed = encrypt_str_or_original("abc", 128);
  auto took = std::chrono::steady_clock::now() - start;
  qzx::config::wait_for_key_pair_stores();
  // The user database's name decides: root tries longer.
  size_t tries = platform::effective_user_name() == "root" ? 16 : 8;
  for (size_t i = 0; i < tries; ++i)
    EXPECT_EQ(count_prefix("Failed to get machine uid in macOS retry #" + std::to_string(i) + ": "), 1u) << i;
  EXPECT_EQ(count_prefix("Failed to get machine uid in macOS retry #" + std::to_string(tries) + ":"), 0u);
  EXPECT_GE(took, std::chrono::milliseconds(50 * (tries - 1)));
  EXPECT_GE(count_prefix("Failed to get machine uid: "), 1u);
  EXPECT_EQ(count_prefix("Generated new keypair for id: "), 1u);
  for (const auto& l : snapshot()) {
    if (l.message.find("machine uid") != std::string::npos) {
      EXPECT_EQ(l.target, "qzx_common");
    }
  }

  auto pk = qzx::config::get_key_pair().second;
  EXPECT_EQ(pk.size(), 32u);
  auto o = decrypt_str_or_original(sealed);
  EXPECT_TRUE(o.opened);
  EXPECT_EQ(o.text, "abc");

  // Once the identifier can be read, the old value still opens through the public key.
  testing_support::write_file(id_file, "3f1c0b9e8d7a46e2b5c4d3e2f1a0b9c8\n");
  auto fresh = encrypt_str_or_original("abc", 128);
  EXPECT_NE(fresh, sealed);
  o = decrypt_str_or_original(sealed);
  EXPECT_TRUE(o.opened);
  EXPECT_EQ(o.text, "abc");
}

TEST_F(ProtectedText, FailuresAreLoggedAtMost30Times) {
  testing_support::write_file(id_file, "");
  for (int i = 0; i < 40; ++i) encrypt_str_or_original("abc", 128);
  qzx::config::wait_for_key_pair_stores();
  EXPECT_EQ(count_prefix("Failed to get machine uid: "), 30u);
}

TEST_F(ProtectedText, SecondTryReadsTheStoredPairWhenTheCacheIsEmpty) {
  // A value sealed under this device's public key, as an earlier run without a readable
  // identifier would have left it.
  if (sodium_init() < 0) abort();
  Bytes pk(32), sk(64);
  crypto_sign_keypair(pk.data(), sk.data());
  qzx::config::Config c;
  c.key_pair = {sk, pk};
  qzx::config::store_config(c);
  Bytes nonce = {'k', 'e', 's', 't', 'r', 'u', 'n', 'e', '-', 's', 't', 'o',
                 'r', 'e', 'd', '-', 's', 'e', 'c', 'r', 'e', 't', '!', '!'};
  Bytes plain = {'p', 'w'}, box(plain.size() + 16);
  crypto_secretbox_easy(box.data(), plain.data(), plain.size(), nonce.data(), pk.data());
  auto o = decrypt_str_or_original("00" + base64_encode(box));
  EXPECT_TRUE(o.opened);
  EXPECT_EQ(o.text, "pw");
  EXPECT_EQ(qzx::config::get_key_pair().second, pk);
}
