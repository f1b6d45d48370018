#include "home/peer_tab_page.h"

#include <QLabel>
#include <QTabBar>
#include <QVBoxLayout>

#include "common/translate.h"

namespace kestrune {

PeerTabPage::PeerTabPage(AppInstance& app, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("PeerTabPage"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 8, 12, 0);
  tabs_ = new QTabBar(this);
  tabs_->setObjectName(QStringLiteral("peerTabs"));
  tabs_->setDrawBase(false);
  tabs_->setExpanding(false);
  for (const char* key : {"Recent sessions", "Favorites", "Discovered", "Address book", "Accessible devices"})
    tabs_->addTab(translate(app, QString::fromLatin1(key)));
  layout->addWidget(tabs_);
  layout->addStretch(1);
}

}  // namespace kestrune
