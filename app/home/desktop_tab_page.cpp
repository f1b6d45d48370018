/*
 * Builds the main window's tab page and decides how Settings opens in it. The constructor makes
 * the tab controller, registers it in the app's registry, wraps it in the window shell and adds
 * the Home tab last, once the selection handler is in place. Requests for Settings, from the tail
 * button or through the registered MainSettingsTab, end in the static onAddSetting, which finds
 * the controller in the registry and so needs no page. The controller therefore has to be
 * registered before Settings is asked for.
 */
#include "home/desktop_tab_page.h"

#include <QDebug>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "common/shared_state.h"
#include "common/theme_controller.h"
#include "common/translate.h"
#include "home/build_kind.h"
#include "home/desktop_home_page.h"
#include "instance/app_instance.h"
#include "runtime/registry.h"
#include "windows/desktop_tab.h"
#include "windows/desktop_tab_controller.h"
#include "windows/instance_windows.h"
#include "windows/multi_window_manager.h"
#include "windows/window_helpers.h"
#include "windows/windows_core.h"

namespace kestrune {

namespace {

const QString kHome = QStringLiteral("Home");
const QString kSettings = QStringLiteral("Settings");

// The tabs' glyphs: a house and a wrench, filled when selected, outlined otherwise.
QIcon tabIcon(bool house, bool filled) {
  // Drawing uses 16 by 16 logical units on a map of 32 by 32 pixels, so the icon stays sharp on a
  // display scaled to 200 percent.
  const qreal dpr = 2;
  QPixmap pm(QSize(16, 16) * dpr);
  pm.setDevicePixelRatio(dpr);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor ink(Qt::black);
  p.setPen(QPen(ink, 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(filled ? QBrush(ink) : Qt::NoBrush);
  QPainterPath path;
  if (house) {
    path.moveTo(2, 8);
    path.lineTo(8, 2.5);
    path.lineTo(14, 8);
    path.lineTo(12.5, 8);
    path.lineTo(12.5, 14);
    path.lineTo(3.5, 14);
    path.lineTo(3.5, 8);
    path.closeSubpath();
  } else {
    // The ring has its centre at (10.5, 5.5) and radius 3.2, so its lower left rim lies near
    // (8.24, 7.76); the handle starts about there.
    path.addEllipse(QPointF(10.5, 5.5), 3.2, 3.2);
    path.moveTo(8.3, 7.7);
    path.lineTo(2.5, 13.5);
  }
  p.drawPath(path);
  return QIcon(pm);
}

}  // namespace

// The theme's background, not the toolkit's default palette, which stays light in dark mode.
void DesktopTabPage::paintEvent(QPaintEvent*) {
  QPainter(this).fillRect(rect(), ThemeController::values(this).background);
}

// Binds the repaint to the theme on the first show that finds a controller. A show that finds none
// leaves themeBound_ false, and the next one tries again. Without the flag each later show would
// add another connection.
void DesktopTabPage::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  if (themeBound_) return;
  if (ThemeController* t = ThemeController::of(this)) {
    themeBound_ = true;
    connect(t, &ThemeController::colorsChanged, this, qOverload<>(&QWidget::update));
  }
}

DesktopTabPage::DesktopTabPage(AppInstance& app, QWidget* parent) : QWidget(parent), app_(app) {
  setObjectName(QStringLiteral("DesktopTabPage"));
  const BuildKind kind = BuildKind::of(app);
  KestruneMultiWindowManager& windows = windowManagerOf(app);
  WindowsCore* core = &windows.core();
  // The lambda asks the core whenever it is called and holds a raw pointer, so the core must
  // outlive the controller's use of it.
  controller_ = std::make_shared<DesktopTabController>(
      DesktopTabType::main, [core] { return core->isIncomingOnly() || core->isOutgoingOnly(); });
  RemoteCountState::init(app.registry());
  app.registry().put<DesktopTabController>(controller_, true);

  DesktopTabOptions options;
  if (!kind.incomingOnly && !kind.disableSettings) {
    QPointer<DesktopTabPage> self(this);
    settings_ = new ActionIcon(QStringLiteral("Settings"), BarGlyph::settings, [self] {
      if (self) self->onAddSetting(SettingsTabKey::general);
    }, false, 12, 27);
    settings_->setObjectName(QStringLiteral("tabSettingsButton"));
    settings_->setTooltipText(translate(app, QStringLiteral("Settings")));
    options.tail = settings_;
  }
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  shell_ = new DesktopTab(app, windows, controller_, std::move(options), this);
  layout->addWidget(shell_);

  if (kind.incomingOnly) {
    // The window fits the Home tab and can be resized only on the others.
    AppInstance* a = &app;
    // Set before Home is added below, so that a selection made by that add can already reach it.
    // Any key but Home gets the settings size and a resizable window.
    controller_->onSelected = [a](const QString& key) {
      const bool home = key == kHome;
      a->host().windowHub().setSize(a->windowId(), QSizeF(home ? getIncomingOnlyHomeSize(*a) : getIncomingOnlySettingsSize()));
      a->host().windowHub().setResizable(a->windowId(), !home);
    };
  }

  // Opening Settings goes through this page, for whoever asks.
  auto tab = std::make_shared<MainSettingsTab>();
  AppInstance* a = &app;
  tab->onAddSetting = [a](SettingsTabKey key) { DesktopTabPage::onAddSetting(*a, key); };
  app.registry().put<MainSettingsTab>(tab);

  home_ = new DesktopHomePage(app, this);
  TabInfo home;
  home.key = kHome;
  home.label = kHome;
  home.selectedIcon = tabIcon(true, true);
  home.unselectedIcon = tabIcon(true, false);
  home.closable = false;
  home.page = home_;
  controller_->add(std::move(home));
}

DesktopTabPage::~DesktopTabPage() = default;

void DesktopTabPage::onAddSetting(SettingsTabKey initialPage) { onAddSetting(app_, initialPage); }

void DesktopTabPage::onAddSetting(AppInstance& app, SettingsTabKey initialPage) {
  // Standard exceptions end here, so a caller such as the button's callback sees only that no tab
  // opened.
  try {
    auto controller = app.registry().find<DesktopTabController>();
    // An open settings tab is only selected; its page keeps its own tab.
    if (controller->indexOf(kSettings) >= 0) {
      controller->jumpToByKey(kSettings);
      return;
    }
    auto pages = app.registry().wired<SettingsPages>(QStringLiteral("SettingsPages"));
    if (!pages) return;
    TabInfo settings;
    settings.key = kSettings;
    settings.label = kSettings;
    settings.selectedIcon = tabIcon(false, true);
    settings.unselectedIcon = tabIcon(false, false);
    settings.closable = true;
    settings.page = pages->makePage(initialPage, nullptr);
    controller->add(std::move(settings));
  } catch (const std::exception& e) {
    qWarning().noquote() << QString::fromUtf8(e.what()) + QStringLiteral("\n") + QStringLiteral("onAddSetting");
  }
}

}  // namespace kestrune
