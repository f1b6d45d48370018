/*
 * Turns short secrets into storable text and back: "00" followed by the base64 of an encrypted
 * box. Encryption and decryption both use protected_box to recognise text that already has this
 * form, so a value is not wrapped twice and old plain text is still readable. The cipher itself is
 * config::symmetric_crypt; the code here adds the prefix, the base64 layer and the repair of
 * invalid UTF-8.
 */
#include "qzx_common/password_security.h"

#include <sodium.h>

#include "qzx_common/log.h"

namespace qzx::password_security {
namespace {
constexpr const char* kTarget = "qzx_common::password_security";

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so "é", stored as C3 A9,
// counts as one. This makes the limit one of characters, not bytes.
size_t scalar_count(std::string_view s) {
  size_t n = 0;
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// "00" + base64 that decodes to more than a bare authenticator: a box, opened or not.
std::optional<config::Bytes> protected_box(std::string_view text) {
  if (text.size() <= 2 || text.substr(0, 2) != "00") return std::nullopt;
  return base64_decode(text.substr(2));
}

}  // namespace

std::optional<config::Bytes> base64_decode(std::string_view text) {
  if (sodium_init() < 0) return std::nullopt;
  // Room for every full group of four characters plus three spare bytes: "QUJD" gets 6 bytes and
  // uses 3. The true length arrives in len.
  config::Bytes out(text.size() / 4 * 3 + 3);
  size_t len = 0;
  // No characters ignored and no end pointer: the whole text must be canonical base64.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  out.resize(len);
  return out;
}

std::string base64_encode(const config::Bytes& bytes) {
  if (sodium_init() < 0) return {};
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0, n = s.size();
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  while (i < n) {
    unsigned char c = byte(i);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    size_t need = 0;
    // The second byte has a narrower range after some lead bytes: E0 and F0 would otherwise allow
    // overlong forms, ED surrogates, and F4 values above U+10FFFF. Lead bytes outside the three
    // ranges keep need at 0 and are invalid alone.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) need = 1;
    else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    }
    size_t k = 1;
    bool ok = need > 0;
    for (; ok && k <= need; ++k) {
      if (i + k >= n) { ok = false; break; }
      unsigned char cc = byte(i + k);
      unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
      if (cc < l || cc > h) { ok = false; break; }
    }
    if (ok) {
      out.append(s.substr(i, need + 1));
      i += need + 1;
    } else {
      out += "\xEF\xBF\xBD";
      // For E2 82 41 the check fails at k = 2, so two bytes become one replacement character and
      // 41 is read again as "A".
      i += need > 0 ? k : 1;  // the maximal valid prefix is replaced as one
    }
  }
  return out;
}

std::string encrypt_str_or_original(std::string_view text, size_t limit) {
  // Runs before the length check, so a value that is already a box of at least 16 bytes comes back
  // unchanged even when it exceeds the limit.
  if (auto box = protected_box(text); box && box->size() > 15) {
    LOG_ERROR(kTarget, "Duplicate encryption!");
    return std::string(text);
  }
  // An empty result covers both empty and too long input; callers cannot tell the two apart from
  // the text.
  if (scalar_count(text) > limit || text.empty()) return {};
  auto sealed = config::symmetric_crypt(config::Bytes(text.begin(), text.end()), true);
  return "00" + base64_encode(*sealed);
}

Opened decrypt_str_or_original(std::string_view text) {
  auto box = protected_box(text);
  if (box) {
    if (auto plain = config::symmetric_crypt(*box, false))
      return {utf8_lossy(std::string_view(reinterpret_cast<const char*>(plain->data()), plain->size())), true, false};
  }
  // Asks the caller to save the value again when it was readable plain text. A full-sized box that
  // did not open is excluded, since encrypting it would wrap it a second time; "00AAAA" decodes to
  // just 3 bytes and so counts as plain text.
  bool store_again = !text.empty() && !(box && box->size() > 15);
  return {std::string(text), false, store_again};
}

}  // namespace qzx::password_security
