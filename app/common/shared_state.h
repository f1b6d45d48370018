// Facts about one remote session that several parts of a window look at, kept in the
// window's registry under a prefix and the peer ID so that each part reaches them by the
// peer ID alone. Every window has its own registry, and so its own set.
#pragma once
#include <QString>
#include <functional>
#include <memory>

#include "runtime/observable.h"
#include "runtime/registry.h"

namespace kestrune {

// How a session is connected; each text stays "InvalidValueStr" until known.
struct ConnectionType {
  static constexpr const char* kInvalid = "InvalidValueStr";
  Obs<QString> secure{QString::fromLatin1(kInvalid)};
  Obs<QString> direct{QString::fromLatin1(kInvalid)};
  Obs<QString> streamType{QString::fromLatin1(kInvalid)};

  void setSecure(bool b) { secure.set(b ? QStringLiteral("secure") : QStringLiteral("insecure")); }
  void setDirect(bool b) { direct.set(b ? QString() : QStringLiteral("_relay")); }
  void setStreamType(const QString& t) { streamType.set(t); }
  bool isValid() const {
    const QString bad = QString::fromLatin1(kInvalid);
    return secure.get() != bad && direct.get() != bad && streamType.get() != bad;
  }
};

namespace detail {

// Traits: the value type, the tag prefix, the initial value and whether init keeps an
// existing value.
template <class Traits>
struct PeerState {
  using Value = typename Traits::Value;
  static QString tag(const QString& peerId) { return QString::fromLatin1(Traits::kPrefix) + peerId; }

  static void init(Registry& registry, const QString& peerId) {
    const QString t = tag(peerId);
    if (auto existing = registry.tryFind<Value>(t)) {
      if constexpr (!Traits::kKeepOnInit) existing->set(Traits::initial());
      return;
    }
    registry.put<Value>(t, Traits::make());
  }
  // Throws NotRegistered when the state was never made or was removed.
  static std::shared_ptr<Value> find(const Registry& registry, const QString& peerId) {
    return registry.find<Value>(tag(peerId));
  }
  static void remove(Registry& registry, const QString& peerId) { registry.remove<Value>(tag(peerId)); }
};

template <class T, const char* Prefix, T Initial, bool Keep = false>
struct ObsTraits {
  using Value = Obs<T>;
  static constexpr const char* kPrefix = Prefix;
  static constexpr bool kKeepOnInit = Keep;
  static T initial() { return Initial; }
  static std::shared_ptr<Value> make() { return std::make_shared<Value>(Initial); }
};

struct TextTraitsBase {
  using Value = Obs<QString>;
  static QString initial() { return QString(); }
  static std::shared_ptr<Value> make() { return std::make_shared<Value>(); }
};

inline constexpr char kCurrentDisplay[] = "current_display_";
inline constexpr char kKeyboardEnabled[] = "keyboard_enabled_";
inline constexpr char kShowRemoteCursor[] = "show_remote_cursor_";
inline constexpr char kShowRemoteCursorLock[] = "show_remote_cursor_lock_";
inline constexpr char kRemoteCursorMoved[] = "remote_cursor_moved_";
inline constexpr char kBlockInput[] = "block_input_";
inline constexpr char kUnreadChatCount[] = "unread_chat_count_";

struct PrivacyModeTraits : TextTraitsBase {
  static constexpr const char* kPrefix = "privacy_mode_";
  static constexpr bool kKeepOnInit = true;
};
struct FingerprintTraits : TextTraitsBase {
  static constexpr const char* kPrefix = "fingerprint_";
  static constexpr bool kKeepOnInit = false;
};
struct ConnectionTypeTraits {
  using Value = ConnectionType;
  static constexpr const char* kPrefix = "connection_type_";
  static constexpr bool kKeepOnInit = true;
  static std::shared_ptr<Value> make() { return std::make_shared<Value>(); }
};

}  // namespace detail

using CurrentDisplayState = detail::PeerState<detail::ObsTraits<int, detail::kCurrentDisplay, 0>>;
using KeyboardEnabledState = detail::PeerState<detail::ObsTraits<bool, detail::kKeyboardEnabled, true>>;
using ShowRemoteCursorState = detail::PeerState<detail::ObsTraits<bool, detail::kShowRemoteCursor, false>>;
using ShowRemoteCursorLockState =
    detail::PeerState<detail::ObsTraits<bool, detail::kShowRemoteCursorLock, false>>;
using RemoteCursorMovedState = detail::PeerState<detail::ObsTraits<bool, detail::kRemoteCursorMoved, false>>;
using BlockInputState = detail::PeerState<detail::ObsTraits<bool, detail::kBlockInput, false>>;
using SessionPrivacyModeState = detail::PeerState<detail::PrivacyModeTraits>;
using FingerprintState = detail::PeerState<detail::FingerprintTraits>;
using ConnectionTypeState = detail::PeerState<detail::ConnectionTypeTraits>;
using UnreadChatCountState = detail::PeerState<detail::ObsTraits<int, detail::kUnreadChatCount, 0>>;

// A per-peer switch under "peer_{<option>}_<peer ID>" (the braces belong to the tag).
struct PeerBoolOption {
  static QString tag(const QString& peerId, const QString& option);
  // Registers the getter's value, or sets an existing one to it.
  static void init(Registry& registry, const QString& peerId, const QString& option,
                   const std::function<bool()>& getter);
  static std::shared_ptr<Obs<bool>> find(const Registry& registry, const QString& peerId, const QString& option);
  static void remove(Registry& registry, const QString& peerId, const QString& option);
};

// The number of session tabs of the window; one per window, starting at 1.
struct RemoteCountState {
  static QString tag() { return QStringLiteral("remote_count_"); }
  static void init(Registry& registry);
  static std::shared_ptr<Obs<int>> find(const Registry& registry);
};

// The set a remote-desktop or camera page makes when it is created and drops when it goes.
void initSharedStates(Registry& registry, const QString& peerId);
void removeSharedStates(Registry& registry, const QString& peerId);

}  // namespace kestrune
