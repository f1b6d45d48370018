// The accessible-devices tab: the account's device groups and users (with a search) on the
// left, the devices they narrow to on the right. Not logged in: a Login button.
#pragma once
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QWidget>
#include <memory>

#include "home/peers_view.h"
#include "models/peer_model.h"

class QVBoxLayout;

namespace kestrune {

struct PeerEnv;

// The user rows' texts: the label, or, for labels two visible users share, the display name
// followed by " (@<login name>)".
QStringList userRowTexts(const QList<UserPayload>& visibleUsers);

class MyGroup : public QWidget {
  Q_OBJECT
 public:
  explicit MyGroup(std::shared_ptr<PeerEnv> env, QWidget* parent = nullptr);
  QLineEdit* searchField() const { return search_; }
  QListWidget* list() const { return list_; }
  PeersView* peersView() const { return peersView_; }

 private:
  void rebuild();
  void fillList();

  std::shared_ptr<PeerEnv> env_;
  QVBoxLayout* layout_;
  QPointer<QWidget> body_;
  QPointer<QLineEdit> search_;
  QPointer<QListWidget> list_;
  QPointer<PeersView> peersView_;
  int mode_ = -1;
};

}  // namespace kestrune
