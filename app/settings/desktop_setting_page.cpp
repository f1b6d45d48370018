#include "settings/desktop_setting_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "common/options.h"
#include "common/translate.h"
#include "instance/app_instance.h"
#include "instance/state_global.h"
#include "runtime/registry.h"

namespace kestrune {

namespace {

// The settings page now open in the window, if any.
struct OpenSettingsPage {
  QPointer<DesktopSettingPage> page;
};

}  // namespace

QList<SettingsTabKey> DesktopSettingPage::tabKeys(AppInstance&) {
  return {SettingsTabKey::general, SettingsTabKey::safety,  SettingsTabKey::network, SettingsTabKey::display,
          SettingsTabKey::plugin,  SettingsTabKey::account, SettingsTabKey::printer, SettingsTabKey::about};
}

void DesktopSettingPage::switch2page(AppInstance& app, SettingsTabKey key) { kestrune::switch2page(app.registry(), key); }

DesktopSettingPage::DesktopSettingPage(AppInstance& app, SettingsTabKey initialPage, QWidget* parent)
    : QWidget(parent), app_(app), keys_(tabKeys(app)) {
  setObjectName(QStringLiteral("DesktopSettingPage"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  list_ = new QListWidget(this);
  list_->setObjectName(QStringLiteral("settingsTabs"));
  list_->setFixedWidth(200);
  list_->setFrameShape(QFrame::NoFrame);
  pages_ = new QStackedWidget(this);
  for (SettingsTabKey key : keys_) {
    const QString label = translate(app, settingsTabLabel(key));
    list_->addItem(label);
    auto* page = new QWidget(pages_);
    page->setObjectName(QStringLiteral("settingsPage_") + settingsTabLabel(key));
    auto* col = new QVBoxLayout(page);
    col->setContentsMargins(24, 20, 24, 20);
    auto* title = new QLabel(label, page);
    QFont f = title->font();
    f.setPixelSize(20);
    f.setBold(true);
    title->setFont(f);
    col->addWidget(title);
    col->addStretch(1);
    pages_->addWidget(page);
  }
  row->addWidget(list_);
  row->addWidget(pages_, 1);
  connect(list_, &QListWidget::currentRowChanged, pages_, &QStackedWidget::setCurrentIndex);
  const int at = int(keys_.indexOf(initialPage));
  list_->setCurrentRow(at < 0 ? 0 : at);

  cover_ = new QLabel(this);
  cover_->setObjectName(QStringLiteral("settingsCover"));
  cover_->setStyleSheet(QStringLiteral("background: rgba(0,0,0,64);"));
  cover_->hide();
  blockTimer_.setInterval(1000);
  connect(&blockTimer_, &QTimer::timeout, this, &DesktopSettingPage::checkBlocked);
  blockTimer_.start();
  connect(&app.stateGlobal().videoConnCount, &ObservableBase::changed, this, &DesktopSettingPage::checkBlocked);

  auto open = app.registry().tryFind<OpenSettingsPage>();
  if (!open) open = app.registry().put<OpenSettingsPage>(std::make_shared<OpenSettingsPage>(), true);
  open->page = this;
}

SettingsTabKey DesktopSettingPage::currentTab() const {
  const int row = list_->currentRow();
  return row >= 0 && row < keys_.size() ? keys_[row] : SettingsTabKey::general;
}

void DesktopSettingPage::selectTab(SettingsTabKey key) {
  const int at = int(keys_.indexOf(key));
  if (at >= 0) list_->setCurrentRow(at);
}

bool DesktopSettingPage::isCovered() const { return cover_->isVisible(); }

void DesktopSettingPage::checkBlocked() {
  QPointer<DesktopSettingPage> self(this);
  canBeBlocked(app_).then(this, [self](const Future<bool>& f) {
    if (!self) return;
    const bool cover = f.hasValue() && f.get() && self->app_.stateGlobal().videoConnCount.get() > 0;
    self->cover_->setGeometry(self->rect());
    self->cover_->setVisible(cover);
    if (cover) self->cover_->raise();
    self->list_->setEnabled(!cover);
    self->pages_->setEnabled(!cover);
  });
}

void installSettingsPages(AppInstance& app) {
  AppInstance* a = &app;
  auto pages = std::make_shared<SettingsPages>();
  pages->tabKeys = [a] { return DesktopSettingPage::tabKeys(*a); };
  pages->makePage = [a](SettingsTabKey initial, QWidget* parent) -> QWidget* {
    return new DesktopSettingPage(*a, initial, parent);
  };
  pages->switchOpenPage = [a](SettingsTabKey key) {
    auto open = a->registry().tryFind<OpenSettingsPage>();
    if (!open || !open->page) return false;
    open->page->selectTab(key);
    return true;
  };
  app.registry().put<SettingsPages>(pages, true);
}

}  // namespace kestrune
