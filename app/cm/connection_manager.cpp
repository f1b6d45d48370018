/*
 * Runs the window in which incoming connections are listed, and wires it to the process's session
 * object. DesktopServerPage builds the shared CmContext, the tab controller and the two adapters
 * through which the models reach the window, then puts a ConnectionManager inside itself. Client
 * changes come in through the server model and become tabs through CmTabs; selecting a tab runs
 * ConnectionManager::onSelected, which points the chat, the window title and the file log at that
 * client. The context and the tab controller are shared, so callbacks hold them weakly and look
 * clients up again by id. The adapters are raw pointers inside the models and have to be detached
 * before the page dies.
 */
#include "cm/connection_manager.h"

#include <QApplication>
#include <QDebug>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

#include "bridge/kestrune_impl.h"
#include "cm/connection_card.h"
#include "cm/file_log_page.h"
#include "common/chat_page.h"
#include "common/dialog_manager.h"
#include "common/msgbox.h"
#include "common/options.h"
#include "common/theme_controller.h"
#include "common/translate.h"
#include "common/view_helpers.h"
#include "common/plain_text.h"
#include "instance/app_instance.h"
#include "instance/platform_ffi.h"
#include "models/cm_file_model.h"
#include "models/ffi.h"
#include "models/ffi_model.h"
#include "windows/desktop_tab.h"
#include "windows/desktop_tab_controller.h"
#include "windows/instance_env.h"
#include "windows/instance_windows.h"
#include "windows/multi_window_manager.h"
#include "windows/window_helpers.h"
#include "windows/window_names.h"

namespace kestrune {

namespace {

// kNarrow is the window's width with the client panel alone, kWide its width with the side page
// open; setCmSidePage and panelWidths both depend on these two values.
constexpr int kNarrow = 300, kWide = 700, kHeight = 490;

// The connection manager's tabs in the window's tab controller: one card per client.
class CmTabs : public models::ClientTabs {
 public:
  // The context is held weakly because the server model gets this object, while the context's
  // owner is the page; once the page is gone, add() still works but builds no card.
  CmTabs(std::shared_ptr<DesktopTabController> tabs, std::weak_ptr<CmContext> cx)
      : tabs_(std::move(tabs)), cx_(std::move(cx)) {}
  void add(const Client& client) override {
    TabInfo t;
    // The tab key is the client id in decimal, so id 7 gives "7". The badge lookup and onSelected
    // parse it back with toInt, so the format must stay a plain number.
    t.key = QString::number(client.id);
    t.label = client.name;
    t.closable = false;
    // A card is built just for a key that has no tab yet; a client added again goes to the
    // controller without a page.
    if (tabs_->indexOf(t.key) < 0)
      if (auto cx = cx_.lock()) t.page = buildConnectionCard(cx, client);
    tabs_->add(std::move(t));
  }
  void remove(int index) override { tabs_->remove(index); }
  void clear() override { tabs_->clear(); }
  void jumpTo(int index) override {
    // A negative index means there is nothing to jump to and is dropped here.
    if (index >= 0) (void)tabs_->jumpTo(index);
  }
  int length() const override { return tabs_->length(); }

 private:
  std::shared_ptr<DesktopTabController> tabs_;
  std::weak_ptr<CmContext> cx_;
};

// The window at the top right of its screen with that width.
void placeTopRight(AppInstance& app, int width) {
  // The shell's own screen is preferred, then the primary one, and a fixed 1920 by 1080 area
  // stands in when there is no screen at all.
  QWidget* shell = app.shell();
  QScreen* screen = shell && shell->screen() ? shell->screen() : QGuiApplication::primaryScreen();
  const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1920, 1080);
  // QRect::right() is the last pixel inside the area, one less than its edge, hence the + 1. On
  // the fallback area, right() is 1919, so a window 300 wide starts at x = 1919 + 1 - 300 = 1620
  // and ends flush with the screen.
  app.host().windowHub().setFrame(app.windowId(), QRectF(area.right() + 1 - width, area.top(), width, kHeight));
}

}  // namespace

Future<void> CmChatHost::showCmWindow() {
  if (showCm) showCm();
  return Future<void>::ready();
}

// Opening or closing the side page is only a change of the window's width; the page area's
// resizeEvent then shows or hides the side page through panelWidths.
Future<void> CmChatHost::setCmSidePage(bool shown) {
  app_.host().windowHub().show(app_.windowId());
  placeTopRight(app_, shown ? kWide : kNarrow);
  return Future<void>::ready();
}

QString CmChatHost::cmSelectedTabKey() const {
  const DesktopTabState& s = tabs_->state();
  // The selected index can lie outside the list, for instance when there are no tabs, and the
  // result is then a null string.
  return s.selected >= 0 && s.selected < s.tabs.size() ? s.tabs[s.selected].key : QString();
}

void CmChatHost::windowOnTop(bool withId) {
  (void)withId;
  if (app_.windowManager) (void)kestrune::windowOnTop(*app_.windowManager, std::nullopt);
}

CmSessionUi::CmSessionUi(AppInstance& app, FFI& global)
    : app_(app), global_(&global), dm_(new OverlayDialogManager(dialogEnvFor(app), &global)) {}

CmSessionUi::~CmSessionUi() = default;
FFI* CmSessionUi::globalFFI() { return global_; }
DesktopTab* ConnectionManager::tabShell() const { return shell_.data(); }

void CmSessionUi::showMsgBox(const QString& type, const QString& title, const QString& text, const QString& link,
                             bool hasRetry) {
  (void)hasRetry;
  // global_ is a QPointer, so it reads as null once the session object has been destroyed; the
  // message box is then shown under a null session id.
  kestrune::msgBox(global_ ? global_->sessionId : QUuid(), type, title, text, link, *dm_);
}

void CmSessionUi::dismissDialog(const QString& tag) { dm_->dismissByTag(tag); }
void CmSessionUi::dismissAllDialogs() { dm_->dismissAll(); }
void CmSessionUi::showToast(const QString& text) { kestrune::showToast(dm_->env(), text); }

// Splits the window's width into client panel and side page. A window up to 50 pixels short of its
// nominal width takes the shortfall from the client panel: 690 gives d = 10 and {290, 400}, and
// 290 gives {290, 0}. Any other difference counts as a resize in progress and d becomes 0, so 500
// gives {300, 200} and 720 gives {300, 420}. The two parts add up to the width except when a
// narrow window is more than 50 short.
QPair<int, int> ConnectionManager::panelWidths(int w) {
  int d = w > kNarrow ? kWide - w : kNarrow - w;
  if (d < 0 || d > 50) d = 0;
  const int client = kNarrow - d;
  return {client, w > kNarrow ? w - client : 0};
}

ConnectionManager::ConnectionManager(AppInstance& app, std::shared_ptr<CmContext> cx,
                                     std::shared_ptr<DesktopTabController> tabs, QWidget* parent)
    : QWidget(parent), app_(app), cx_(std::move(cx)), tabs_(std::move(tabs)) {
  setObjectName(QStringLiteral("connectionManager"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  QPointer<ConnectionManager> self(this);
  // The controller is shared and can outlive this widget, so the handler goes through a QPointer.
  // The context gets the same handler; the destructor clears the controller's copy, and the
  // context's copy does nothing once the widget is gone.
  tabs_->onSelected = [self](const QString& key) {
    if (self) self->onSelected(key);
  };
  cx_->onSelected = tabs_->onSelected;
  ChatModel* chat = cx_->global->chatModel;
  chat->inCmWindow = true;
  // The signals are connected before updateClientState() below, so that a change it reports is not
  // missed. The explicit rebuild() at the end makes the first content even when nothing was
  // reported.
  connect(&cx_->server(), &models::ServerModel::changed, this, &ConnectionManager::rebuild);
  connect(chat, &ChatModel::changed, this, &ConnectionManager::rebuildSidePage);
  connect(&tabs_->holder(), &ObservableBase::changed, this, &ConnectionManager::rebuildSidePage);
  // Installed on the application rather than on the tab shell, because mouse events go to the
  // child widgets inside the shell and eventFilter has to see those as well.
  qApp->installEventFilter(this);
  // Back in the foreground, the guards are looked at again: the peer may have moved the
  // pointer meanwhile.
  connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState s) {
    // The option is read again at each activation, so the guards are skipped as soon as it allows
    // remote modification.
    if (s != Qt::ApplicationActive || (cx_->allowRemoteCMModification && cx_->allowRemoteCMModification())) return;
    (void)shouldBeBlocked(app_, mainBlock);
    (void)shouldBeBlocked(app_, sideBlock);
  });
  (void)cx_->server().updateClientState();
  rebuild();
}

ConnectionManager::~ConnectionManager() {
  if (tabs_) tabs_->onSelected = nullptr;
}

// Swaps the content between the waiting page and the tab shell. It runs at each change of the
// server model but acts only when the client list turns empty or stops being empty: going from one
// client to two leaves the shell alone, since the tab controller handles that. built_ lets the
// first call through whatever shownEmpty_ holds.
void ConnectionManager::rebuild() {
  const bool empty = cx_->server().clients.isEmpty();
  if (built_ && empty == shownEmpty_) return;
  built_ = true;
  shownEmpty_ = empty;
  if (content_) {
    layout()->removeWidget(content_);
    // deleteLater keeps the old content alive until control is back in the event loop, as the
    // change may have been triggered by code running inside one of its widgets.
    content_->deleteLater();
  }
  if (empty) {
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("cmWaiting"));
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(buildTitleBar());
    auto* waiting = plainLabel(cx_->t(QStringLiteral("Waiting")), page);
    waiting->setObjectName(QStringLiteral("cmWaitingText"));
    waiting->setAlignment(Qt::AlignCenter);
    column->addWidget(waiting, 1);
    content_ = page;
  } else {
    DesktopTabOptions o;
    o.showMaximize = false;
    QPointer<ConnectionManager> self(this);
    o.onWindowCloseButton = [self]() -> Future<std::optional<bool>> {
      // With the widget gone there is nobody left to ask, so the answer is yes at once. Below, a
      // failed future counts as no.
      if (!self) return Future<std::optional<bool>>::ready(true);
      Promise<std::optional<bool>> p;
      self->handleWindowCloseButton().then(self, [p](const Future<bool>& f) {
        p.resolve(std::optional<bool>(f.hasValue() && f.get()));
      });
      return p.future();
    };
    o.selectedBorderColor = QColor(0x00, 0x71, 0xFF);
    o.maxLabelWidth = 100;
    o.pageViewBuilder = [self](QWidget* pageView) { return self->buildPageArea(pageView); };
    // The unread badge of each tab's client, and its connection id after a rest of 1 s.
    std::weak_ptr<CmContext> weak = cx_;
    // The client is looked up at each call instead of being captured, because it may leave while
    // its tab is still drawn. A key that is not a number or an unknown id gives null, meaning no
    // badge.
    o.tabBadge = [weak](const QString& key) -> Obs<int>* {
      auto cx = weak.lock();
      bool ok = false;
      const int id = key.toInt(&ok);
      Client* c = cx && ok ? cx->client(id) : nullptr;
      return c ? c->unreadChatMessageCount.get() : nullptr;
    };
    o.tabTooltip = [](const QString& key) { return key; };
    // The first client may come while the window is still starting, before anything else
    // made the window manager.
    shell_ = new DesktopTab(app_, windowManagerOf(app_), tabs_, std::move(o), this);
    content_ = shell_;
  }
  layout()->addWidget(content_);
}

QWidget* ConnectionManager::buildTitleBar() {
  auto* bar = new QWidget;
  bar->setObjectName(QStringLiteral("cmTitleBar"));
  bar->setFixedHeight(28);
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(4, 0, 0, 0);
  row->setSpacing(4);
  QWidget* icon = loadIcon(30);
  icon->setFixedSize(30, 28);
  row->addWidget(icon);
  // A drag of the empty area moves the window.
  class DragArea : public QWidget {
   protected:
    void mousePressEvent(QMouseEvent* e) override {
      // startSystemMove() belongs to the native window, which exists only once the top-level
      // widget has been created, so the handle is checked first.
      if (e->button() == Qt::LeftButton && window()->windowHandle()) window()->windowHandle()->startSystemMove();
    }
  };
  auto* drag = new DragArea;
  drag->setObjectName(QStringLiteral("cmDragArea"));
  row->addWidget(drag, 1);
  auto* close = new QToolButton(bar);
  close->setObjectName(QStringLiteral("cmCloseButton"));
  close->setFixedSize(28, 28);
  close->setAutoRaise(true);
  close->setFocusPolicy(Qt::NoFocus);
  close->setText(QStringLiteral("\u2715"));
  close->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; font-size: 14px; }"));
  std::weak_ptr<CmContext> weak = cx_;
  // Connected to pressed rather than clicked, so the window closes on the button's way down.
  connect(close, &QToolButton::pressed, close, [weak] {
    if (auto cx = weak.lock(); cx && cx->closeWindow) cx->closeWindow();
  });
  row->addWidget(close);
  return bar;
}

// Lays the side page and the client panel next to each other. The side holder starts empty and is
// filled by rebuildSidePage. Unless remote modification is allowed, each half is wrapped in a
// remote block with its own guard, mainBlock or sideBlock. The option is read once here, so a
// change to it reaches the wrapping only when the next shell is built.
QWidget* ConnectionManager::buildPageArea(QWidget* pageView) {
  // The side page left of the client panel, their widths from the window's width.
  class Area : public QWidget {
   public:
    QWidget* side = nullptr;
    QWidget* client = nullptr;

   protected:
    void resizeEvent(QResizeEvent*) override {
      // At a width of 690 the side page takes x 0 to 400 and the client panel the 290 pixels after
      // it. At 300 the side width is 0 and the side page is hidden.
      const auto [clientW, sideW] = ConnectionManager::panelWidths(width());
      side->setVisible(sideW > 0);
      side->setGeometry(0, 0, sideW, height());
      client->setGeometry(sideW, 0, clientW, height());
    }
  };
  auto* area = new Area;
  area->setObjectName(QStringLiteral("cmPageArea"));
  const bool allowed = cx_->allowRemoteCMModification && cx_->allowRemoteCMModification();
  auto* holder = new QWidget;
  holder->setObjectName(QStringLiteral("cmSidePage"));
  auto* sideLayout = new QVBoxLayout(holder);
  sideLayout->setContentsMargins(0, 0, 0, 0);
  sideHolder_ = holder;
  // A page made for an earlier shell belongs to that shell's holder, so the pointer is dropped
  // here and rebuildSidePage makes a new page in the new holder.
  side_ = nullptr;
  sideKey_.reset();
  if (!allowed) pageView->setFocusPolicy(Qt::NoFocus);
  area->side = allowed ? holder : buildRemoteBlock(app_, sideBlock, holder, true);
  area->client = allowed ? pageView : buildRemoteBlock(app_, mainBlock, pageView, false);
  area->side->setParent(area);
  area->client->setParent(area);
  // Filled one turn of the event loop later, when the shell that is calling this builder has been
  // put together. With this as context, the call is dropped if the widget dies first.
  QTimer::singleShot(0, this, [this] { rebuildSidePage(); });
  return area;
}

void ConnectionManager::rebuildSidePage() {
  if (!sideHolder_) return;
  const int selected = tabs_->state().selected;
  const auto& clients = cx_->server().clients;
  // The tab index is used directly as an index into the client list, so tabs and clients have to
  // keep the same order. With no valid selection c is null and the side page is removed.
  const Client* c = selected >= 0 && selected < clients.size() ? &clients[selected] : nullptr;
  // What the side page shows: the file log of a file-transfer client, else the chat.
  const QString kind = !c ? QString() : c->type() == ClientType::file ? QStringLiteral("file") : QStringLiteral("chat");
  // The object name records the kind of page on show. Chat and tab changes call this often, and
  // returning here keeps the present page with its state when the kind is the same.
  if (side_ && side_->objectName() == kind) return;
  delete side_;
  side_ = nullptr;
  if (kind.isEmpty()) return;
  if (kind == QLatin1String("file"))
    side_ = new FileTransferLogPage(cx_->global->cmFileModel, cx_->tr, sideHolder_);
  else
    side_ = new ChatPage(cx_->global->chatModel, ChatPageType::desktopCM, cx_->tr, sideHolder_);
  side_->setObjectName(kind);
  sideHolder_->layout()->addWidget(side_);
}

// Moves everything that follows the selected tab to that client. Keys that are not numbers and ids
// without a client are ignored. The side page comes last, after both the chat model and the file
// model point at the new client.
void ConnectionManager::onSelected(const QString& key) {
  bool ok = false;
  const int id = key.toInt(&ok);
  if (!ok) return;
  Client* c = cx_->client(id);
  if (!c) return;
  ChatModel* chat = cx_->global->chatModel;
  const MessageKey mk{c->peerId, c->id};
  chat->changeCurrentKey(mk);
  if (c->unreadChatMessageCount->get() > 0) {
    std::weak_ptr<CmContext> weak = cx_;
    // The count is reset in the next turn of the event loop. The client may have gone by then, so
    // it is found again by id instead of through the pointer from above.
    QTimer::singleShot(0, this, [weak, id, mk] {
      auto cx = weak.lock();
      Client* c = cx ? cx->client(id) : nullptr;
      if (!c) return;
      c->unreadChatMessageCount->set(0);
      (void)cx->global->chatModel->showChatPage(mk);
    });
  }
  if (app_.windowManager)
    app_.host().windowHub().setTitle(
        app_.windowId(), windowNameWithId(DesktopTab::tablabelGetter(*app_.windowManager, c->peerId),
                                          app_.kLaunchWindowType, app_.appName()));
  cx_->global->cmFileModel->updateCurrentClientId(id);
  rebuildSidePage();
}

Future<bool> ConnectionManager::handleWindowCloseButton() {
  std::weak_ptr<CmContext> weak = cx_;
  auto close = [weak] {
    if (auto cx = weak.lock(); cx && cx->closeWindow) cx->closeWindow();
  };
  // Fewer than two tabs means there is no group of connections to confirm, so the window closes
  // without reading the option.
  if (tabs_->length() < 2) {
    close();
    return Future<bool>::ready(true);
  }
  QString confirm;
  try {
    confirm = cx_->bridge().mainGetLocalOption(QStringLiteral("enable-confirm-closing-tabs"));
  } catch (const std::exception& e) {
    // A failed read is only logged: confirm stays empty and option2bool decides from that.
    qDebug().noquote() << "Failed to read enable-confirm-closing-tabs: " << e.what();
  }
  if (!option2bool(QStringLiteral("enable-confirm-closing-tabs"), confirm)) {
    close();
    return Future<bool>::ready(true);
  }
  Promise<bool> p;
  // The dialog answers later, so the result travels through a promise. A failed dialog counts as
  // no, and close() runs before the promise is resolved.
  closeConfirmDialog(app_, app_.windowManager->core()).then(this, [p, close](const Future<bool>& f) {
    const bool yes = f.hasValue() && f.get();
    if (yes) close();
    p.resolve(yes);
  });
  return p.future();
}

bool ConnectionManager::eventFilter(QObject* watched, QEvent* e) {
  // Touching the tab shell keeps a newly authorized client's window from minimising.
  if ((e->type() == QEvent::MouseButtonPress || e->type() == QEvent::MouseMove) && shell_ &&
      cx_->server().cmHiddenTimer) {
    auto* w = qobject_cast<QWidget*>(watched);
    if (w && (w == shell_ || shell_->isAncestorOf(w))) {
      cx_->server().cancelCmHiddenTimer();
      qInfo().noquote() << "CM hidden timer has been canceled";
    }
  }
  return QWidget::eventFilter(watched, e);
}

DesktopServerPage::DesktopServerPage(AppInstance& app, CmWindow window, QWidget* parent)
    : QWidget(parent), app_(app) {
  setObjectName(QStringLiteral("desktopServerPage"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(1, 1, 1, 1);
  // The session object must exist before this page is made, since the pointer is used below
  // without a check.
  FFI* global = app.globalFFI.get();
  cx_ = std::make_shared<CmContext>();
  cx_->app = &app;
  cx_->global = global;
  AppInstance* a = &app;
  cx_->tr = [a](const QString& key) { return translate(*a, key); };
  cx_->allowRemoteCMModification = [a] {
    try {
      return option2bool(QStringLiteral("allow-remote-cm-modification"),
                         a->platformFFI().bind().mainGetLocalOption(QStringLiteral("allow-remote-cm-modification")));
    } catch (const std::exception&) {
      // An option that cannot be read counts as not allowed, which keeps the remote blocks in
      // place.
      return false;
    }
  };
  cx_->minimizeWindow = [a] {
    qInfo().noquote() << "Minimise the connection manager";
    a->host().windowHub().minimize(a->windowId());
  };
  cx_->closeWindow = window.close;
  // Every way a tab becomes selected (a click, a jump, a client added again) runs the
  // selection handler: the side chat and the file log must follow the tab on screen, or a
  // reply goes to the client shown before.
  tabs_ = std::make_shared<DesktopTabController>(DesktopTabType::cm, [] { return true; });
  // The tab controller is the window's; unrouted events reach the process's session object.
  app.registry().put<DesktopTabController>(tabs_, true);
  global->ffiModel->updateEventListener(global->sessionId, QString());
  // The tab adapter, the dialogs and the chat host are all attached before the ConnectionManager
  // is made, because its constructor asks the server model to update the client state.
  global->serverModel->setTabController(std::make_shared<CmTabs>(tabs_, cx_));
  std::weak_ptr<CmContext> weak = cx_;
  std::weak_ptr<DesktopTabController> tabs = tabs_;
  // Removing the last tab closes the window. The controller is captured weakly, as a strong
  // pointer in its own callback would keep it alive for good.
  tabs_->onRemoved = [weak, tabs](int, const QString&) {
    auto t = tabs.lock();
    auto cx = weak.lock();
    if (t && cx && t->length() == 0 && cx->closeWindow) cx->closeWindow();
  };
  ui_ = std::make_unique<CmSessionUi>(app, *global);
  global->setUi(ui_.get());
  chatHost_ = std::make_unique<CmChatHost>(app, tabs_);
  chatHost_->showCm = window.show;
  global->chatModel->setHost(chatHost_.get());
  body_ = new ConnectionManager(app, cx_, tabs_, this);
  layout->addWidget(body_);
}

// Detaches the two adapters before their unique_ptr members destroy them, otherwise the models
// would keep dangling pointers. Each is cleared only if it is still the one in use, so a
// replacement set by someone else stays.
DesktopServerPage::~DesktopServerPage() {
  FFI* global = app_.globalFFI.get();
  if (!global) return;
  if (global->chatModel->host() == chatHost_.get()) global->chatModel->setHost(nullptr);
  if (global->ui() == ui_.get()) global->setUi(nullptr);
}

Task<void> DesktopServerPage::onWindowClose() {
  // A second call returns at once and does not wait for the first one to finish.
  if (closing_) co_return;
  closing_ = true;
  // The local shared_ptr keeps the session object alive across the suspensions below.
  std::shared_ptr<FFI> global = app_.globalFFI;
  if (!global) co_return;
  // Every connection is asked to close, and the session object closes, at the same time.
  Future<void> all = global->serverModel->closeAll();
  Future<void> closed = global->close();
  // Each wait has its own try block, so a failure to close the connections is logged and the
  // session's close is still awaited.
  try {
    co_await all;
  } catch (const std::exception& e) {
    qWarning().noquote() << "Failed to close the connections: " << e.what();
  }
  try {
    co_await closed;
  } catch (const std::exception& e) {
    qWarning().noquote() << "Failed to close the session: " << e.what();
  }
}

}  // namespace kestrune
