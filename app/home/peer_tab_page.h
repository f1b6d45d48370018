// The peer tabs under the connect panel: recent sessions, favourites, discovered peers, the
// address book and accessible devices. For now the tabs and an empty view.
#pragma once
#include <QWidget>

class QTabBar;

namespace kestrune {

class AppInstance;

class PeerTabPage : public QWidget {
  Q_OBJECT
 public:
  explicit PeerTabPage(AppInstance& app, QWidget* parent = nullptr);
  QTabBar* tabs() const { return tabs_; }

 private:
  QTabBar* tabs_;
};

}  // namespace kestrune
