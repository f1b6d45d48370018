/*
 * Creates, finds and drops the observable values that parts of a window share through its
 * registry. A page calls initSharedStates before anything looks a state up, and removeSharedStates
 * with the same peer ID when it goes. The two walk the same type list, so a state added there is
 * both made and dropped.
 */
#include "common/shared_state.h"

namespace kestrune {

namespace {
QString zoomCursor() { return QStringLiteral("zoom-cursor"); }
}  // namespace

QString PeerBoolOption::tag(const QString& peerId, const QString& option) {
  // Option "zoom-cursor" of peer "123" gives "peer_{zoom-cursor}_123".
  return QStringLiteral("peer_{") + option + QStringLiteral("}_") + peerId;
}

void PeerBoolOption::init(Registry& registry, const QString& peerId, const QString& option,
                          const std::function<bool()>& getter) {
  const QString t = tag(peerId, option);
  const bool value = getter();
  // An existing observable is updated in place instead of being replaced, so parts already holding
  // its pointer keep seeing changes.
  if (auto existing = registry.tryFind<Obs<bool>>(t)) {
    existing->set(value);
    return;
  }
  registry.put<Obs<bool>>(t, std::make_shared<Obs<bool>>(value));
}

std::shared_ptr<Obs<bool>> PeerBoolOption::find(const Registry& registry, const QString& peerId,
                                                const QString& option) {
  return registry.find<Obs<bool>>(tag(peerId, option));
}

void PeerBoolOption::remove(Registry& registry, const QString& peerId, const QString& option) {
  registry.remove<Obs<bool>>(tag(peerId, option));
}

void RemoteCountState::init(Registry& registry) {
  if (auto existing = registry.tryFind<Obs<int>>(tag())) {
    // A repeated init starts the count at 1 again on the same object.
    existing->set(1);
    return;
  }
  registry.put<Obs<int>>(tag(), std::make_shared<Obs<int>>(1));
}

std::shared_ptr<Obs<int>> RemoteCountState::find(const Registry& registry) {
  return registry.find<Obs<int>>(tag());
}

namespace {
// The states of a peer's session, made and dropped together.
template <class... States>
struct PeerStates {
  // The comma fold runs each state's init from left to right, in the order of the list below.
  static void init(Registry& registry, const QString& peerId) { (States::init(registry, peerId), ...); }
  static void remove(Registry& registry, const QString& peerId) { (States::remove(registry, peerId), ...); }
};
using SessionStates =
    PeerStates<SessionPrivacyModeState, BlockInputState, CurrentDisplayState, KeyboardEnabledState, ShowRemoteCursorState,
               ShowRemoteCursorLockState, RemoteCursorMovedState, FingerprintState, UnreadChatCountState>;
}  // namespace

void initSharedStates(Registry& registry, const QString& peerId) {
  SessionStates::init(registry, peerId);
  PeerBoolOption::init(registry, peerId, zoomCursor(), [] { return false; });
}

void removeSharedStates(Registry& registry, const QString& peerId) {
  SessionStates::remove(registry, peerId);
  PeerBoolOption::remove(registry, peerId, zoomCursor());
}

}  // namespace kestrune
