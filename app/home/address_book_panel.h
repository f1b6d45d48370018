// The address-book tab: the book chooser, what the user may do in the book, its tags as
// chips that filter the peers, the panel menu (add an ID, add tags, tag options, the web
// console) and the book's peers. Not logged in: a Login button.
#pragma once
#include <QPointer>
#include <QWidget>
#include <memory>

#include "home/wrap_grid.h"
#include "home/peers_view.h"
#include "runtime/future.h"

class QVBoxLayout;

namespace kestrune {

struct PeerEnv;

namespace models {
class BaseAb;
}

// "Read-only", "Read/Write", "Full Control"; another rule as its number.
QString shareRuleDesc(int rule, const std::function<QString(const QString&)>& tr);
// The chooser's order: "My address book" first, the rest by their lower-cased names.
QStringList orderedBookNames(const QStringList& names);
// The tags of the add-tag dialog: split at blanks, commas, semicolons and line breaks.
QStringList splitTags(const QString& text);

class AddressBook : public QWidget {
  Q_OBJECT
 public:
  explicit AddressBook(std::shared_ptr<PeerEnv> env, QWidget* parent = nullptr);
  PeersView* peersView() const { return peersView_; }
  QWidget* tagsSide() const { return side_; }
  DynamicGridView* tagGrid() const { return tags_; }
  void openPanelMenu(QPoint globalPos);
  void openTagMenu(const QString& tag, QPoint globalPos);
  void addIdDialog();
  void addTagDialog();

 private:
  void rebuild();
  void rebuildTags();
  QWidget* buildBody();
  QWidget* bookSelector();
  QWidget* permissionRow();
  void fillRules();
  void onProfilesChanged();

  std::shared_ptr<PeerEnv> env_;
  QVBoxLayout* layout_;
  QPointer<QWidget> body_;
  QPointer<PeersView> peersView_;
  QPointer<QWidget> side_;
  QPointer<QWidget> rulesSlot_;
  QPointer<DynamicGridView> tags_;
  QPointer<models::BaseAb> book_;
  QList<QMetaObject::Connection> bookWatch_;
};

}  // namespace kestrune
