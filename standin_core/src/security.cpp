// Two-factor login with a real TOTP check, the notification bot's token, the trusted devices,
// the server test of the server settings and the longest secret the core stores.
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <mutex>
#include <random>

#include "engine.h"
#include "identity.h"
#include "stores.h"
#include "kestrune/json_depth.h"

namespace standin {

namespace {

constexpr const char* kBase32 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

std::mutex& g_mu = *new std::mutex;
std::string& g_pending_secret = *new std::string;  // of the last generated link

std::string env_or(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// RFC 4648 base32 without padding; blanks are skipped, lower case reads as upper case.
// Empty for text that is not base32.
std::string base32_decode(const std::string& text) {
  std::string out;
  uint32_t buffer = 0;
  int bits = 0;
  for (char c : text) {
    if (c == ' ' || c == '=') continue;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    const char* at = std::strchr(kBase32, c);
    if (!at || !c) return {};
    buffer = (buffer << 5) | static_cast<uint32_t>(at - kBase32);
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xff));
    }
  }
  return out;
}

std::string random_secret() {
  std::random_device rd;
  std::string s;
  for (int i = 0; i < 32; ++i) s.push_back(kBase32[rd() % 32]);
  return s;
}

// RFC 6238 with HMAC-SHA1, 30-second steps, six digits.
std::string totp(const std::string& key, int64_t step) {
  unsigned char counter[8];
  for (int i = 7; i >= 0; --i) {
    counter[i] = static_cast<unsigned char>(step & 0xff);
    step >>= 8;
  }
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), counter, sizeof counter, mac, &len) || len < 20)
    return {};
  const int offset = mac[len - 1] & 0x0f;
  const uint32_t code = (static_cast<uint32_t>(mac[offset] & 0x7f) << 24) | (static_cast<uint32_t>(mac[offset + 1]) << 16) |
                        (static_cast<uint32_t>(mac[offset + 2]) << 8) | mac[offset + 3];
  std::string digits = std::to_string(code % 1000000);
  return std::string(6 - digits.size(), '0') + digits;
}

// The code of the step now, or of the step before or after (clocks drift).
bool totp_matches(const std::string& secret, const std::string& code) {
  const std::string key = base32_decode(secret);
  if (key.empty() || code.size() != 6) return false;
  const int64_t step = now_ms() / 1000 / 30;
  for (int64_t s = step - 1; s <= step + 1; ++s)
    if (totp(key, s) == code) return true;
  return false;
}

// A Telegram bot token: the bot's number, ":", and 35 letters, digits, "_" or "-".
bool valid_bot_token(const std::string& t) {
  const auto colon = t.find(':');
  if (colon == std::string::npos || colon == 0 || t.size() - colon - 1 != 35) return false;
  for (size_t i = 0; i < colon; ++i)
    if (t[i] < '0' || t[i] > '9') return false;
  for (size_t i = colon + 1; i < t.size(); ++i) {
    const char c = t[i];
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') return false;
  }
  return true;
}

// The devices as stored; KR_STANDIN_TRUSTED_DEVICES seeds them (a "time" of 0 or less is
// that many milliseconds before now).
Json trusted_devices() {
  const std::string v = store_get("identity", "trusted-devices");
  if (v.empty()) return Json::array();
  try {
    Json j = kestrune::parseJson<Json>(v);
    return j.is_array() ? j : Json::array();
  } catch (const std::exception&) {
    return Json::array();
  }
}

void seed_trusted_devices() {
  const char* seed = std::getenv("KR_STANDIN_TRUSTED_DEVICES");
  if (!seed || !*seed || !store_get("identity", "trusted-devices").empty()) return;
  try {
    Json list = kestrune::parseJson<Json>(seed);
    if (!list.is_array()) return;
    const int64_t now = now_ms();
    for (auto& d : list)
      if (d.is_object() && d.contains("time") && d["time"].is_number_integer() && d["time"].get<int64_t>() <= 0)
        d["time"] = now + d["time"].get<int64_t>();
    store_set("identity", "trusted-devices", dump(list));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[core] KR_STANDIN_TRUSTED_DEVICES: %s\n", e.what());
  }
}


void install() {
  handle("main_generate2fa", [](const Call&) {
    std::string secret = env_or("KR_STANDIN_2FA_SECRET", "");
    if (secret.empty()) secret = random_secret();
    {
      std::lock_guard lock(g_mu);
      g_pending_secret = secret;
    }
    const std::string app = env_or("KR_STANDIN_APP_NAME", "Kestrune");
    // The code is for this device: the label names its own ID (the service's when it runs).
    std::string id = my_id();
    if (id.empty()) id = "device";
    return Answer::of("otpauth://totp/" + app + ":" + id + "?secret=" + secret + "&issuer=" + app);
  });
  handle("main_verify2fa", [](const Call& c) {
    std::string secret;
    {
      std::lock_guard lock(g_mu);
      secret = g_pending_secret;
    }
    if (secret.empty() || !totp_matches(secret, c.text(0))) return Answer::of(false);
    // The secret stays with the identity; the option only says that the check is on.
    store_set("identity", "2fa-secret", secret);
    main_option_set("2fa", "totp");
    return Answer::of(true);
  });
  handle("main_has_valid_2fa_sync", [](const Call&) { return Answer::of(!main_option_get("2fa").empty()); });

  handle("main_verify_bot", [](const Call& c) {
    if (!valid_bot_token(c.text(0))) return Answer::of("invalid-bot-token");
    main_option_set("bot", c.text(0));
    return Answer::of("");
  });
  handle("main_has_valid_bot_sync", [](const Call&) { return Answer::of(!main_option_get("bot").empty()); });

  handle("main_get_trusted_devices", [](const Call&) {
    seed_trusted_devices();
    return Answer::of(dump(trusted_devices()));
  });
  handle("main_clear_trusted_devices", [](const Call&) {
    store_set("identity", "trusted-devices", "[]");
    return Answer::of(nullptr);
  });
  handle("main_remove_trusted_devices", [](const Call& c) {
    Json gone;
    try {
      gone = kestrune::parseJson<Json>(c.text(0));
    } catch (const std::exception& e) {
      return Answer::fail("main_remove_trusted_devices", e.what());
    }
    if (!gone.is_array()) return Answer::fail("main_remove_trusted_devices", "not a list of hwids");
    seed_trusted_devices();
    Json kept = Json::array();
    for (const auto& d : trusted_devices()) {
      bool drop = false;
      for (const auto& h : gone)
        if (d.is_object() && d.contains("hwid") && d["hwid"] == h) drop = true;
      if (!drop) kept.push_back(d);
    }
    store_set("identity", "trusted-devices", dump(kept));
    return Answer::of(nullptr);
  });

  handle("main_max_encrypt_len", [](const Call&) {
    const std::string v = env_or("KR_STANDIN_MAX_ENCRYPT_LEN", "128");
    return Answer::of(static_cast<uint64_t>(std::strtoull(v.c_str(), nullptr, 10)));
  });

  on_reset([] {
    std::lock_guard lock(g_mu);
    g_pending_secret.clear();
  });
}

ModuleRegistration reg("security", install, 2);

}  // namespace

}  // namespace standin
