// Privacy mode: at most one current implementation, chosen by an implementation key. The
// macOS one records the connection that holds privacy mode and switches the native
// blackout unit.
//
// Lock order: the current_privacy_mode holder before the creator registry, and both before
// the native unit's own lock.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "ipc_wire/data.h"

namespace service {

// The state enumeration of the IPC model.
using PrivacyModeState = ipc_wire::PrivacyModeState;

struct PrivacyError {
  std::string message;
};

template <class T>
class PmResult {
 public:
  PmResult(T value) : v_(std::move(value)) {}  // NOLINT: implicit on purpose
  PmResult(PrivacyError error) : v_(std::move(error)) {}  // NOLINT
  bool ok() const { return v_.index() == 0; }
  const T& value() const { return std::get<0>(v_); }
  const std::string& error() const { return std::get<1>(v_).message; }

 private:
  std::variant<T, PrivacyError> v_;
};
using PmStatus = PmResult<std::monostate>;

inline constexpr const char* kPrivacyModeImplMacos = "privacy_mode_impl_macos";
inline constexpr const char* kErrOccupied = "Privacy occupied by another one.";
inline constexpr const char* kErrNotOwner = "Failed to turn off privacy mode that belongs to someone else.";
inline constexpr const char* kErrTurnOn = "Failed to turn on privacy mode";
inline constexpr const char* kErrTurnOff = "Failed to turn off privacy mode";

class PrivacyMode {
 public:
  virtual ~PrivacyMode() = default;  // drop
  virtual bool is_async() const = 0;
  virtual PmStatus init() = 0;
  virtual void clear() = 0;
  virtual PmResult<bool> turn_on(std::int32_t conn_id) = 0;
  virtual PmStatus turn_off(std::int32_t conn_id, std::optional<PrivacyModeState> state) = 0;
  virtual std::int32_t conn_id() const = 0;
  virtual std::string impl_key() const = 0;
  virtual PmResult<bool> check_on(std::int32_t conn_id) = 0;
  virtual PmStatus check_off(std::int32_t conn_id) = 0;
};

class PrivacyModeImpl : public PrivacyMode {
 public:
  explicit PrivacyModeImpl(std::string impl_key) : impl_key_(std::move(impl_key)) {}
  ~PrivacyModeImpl() override;
  bool is_async() const override { return false; }
  PmStatus init() override { return std::monostate{}; }
  void clear() override;
  PmResult<bool> turn_on(std::int32_t conn_id) override;
  PmStatus turn_off(std::int32_t conn_id, std::optional<PrivacyModeState> state) override;
  std::int32_t conn_id() const override { return conn_id_; }
  std::string impl_key() const override { return impl_key_; }
  PmResult<bool> check_on(std::int32_t conn_id) override;
  PmStatus check_off(std::int32_t conn_id) override;

 private:
  std::string impl_key_;
  std::int32_t conn_id_ = 0;
};

std::unique_ptr<PrivacyMode> create_privacy_mode_impl(const std::string& impl_key);

// The current implementation behind its lock; users call its operations while holding it.
struct PrivacyModeHolder {
  std::mutex mutex;
  std::unique_ptr<PrivacyMode> mode;
};
std::shared_ptr<PrivacyModeHolder> current_privacy_mode();

using PrivacyModeCreator = std::function<std::unique_ptr<PrivacyMode>(const std::string&)>;
struct PrivacyModeCreators {
  std::mutex mutex;
  std::map<std::string, PrivacyModeCreator> creators;
};
// Created on first use with the macOS implementation as its only entry.
PrivacyModeCreators& privacy_mode_creators();

// Makes the implementation of `impl_key` current, dropping (and so turning off) the old
// one; an unknown key or the current key changes nothing. Called by the option change.
void switch_privacy_mode_impl(const std::string& impl_key);

// The cached option lookup: the stored value or the empty text.
std::string get_cached_option(const std::string& name);
void set_cached_option(const std::string& name, const std::string& value);

// The shared flag the request handler reads; nothing in the service sets it.
bool privacy_shared_flag();
void set_privacy_shared_flag(bool value);

// The Close step: turn privacy mode off for anybody (connection 0), state OffByPeer, when an
// implementation is current. The result is ignored.
void turn_off_privacy_mode_on_close();

}  // namespace service
