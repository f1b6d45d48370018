// What the peer tabs share in a window: the search text, the sort key, the view type of the
// cards, whether the address book's tag panel is hidden, and the build's choice to hide user
// names on cards. One set per instance (only the main window shows the peer tabs).
#pragma once
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

#include "runtime/observable.h"

namespace kestrune {

class AppInstance;
class KestruneImpl;

enum class PeerUiType { grid = 0, tile = 1, list = 2 };
// "Big tiles", "Small tiles", "List".
QString peerUiTypeLabelKey(PeerUiType t);

// The stored sort keys, exactly as stored and compared.
const QStringList& peerSortTypes();
inline const QString kSortRemoteId = QStringLiteral("Remote ID");

class PeerUiState : public QObject {
  Q_OBJECT
 public:
  explicit PeerUiState(KestruneImpl* bridge, QObject* parent = nullptr);
  // The instance's set (made on first use).
  static PeerUiState& of(AppInstance& app);

  Obs<QString> peerSearchText;
  Obs<PeerUiType> peerCardUiType{PeerUiType::grid};
  Obs<bool> hideAbTagsPanel{false};
  // The search of the accessible devices' left list, kept while the panel comes and goes.
  QString searchUserText;

  // Made on first use from the UI-side option "peer-sorting".
  Obs<QString>& peerSort();
  // The built-in option "hide-username-on-card", read once.
  bool hideUsernameOnCard();
  KestruneImpl* bridge() const { return bridge_; }

 private:
  KestruneImpl* bridge_;
  std::unique_ptr<Obs<QString>> peerSort_;
  std::optional<bool> hideUsername_;
};

}  // namespace kestrune
