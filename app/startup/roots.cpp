#include "startup/roots.h"

#include <QApplication>
#include <QDebug>
#include <QKeyEvent>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "common/translate.h"
#include "home/peer_tab_page.h"
#include "instance/app_instance.h"
#include "models/ffi.h"
#include "models/ffi_model.h"
#include "instance/platform_ffi.h"
#include "instance/state_global.h"
#include "common/overlay.h"
#include "common/shared_state.h"
#include "common/theme_controller.h"
#include "kestrune/json_depth.h"
#include "windows/desktop_tab.h"
#include "windows/instance_windows.h"
#include "windows/multi_window_manager.h"
#include "windows/windows_core.h"

namespace kestrune {

namespace {

QLabel* addLabel(QVBoxLayout* layout, const QString& text, int pixelSize, bool bold, const char* name = nullptr) {
  auto* l = new QLabel(text);
  QFont f = l->font();
  f.setPixelSize(pixelSize);
  f.setBold(bold);
  l->setFont(f);
  l->setTextInteractionFlags(Qt::TextSelectableByMouse);
  if (name) l->setObjectName(QString::fromLatin1(name));
  layout->addWidget(l);
  return l;
}

QString svcStatusText(AppInstance& app, SvcStatus s) {
  switch (s) {
    case SvcStatus::ready: return translate(app, QStringLiteral("Ready"));
    case SvcStatus::connecting: return translate(app, QStringLiteral("Connecting..."));
    case SvcStatus::notReady: break;
  }
  return translate(app, QStringLiteral("Not ready"));
}
}  // namespace

App::App(AppInstance& app, QWidget* parent) : QWidget(parent), app_(app) {
  setObjectName(QStringLiteral("App"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(new DesktopTabPage(app, this));
  qApp->installEventFilter(this);
  // Following the platform's appearance is the theme controller's (main window only).
}

bool App::eventFilter(QObject* watched, QEvent* event) {
  // Only the left Shift key of this window, for multi-selection in the peer lists.
  if ((event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease)) {
    auto* w = qobject_cast<QWidget*>(watched);
    auto* key = static_cast<QKeyEvent*>(event);
    bool leftShift = key->key() == Qt::Key_Shift && key->nativeScanCode() != 62;  // 62: right Shift on X11
    if (w && w->window() == window() && leftShift && !key->isAutoRepeat() && app_.globalFFI)
      app_.globalFFI->peerTabModel->setShiftDown(event->type() == QEvent::KeyPress);
  }
  return QWidget::eventFilter(watched, event);
}

RefreshWrapper* runApp(AppInstance& app, const QString& title, RefreshWrapper::Builder home, ThemeMode mode,
                       bool keepContent) {
  QWidget* shell = app.shell();
  if (!shell) return nullptr;
  if (!title.isEmpty()) shell->setWindowTitle(title);
  if (!shell->layout()) {
    auto* layout = new QVBoxLayout(shell);
    layout->setContentsMargins(0, 0, 0, 0);
  }
  auto* wrapper = new RefreshWrapper(app, std::move(home), keepContent, shell);
  shell->layout()->addWidget(wrapper);
  // Toasts and dialogs without an overlay of their own go to this layer.
  app.overlay = std::make_shared<OverlayHost>(wrapper);
  // The controller already holds the mode in effect (`mode`); attaching paints the window.
  (void)mode;
  if (app.theme) app.theme->attach(shell);
  return wrapper;
}

DesktopTabPage::DesktopTabPage(AppInstance& app, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("DesktopTabPage"));
  KestruneMultiWindowManager& windows = windowManagerOf(app);
  WindowsCore* core = &windows.core();
  controller_ = std::make_shared<DesktopTabController>(
      DesktopTabType::main, [core] { return core->isIncomingOnly() || core->isOutgoingOnly(); });
  RemoteCountState::init(app.registry());
  app.registry().put<DesktopTabController>(controller_, true);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  shell_ = new DesktopTab(app, windows, controller_, {}, this);
  layout->addWidget(shell_);
  TabInfo home;
  home.key = QStringLiteral("Home");
  home.label = QStringLiteral("Home");
  home.closable = false;
  home.page = new DesktopHomePage(app, this);
  controller_->add(std::move(home));
}

DesktopHomePage::DesktopHomePage(AppInstance& app, QWidget* parent) : QWidget(parent), app_(app) {
  setObjectName(QStringLiteral("DesktopHomePage"));
  // The own ID and password on the left, the peer tabs filling the rest.
  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  auto* left = new QWidget(this);
  left->setFixedWidth(260);
  outer->addWidget(left);
  auto* layout = new QVBoxLayout(left);
  layout->setContentsMargins(24, 28, 16, 28);
  layout->setSpacing(6);
  addLabel(layout, app.appName(), 22, true, "appName");
  layout->addSpacing(16);
  addLabel(layout, translate(app, QStringLiteral("ID")), 14, false);
  id_ = addLabel(layout, QString(), 26, true, "idText");
  layout->addSpacing(10);
  addLabel(layout, translate(app, QStringLiteral("One-time Password")), 14, false);
  password_ = addLabel(layout, QString(), 22, true, "passwordText");
  layout->addStretch(1);
  status_ = addLabel(layout, QString(), 14, false, "statusText");
  if (app.globalFFI && app.platformFFI().isBound()) {
    auto* right = new QVBoxLayout;
    right->setContentsMargins(0, 20, 16, 8);
    right->addWidget(new PeerTabPage(app, this));
    outer->addLayout(right, 1);
  } else {
    outer->addStretch(1);
  }
  bind(app.stateGlobal().svcStatus, status_, [this] {
    status_->setText(svcStatusText(app_, app_.stateGlobal().svcStatus.get()));
  });
  timer_.setInterval(1000);
  connect(&timer_, &QTimer::timeout, this, &DesktopHomePage::refresh);
  timer_.start();
  refresh();
}

void DesktopHomePage::refresh() {
  PlatformFFI& ffi = app_.platformFFI();
  if (!ffi.isBound()) return;
  QPointer<DesktopHomePage> self(this);
  try {
    KestruneImpl& b = ffi.bind();
    b.mainGetMyId().then(this, [self](const Future<QString>& f) {
      if (f.hasValue()) self->id_->setText(formatID(f.get()));
    });
    b.mainGetTemporaryPassword().then(this, [self](const Future<QString>& f) {
      if (f.hasValue()) self->password_->setText(f.get());
    });
    b.mainGetConnectStatus().then(this, [self](const Future<QString>& f) {
      if (!f.hasValue()) return;
      auto status = parseJsonOrDiscarded(f.get().toStdString());
      if (!status.is_object()) return;
      StateGlobal& sg = self->app_.stateGlobal();
      auto num = status.value("status_num", -1);
      sg.svcStatus.set(num == 1 ? SvcStatus::ready : num == 0 ? SvcStatus::connecting : SvcStatus::notReady);
      if (auto v = status.find("video_conn_count"); v != status.end() && v->is_number_integer())
        sg.videoConnCount.set(v->get<int>());
    });
  } catch (const std::exception& e) {
    qWarning().noquote() << QStringLiteral("Failed to refresh the home page: ") + QString::fromUtf8(e.what());
  }
}

PlaceholderScreen::PlaceholderScreen(AppInstance& app, const QString& kindName, const nlohmann::ordered_json& args,
                                     QWidget* parent)
    : QWidget(parent) {
  setObjectName(kindName);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 20, 24, 20);
  addLabel(layout, translate(app, kindName), 18, true, "kindText");
  if (auto it = args.find("id"); it != args.end() && it->is_string())
    addLabel(layout, formatID(QString::fromStdString(it->get<std::string>())), 22, true, "peerIdText");
  if (auto it = args.find("windowId"); it != args.end())
    addLabel(layout, QStringLiteral("#%1").arg(QString::fromStdString(it->dump())), 13, false, "windowIdText");
  layout->addStretch(1);
}

QWidget* DesktopServerPage(AppInstance& app, QWidget* parent) {
  // Unrouted events of this window go to the instance-wide session object.
  if (app.globalFFI) app.globalFFI->ffiModel->updateEventListener(app.globalFFI->sessionId, QString());
  return new PlaceholderScreen(app, QStringLiteral("Connection Manager"), nlohmann::ordered_json::object(), parent);
}
QWidget* InstallPage(AppInstance& app, QWidget* parent) {
  return new PlaceholderScreen(app, QStringLiteral("Install"), nlohmann::ordered_json::object(), parent);
}

}  // namespace kestrune
