// The dialogs the peer tabs and cards open to edit address books: the tags of peers, adding
// peers to a book, a peer's note, a peer's shared password, renaming, and confirming a
// deletion. They collect the user's choice and hand it to the address-book model.
#pragma once
#include <QColor>
#include <QLabel>
#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "dialogs/address_book_tag.h"
#include "dialogs/dialog_kit.h"
#include "runtime/future.h"
#include "runtime/observable.h"

namespace kestrune {

class FFI;

// What the dialogs use of the address-book model and the peer tabs.
class AbDialogModel {
 public:
  virtual ~AbDialogModel() = default;
  virtual int bookCount() const = 0;
  virtual QString currentName() const = 0;
  // "My address book" or "Legacy address book".
  virtual bool currentIsPersonal() const = 0;
  virtual QStringList currentTags() const = 0;
  virtual QColor tagColor(const QString& tag) const = 0;
  virtual QStringList addressBooksCanWrite() const = 0;
  virtual QString translatedName(const QString& name) const = 0;
  // None on success, else the error text.
  virtual Future<std::optional<QString>> addPeersTo(QList<nlohmann::ordered_json> peers, QString book) = 0;
  virtual QString getPeerNote(const QString& id) const = 0;
  virtual Future<bool> changeNote(QString id, QString note) = 0;
  virtual Future<bool> changeSharedPassword(QString book, QString id, QString password) = 0;
  // The peer tab in view: 0 recent, 1 favourites, 2 discovered, 3 address book, 4 devices.
  virtual int peerTabIndex() const = 0;
};

// The window's process-wide session object's address books.
std::shared_ptr<AbDialogModel> abDialogModelOf(FFI& ffi);

// The peer as the dialogs need it: its id, its shared password, its JSON form.
struct AbPeer {
  QString id;
  QString password;
  nlohmann::ordered_json json;
};

struct AbDialogsEnv {
  DialogsEnv dialogs;
  std::shared_ptr<AbDialogModel> model;
};

Future<std::optional<bool>> editAbTagDialog(const AbDialogsEnv& env, const QStringList& selected,
                                            std::function<Future<void>(QStringList)> submit);
// The peers without their "password" and "hash"; shows no dialog when the only book is the
// personal one.
Future<void> addPeersToAbDialog(const AbDialogsEnv& env, QList<AbPeer> peers);
Future<std::optional<bool>> editAbPeerNoteDialog(const AbDialogsEnv& env, const QString& peerId);
Future<std::optional<bool>> setSharedAbPasswordDialog(const AbDialogsEnv& env, const QString& abName, const AbPeer& peer);
// The validator gives an error text or none; the cancel action runs before the dialog closes.
Future<std::optional<bool>> renameDialog(const AbDialogsEnv& env, const QString& oldName,
                                         std::function<void(QString)> submit,
                                         std::function<std::optional<QString>(const QString&)> validator = {},
                                         std::function<void()> cancel = {});
Future<std::optional<bool>> deleteConfirmDialog(const AbDialogsEnv& env, std::function<Future<void>()> submit,
                                                const QString& title);

}  // namespace kestrune
