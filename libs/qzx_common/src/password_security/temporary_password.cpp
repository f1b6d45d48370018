// The temporary password: made in memory at first use, never written to a file.
#include <sodium.h>

#include <mutex>
#include <shared_mutex>

#include "config/forget.h"
#include "config/lazy_record.h"
#include "qzx_common/config/config.h"
#include "qzx_common/config/option_keys.h"

namespace qzx::config {
namespace {

// The record is not destroyed at exit, so late callers can still reach it.
LazyRecord<std::string>& temporary_record() {
  static auto* t = new LazyRecord<std::string>(temporary_password_rule);
  return *t;
}
LazyRecord<std::string>& temporary() { return temporary_record().ready(); }

}  // namespace

std::string random_string(size_t length, std::string_view alphabet) {
  // libsodium is set up once, before the first draw; the static makes this hold across threads
  // too.
  static const bool ready = sodium_init() >= 0;
  (void)ready;
  std::string out;
  out.reserve(length);
  // The alphabet must not be empty when length is above zero, because index 0 is read even then.
  const auto n = static_cast<uint32_t>(alphabet.size());
  // randombytes_uniform avoids the slight bias of a plain remainder.
  for (size_t i = 0; i < length; ++i) out += alphabet[randombytes_uniform(n)];
  return out;
}

std::string temporary_password_rule() {
  std::string length_option = get_option(keys::kTemporaryPasswordLength);
  // Just "8" and "10" are honoured; any other setting, such as "7", gives 6 characters.
  size_t length = length_option == "10" ? 10 : length_option == "8" ? 8 : 6;
  bool numeric = get_option(keys::kAllowNumericOneTimePassword) == "Y";
  return random_string(length, numeric ? kDigitAlphabet : kPasswordAlphabet);
}

void update_temporary_password() {
  // Made before the lock is taken, so readers do not wait while options are read and random
  // characters drawn.
  std::string fresh = temporary_password_rule();
  auto& t = temporary();
  std::unique_lock l(t.mu);
  t.value = std::move(fresh);
}

std::string temporary_password() {
  auto& t = temporary();
  std::shared_lock l(t.mu);
  // The copy is made while the shared lock is held, so a concurrent update cannot change the text
  // halfway through.
  return t.value;
}

// Works on the record itself and does not pass through ready() first.
void forget_temporary_password() { temporary_record().forget(); }

}  // namespace qzx::config
