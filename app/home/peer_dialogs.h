// The dialogs the peer tabs open: the shared address-book dialogs (rename, delete
// confirmation, edit tags, edit note, shared password, add to an address book) behind one
// set of functions the window fills, and the peer tabs' own: "Exist in" and the colour
// picker of a tag.
#pragma once
#include <QColor>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "models/peer_model.h"
#include "runtime/future.h"

namespace kestrune {

struct PeerEnv;

struct PeerDialogs {
  // The trimmed new name, or none when cancelled; the validator's text refuses a name.
  using Validator = std::function<std::optional<QString>(const QString&)>;
  std::function<Future<std::optional<QString>>(const QString& oldName, Validator validator)> rename;
  // OK awaits the submit, then closes.
  std::function<void(const QString& title, std::function<Future<void>()> submit)> deleteConfirm;
  std::function<void(const QStringList& selected, std::function<Future<void>(QStringList)> submit)> editAbTag;
  std::function<void(const QString& peerId)> editAbPeerNote;
  std::function<void(const QString& abName, const Peer& peer)> setSharedAbPassword;
  std::function<void(const QList<Peer>& peers)> addPeersToAb;
};

// The dialogs as this window draws them.
PeerDialogs windowPeerDialogs(std::shared_ptr<PeerEnv> env);

// "Exist in": the books that hold the peer, one OK.
void existInDialog(std::shared_ptr<PeerEnv> env, const QStringList& names);
// The chosen colour, or none when cancelled.
Future<std::optional<QColor>> colorPickerDialog(std::shared_ptr<PeerEnv> env, const QColor& initial);

}  // namespace kestrune
