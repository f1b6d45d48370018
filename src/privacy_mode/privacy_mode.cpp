/*
 * Keeps one current privacy mode object and lets connections claim and release it. The object is
 * built on first use from a registry of factories, with a cached option choosing the key, and it
 * sits in a holder whose mutex users take before they call it. Inside the object a connection id
 * of 0 means that nobody holds privacy mode, and claims, releases and checks compare against that
 * one field. The process-wide state lives in function-local statics that are allocated once and
 * never deleted, so it stays usable while the process exits.
 */
#include "privacy_mode/privacy_mode.h"

#include "privacy_mode/macos/privacy_mode_native.h"
#include "qzx_common/config/option_keys.h"

namespace service {

namespace keys = qzx::config::keys;
namespace {

struct CachedOptions {
  std::mutex mutex;
  std::map<std::string, std::string> values;
};
CachedOptions& cached_options() {
  static auto* c = new CachedOptions;
  return *c;
}

struct SharedFlag {
  std::mutex mutex;
  bool value = false;
};
SharedFlag& flag() {
  static auto* f = new SharedFlag;
  return *f;
}

const std::string& default_impl_key() {
  static const auto* key = new std::string(kPrivacyModeImplMacos);
  return *key;
}

}  // namespace

PrivacyModeImpl::~PrivacyModeImpl() {
  MacSetPrivacyMode(false);
  conn_id_ = 0;
}

void PrivacyModeImpl::clear() {
  MacSetPrivacyMode(false);
  conn_id_ = 0;
}

PmResult<bool> PrivacyModeImpl::turn_on(std::int32_t conn_id) {
  // The holder asking again succeeds without a second native call. With 7 holding, turn_on(7)
  // returns true and turn_on(9) fails as occupied.
  if (conn_id == conn_id_) return true;
  if (conn_id_ != 0) return PrivacyError{kErrOccupied};
  if (!MacSetPrivacyMode(true)) return PrivacyError{kErrTurnOn};
  // Recorded only after the native switch succeeds, so a failed attempt leaves the mode free for
  // the next caller.
  conn_id_ = conn_id;
  return true;
}

PmStatus PrivacyModeImpl::turn_off(std::int32_t conn_id, std::optional<PrivacyModeState>) {
  // Id 0 acts for anybody: with 7 holding, 9 is refused while 0 and 7 go on. When nobody holds the
  // mode, a caller with another id also passes, and the native side is switched off again.
  if (conn_id != conn_id_ && conn_id != 0 && conn_id_ != 0) return PrivacyError{kErrNotOwner};
  if (!MacSetPrivacyMode(false)) return PrivacyError{kErrTurnOff};
  conn_id_ = 0;
  return std::monostate{};
}

PmResult<bool> PrivacyModeImpl::check_on(std::int32_t conn_id) {
  if (conn_id_ == 0) return false;
  if (conn_id_ == conn_id) return true;
  return PrivacyError{kErrOccupied};
}

PmStatus PrivacyModeImpl::check_off(std::int32_t conn_id) {
  if (conn_id != 0 && conn_id_ != 0 && conn_id_ != conn_id) return PrivacyError{kErrNotOwner};
  return std::monostate{};
}

std::unique_ptr<PrivacyMode> create_privacy_mode_impl(const std::string& impl_key) {
  return std::make_unique<PrivacyModeImpl>(impl_key);
}

PrivacyModeCreators& privacy_mode_creators() {
  static auto* registry = [] {
    auto* r = new PrivacyModeCreators;
    r->creators.emplace(kPrivacyModeImplMacos, &create_privacy_mode_impl);
    return r;
  }();
  return *registry;
}

std::shared_ptr<PrivacyModeHolder> current_privacy_mode() {
  static auto* holder = [] {
    std::string key = get_cached_option(keys::kPrivacyModeImplKey);
    // An unset option reads as empty text and, like an unknown key, falls back to the macOS
    // implementation.
    if (key != kPrivacyModeImplMacos) key = default_impl_key();
    auto h = std::make_shared<PrivacyModeHolder>();
    auto& registry = privacy_mode_creators();
    std::lock_guard lock(registry.mutex);
    if (auto it = registry.creators.find(key); it != registry.creators.end())
      h->mode = it->second(key);
    return new std::shared_ptr<PrivacyModeHolder>(std::move(h));
  }();
  return *holder;
}

void switch_privacy_mode_impl(const std::string& impl_key) {
  auto holder = current_privacy_mode();
  std::lock_guard lock(holder->mutex);
  if (holder->mode && holder->mode->impl_key() == impl_key) return;
  auto& registry = privacy_mode_creators();
  std::lock_guard registry_lock(registry.mutex);
  auto it = registry.creators.find(impl_key);
  if (it == registry.creators.end()) return;
  // Built before the old one is dropped, so a factory that throws leaves the current
  // implementation in place.
  auto fresh = it->second(impl_key);
  holder->mode.reset();  // dropping the old implementation turns it off
  holder->mode = std::move(fresh);
}

std::string get_cached_option(const std::string& name) {
  auto& c = cached_options();
  std::lock_guard lock(c.mutex);
  auto it = c.values.find(name);
  return it == c.values.end() ? std::string() : it->second;
}

void set_cached_option(const std::string& name, const std::string& value) {
  auto& c = cached_options();
  std::lock_guard lock(c.mutex);
  c.values[name] = value;
}

bool privacy_shared_flag() {
  std::lock_guard lock(flag().mutex);
  return flag().value;
}

void set_privacy_shared_flag(bool value) {
  std::lock_guard lock(flag().mutex);
  flag().value = value;
}

void turn_off_privacy_mode_on_close() {
  auto holder = current_privacy_mode();
  std::lock_guard lock(holder->mutex);
  if (holder->mode) (void)holder->mode->turn_off(0, PrivacyModeState::OffByPeer);
}

}  // namespace service
