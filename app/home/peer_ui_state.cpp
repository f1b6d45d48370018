/*
 * Reads display options for peers through the bridge on first use and caches them in a PeerUiState
 * shared through the app's registry. Without a bridge, or when reading throws a standard
 * exception, the sort is empty and the user name is not hidden.
 */
#include "home/peer_ui_state.h"

#include "bridge/kestrune_impl.h"
#include "instance/app_instance.h"
#include "instance/platform_ffi.h"

namespace kestrune {

QString peerUiTypeLabelKey(PeerUiType t) {
  switch (t) {
    case PeerUiType::grid: return QStringLiteral("Big tiles");
    case PeerUiType::tile: return QStringLiteral("Small tiles");
    case PeerUiType::list: break;
  }
  return QStringLiteral("List");
}

const QStringList& peerSortTypes() {
  static const QStringList types{QStringLiteral("Remote ID"), QStringLiteral("Remote Host"),
                                 QStringLiteral("Username"), QStringLiteral("Status")};
  return types;
}

PeerUiState::PeerUiState(KestruneImpl* bridge, QObject* parent) : QObject(parent), bridge_(bridge) {}

PeerUiState& PeerUiState::of(AppInstance& app) {
  if (auto s = app.registry().tryFind<PeerUiState>()) return *s;
  // The bridge is picked only at creation, so the platform must be bound before the first call for
  // stored options to be read.
  KestruneImpl* bridge = app.platformFFI().isBound() ? &app.platformFFI().bind() : nullptr;
  return *app.registry().put<PeerUiState>(std::make_shared<PeerUiState>(bridge), true);
}

Obs<QString>& PeerUiState::peerSort() {
  if (!peerSort_) {
    QString stored;
    try {
      if (bridge_) stored = bridge_->getLocalUiOption(QStringLiteral("peer-sorting"));
    } catch (const std::exception&) {
      // Not stored: the sort menu sets the default.
    }
    peerSort_ = std::make_unique<Obs<QString>>(stored);
  }
  return *peerSort_;
}

// The empty optional means "not read yet", which keeps a cached false from being read again. Only
// the exact value "Y" hides the name.
bool PeerUiState::hideUsernameOnCard() {
  if (!hideUsername_) {
    try {
      hideUsername_ = bridge_ && bridge_->mainGetBuildinOption(QStringLiteral("hide-username-on-card")) == "Y";
    } catch (const std::exception&) {
      hideUsername_ = false;
    }
  }
  return *hideUsername_;
}

}  // namespace kestrune
