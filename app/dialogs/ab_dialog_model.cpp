// The address-book dialogs over a session object's account models: its address books and the
// peer tab in view.
#include <QPointer>

#include "dialogs/address_book_dialogs.h"
#include "models/ab_model.h"
#include "models/address_books.h"
#include "models/ffi.h"
#include "models/peer_tab_model.h"

namespace kestrune {

namespace {

// Reads the models at every call: the books and the tab change while a dialog is open, and
// the session object may go before a dialog that holds this.
class FfiAbDialogModel : public AbDialogModel {
 public:
  explicit FfiAbDialogModel(FFI& ffi) : ffi_(&ffi) {}

  int bookCount() const override { return ab() ? int(ab()->addressBookNames().size()) : 0; }
  QString currentName() const override { return ab() ? ab()->currentName.get() : QString(); }
  bool currentIsPersonal() const override { return ab() && ab()->current()->isPersonal(); }
  QStringList currentTags() const override { return ab() ? ab()->currentAbTags() : QStringList(); }
  QColor tagColor(const QString& tag) const override { return ab() ? ab()->getCurrentAbTagColor(tag) : QColor(); }
  QStringList addressBooksCanWrite() const override { return ab() ? ab()->addressBooksCanWrite() : QStringList(); }
  QString translatedName(const QString& name) const override { return ab() ? ab()->translatedName(name) : name; }
  Future<std::optional<QString>> addPeersTo(QList<nlohmann::ordered_json> peers, QString book) override {
    if (!ab()) return Future<std::optional<QString>>::ready(std::optional<QString>(QStringLiteral("not logged in")));
    return ab()->addPeersTo(std::move(peers), std::move(book));
  }
  QString getPeerNote(const QString& id) const override { return ab() ? ab()->getPeerNote(id) : QString(); }
  Future<bool> changeNote(QString id, QString note) override {
    return ab() ? ab()->changeNote(std::move(id), std::move(note)) : Future<bool>::ready(false);
  }
  Future<bool> changeSharedPassword(QString book, QString id, QString password) override {
    return ab() ? ab()->changeSharedPassword(std::move(book), std::move(id), std::move(password)) : Future<bool>::ready(false);
  }
  int peerTabIndex() const override { return ffi_ ? ffi_->peerTabModel->currentTab() : 0; }

 private:
  models::AbModel* ab() const { return ffi_ ? ffi_->abModel : nullptr; }
  QPointer<FFI> ffi_;
};

}  // namespace

std::shared_ptr<AbDialogModel> abDialogModelOf(FFI& ffi) { return std::make_shared<FfiAbDialogModel>(ffi); }

}  // namespace kestrune
