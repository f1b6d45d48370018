/*
 * Runs a window of session tabs: it turns JSON arguments into tabs, hosts their pages and closes
 * the window once the last tab is gone. The shared tab controller holds the order and selection,
 * while extras_ holds the session data by key; sync brings the two together into tabs_ after each
 * change of the controller. Page hooks supply the session views, so they have to be set before the
 * tabs that need them are added. Callbacks and coroutines hold a QPointer to the window, because
 * they may run after it is destroyed.
 */
#include "windows/tab_window.h"

#include <QDebug>
#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <cmath>
#include <QPointer>
#include <QTimer>
#include <QUuid>
#include <QVBoxLayout>

#include "common/options.h"
#include "common/theme_controller.h"
#include "common/plain_text.h"
#include "instance/app_instance.h"
#include "instance/global_models.h"
#include "instance/state_global.h"
#include "kestrune/log_redaction.h"
#include "windows/desktop_tab.h"
#include "windows/links.h"
#include "windows/main_window_handler.h"
#include "windows/multi_window_manager.h"
#include "windows/popup_menu.h"
#include "windows/tab_audit.h"
#include "windows/window_helpers.h"
#include "windows/window_positions.h"
#include "windows/windows_core.h"

namespace kestrune {

namespace {

void log(const QString& line) { qInfo().noquote() << line; }

// A missing member and one of another type both give an empty string, so callers need a single
// check.
QString text(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}
int integer(const nlohmann::json& j, const char* key, int fallback) {
  auto it = j.find(key);
  return it != j.end() && it->is_number_integer() ? it->get<int>() : fallback;
}

}  // namespace

QString redactedCallArg(const QVariant& arg) { return redactPasswords(callArgText(arg)); }

// The ready-made form: the other constructor wires the controller, then the title callback and the
// shell are added here. Terminal windows get no add button in the tab bar's tail.
TabWindow::TabWindow(AppInstance& app, KestruneMultiWindowManager& manager, WindowType kind, QWidget* parent)
    : TabWindow(app, manager, kind, parent, DeferShell{}) {
  titleFollowsSelection();
  DesktopTabOptions o;
  if (kind_ != WindowType::Terminal) o.tail = AddButton(app_, manager_);
  buildShell(std::move(o));
}

// Wires everything except the shell, so that a caller can prepare its own options and then call
// buildShell itself.
TabWindow::TabWindow(AppInstance& app, KestruneMultiWindowManager& manager, WindowType kind, QWidget* parent,
                     DeferShell)
    : QWidget(parent), app_(app), manager_(manager), kind_(kind) {
  WindowsCore* core = &manager_.core();
  controller_ = std::make_shared<DesktopTabController>(
      desktopTabTypeOf(kind), [core] { return core->isIncomingOnly() || core->isOutgoingOnly(); });
  // Other code of the window finds the tabs there (closeConnection, the session dialogs).
  app_.registry().put<DesktopTabController>(controller_, true);
  // The controller is shared and can outlive this window, hence the guard in each callback below.
  QPointer<TabWindow> guard(this);
  // With the window gone nobody is left to run the close hook, so the page is just deleted.
  controller_->disposePage = [guard](QWidget* page) {
    if (guard)
      guard->disposePage(page);
    else
      page->deleteLater();
  };
  controller_->onRemoved = [guard](int index, const QString& key) {
    if (guard) guard->onRemoveId(index, key);
  };
  // A tab without a session view (no core) shows the display it was opened for.
  controller_->currentDisplayOf = [guard](QWidget* page, bool isCamera) -> int {
    if (!guard) throw std::logic_error("the window is gone");
    // Placeholder pages have no session to ask; their display comes from the tab's arguments, -1
    // when none was given. Other pages go to the hook, and without one the call throws instead of
    // returning a made-up display.
    if (page && page->objectName() == QLatin1String("sessionPlaceholder"))
      for (const Tab& t : std::as_const(guard->extras_))
        if (t.page == page) return t.display;
    if (!guard->hooks_.currentDisplay) throw std::logic_error("the tabs' pages show no session");
    return guard->hooks_.currentDisplay(page, isCamera);
  };
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  connect(&controller_->holder(), &ObservableBase::changed, this, &TabWindow::sync);
  // Closing runs the shell's close sequence; the main window decides when it really closes.
  manager_.hub().setPreventClose(windowId(), true);
}

// The callbacks are cleared first, since the controller may live on in other hands. The registry
// entry is removed only while it is still this window's controller, so one registered later by
// someone else stays.
TabWindow::~TabWindow() {
  controller_->disposePage = nullptr;
  controller_->onRemoved = nullptr;
  controller_->onSelected = nullptr;
  controller_->currentDisplayOf = nullptr;
  if (app_.registry().tryFind<DesktopTabController>() == controller_) app_.registry().remove<DesktopTabController>();
}

// Takes effect once; later calls return at the check. Options the caller has already filled are
// kept, and the defaults go only into the empty ones.
void TabWindow::buildShell(DesktopTabOptions o) {
  if (shell_) return;
  QPointer<TabWindow> guard(this);
  KestruneMultiWindowManager* wm = &manager_;
  if (!o.labelGetter) o.labelGetter = [wm](const QString& peerId) { return DesktopTab::tablabelGetter(*wm, peerId); };
  if (!o.onWindowCloseButton)
    o.onWindowCloseButton = [guard]() -> Future<std::optional<bool>> {
      // True means the close may go on, which is the harmless answer when the window no longer
      // exists.
      if (!guard) return Future<std::optional<bool>>::ready(std::optional<bool>(true));
      return guard->handleWindowCloseButton();
    };
  if (!o.tabMenuBuilder)
    o.tabMenuBuilder = [guard](const QString& key, std::function<void()> cancel) -> QWidget* {
      // Null stands for no menu: the key has no session data here, or the hook added no entries.
      if (!guard || !guard->extras_.contains(key)) return nullptr;
      MenuEntries entries;
      guard->tabMenu(guard->extras_[key], entries, cancel);
      if (entries.isEmpty()) return nullptr;
      MenuConfig conf;
      conf.dividerHeight = guard->menuDividerHeight();
      return new PopupMenu(buildMenuItems(entries, guard, conf));
    };
  shell_ = new DesktopTab(app_, manager_, controller_, std::move(o), this);
  layout()->addWidget(shell_);
}

// The handler is copied into the hub's callback and gets the reply with it, so it has to answer
// each call passed on. Calls for a destroyed window and the plugin clearing are answered here and
// never reach it.
void TabWindow::setCallHandler(CallHandler handler) {
  QPointer<TabWindow> guard(this);
  manager_.hub().setMethodHandler(windowId(), [guard, handler](const QString& method, const QVariant& arg, int from,
                                                               HostReply reply) {
    if (!guard) {
      reply(false, QStringLiteral("window is gone"));
      return;
    }
    // A plugin disabled in the main window leaves every location of this window at once.
    if (method == QLatin1String(kClearPluginMethod)) {
      if (guard->app_.globalModels) guard->app_.globalModels->plugins.clearPlugin(arg.toString());
      reply(true, QVariant());
      return;
    }
    handler(method, arg, from, std::move(reply));
  });
}

void TabWindow::setPageHooks(PageHooks hooks) {
  hooks_ = std::move(hooks);
}

// Runs the selection callback again for a tab that may be selected already, for instance to renew
// the title. Unknown keys are ignored.
void TabWindow::onPageSelected(const QString& key) {
  if (controller_->onSelected && controller_->indexOf(key) >= 0) controller_->onSelected(key);
}

// The border is made of layout margins: the content shrinks by the rounded width and paintEvent
// draws in the strip left free. A width of 1.5 gives margins of 2.
void TabWindow::frameWithBorder(std::function<QColor(const QWidget*)> background) {
  bordered_ = true;
  background_ = std::move(background);
  bind(app_.stateGlobal().windowBorderWidth, this, [this] {
    const int w = int(std::round(app_.stateGlobal().windowBorderWidth.get()));
    layout()->setContentsMargins(w, w, w, w);
    update();
  });
}

void TabWindow::paintEvent(QPaintEvent* event) {
  QWidget::paintEvent(event);
  if (!bordered_) return;
  QPainter p(this);
  if (background_) p.fillRect(rect(), background_(this));
  // Read back from the margins, so the painted strip always matches the space the content leaves.
  // In an 800 by 600 window with a width of 2, the bottom strip starts at y 598 and the right one
  // at x 798.
  const int w = layout()->contentsMargins().left();
  if (w <= 0) return;
  const QColor c = ThemeController::color(this).windowBorder;
  p.fillRect(QRect(0, 0, width(), w), c);
  p.fillRect(QRect(0, height() - w, width(), w), c);
  p.fillRect(QRect(0, 0, w, height()), c);
  p.fillRect(QRect(width() - w, 0, w, height()), c);
}

void TabWindow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange && shell_) shell_->refreshTabs();
  // A new theme: the border's colour.
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) update();
}

int TabWindow::windowId() const { return manager_.ownWindowId(); }

// The selected index can point past the end, as with 0 in an empty window; -1 is returned then.
int TabWindow::currentIndex() const {
  const int s = controller_->state().selected;
  return s < controller_->length() ? s : -1;
}

// The pointer leads into extras_, so don't keep it across a change of the tabs: sync erases
// entries there.
const TabWindow::Tab* TabWindow::tab(const QString& key) const {
  auto it = extras_.constFind(key);
  return it == extras_.constEnd() ? nullptr : &*it;
}

// False covers three cases: no peer ID, an invalid one, or a peer whose tab already exists and was
// merely selected. The peer ID doubles as the tab's key, which is what allows one tab per peer.
bool TabWindow::addFromArgs(const nlohmann::json& args) {
  const QString peer = text(args, "id");
  if (peer.isEmpty()) return false;
  if (!isValidPeerId(peer)) {
    // Logs the length and not the text, because the ID comes from outside and failed the check.
    log(QStringLiteral("refused an invalid peer ID (%1 characters)").arg(peer.size()));
    return false;
  }
  Tab tab;
  tab.key = peer;
  tab.peerId = peer;
  tab.sessionId = text(args, "session_id");
  tab.display = integer(args, "display", -1);
  tab.args = args;
  TabInfo info;
  info.label = peer;
  return addTab(std::move(tab), std::move(info));
}

void TabWindow::startFromArgs(const nlohmann::json& args) {
  addFromArgs(args);
  // The screen rectangle applies to these two kinds alone, and is used whatever addFromArgs
  // returned.
  if (kind_ != WindowType::RemoteDesktop && kind_ != WindowType::ViewCamera) return;
  if (const auto rect = parseParamScreenRect(args)) {
    QPointer<TabWindow> self(this);
    // Put off to the next turn of the event loop, so the caller finishes its start-up before the
    // window is moved.
    QTimer::singleShot(0, this, [self, rect] {
      if (self) (void)self->manager_.positions().tryMoveToScreenAndSetFullscreen(rect);
    });
  }
}

bool TabWindow::addTab(Tab tab, TabInfo info) {
  // A peer that has its tab already: that tab is selected, nothing new is made.
  if (const int existing = controller_->indexOf(tab.key); existing >= 0) {
    (void)controller_->jumpTo(existing, false);
    return false;
  }
  if (tab.sessionId.isEmpty()) tab.sessionId = QUuid::createUuid().toString(QUuid::WithoutBraces);
  // State comes before the page, because the make hook receives the tab with pageState already
  // set.
  if (hooks_.makeState) tab.pageState = hooks_.makeState(tab, this);
  if (hooks_.make) tab.page = hooks_.make(tab, this);
  if (!tab.page) {
    // No session view for the kind (no core): the page names the session.
    auto* label = plainLabel(manager_.windowNameWithId(tab.peerId, kind_), this);
    label->setObjectName(QStringLiteral("sessionPlaceholder"));
    label->setAlignment(Qt::AlignCenter);
    QFont f = label->font();
    f.setPixelSize(18);
    label->setFont(f);
    tab.page = label;
  }
  // Goes with the page, after the page's parts that read it.
  if (tab.pageState) tab.pageState->setParent(tab.page);
  // Must be stored before controller_->add: the controller's change signal runs sync, which leaves
  // out tabs that have no entry here.
  extras_[tab.key] = tab;
  info.key = tab.key;
  if (info.label.isEmpty()) info.label = tab.peerId;
  info.page = tab.page;
  controller_->add(std::move(info));
  return true;
}

// Closes the window after its last tab. The loop's result is dropped; it runs on by itself.
void TabWindow::onRemoveId(int, const QString&) {
  if (controller_->length() == 0) (void)loopCloseWindow();
}

void TabWindow::tabMenu(const Tab& tab, MenuEntries& entries, std::function<void()> cancel) {
  if (hooks_.tabMenu) hooks_.tabMenu(tab, entries, std::move(cancel));
}

void TabWindow::disposePage(QWidget* page) {
  // remove returns true when the page was marked to keep its session, and uses up the mark. A
  // marked page is thus disposed of with closeSession false, an unmarked one with true.
  const bool closeSession = !keepSession_.remove(page);
  if (hooks_.close) hooks_.close(page, closeSession);
  page->hide();
  // Kept a moment: its frame targets are withdrawn with short pauses.
  QTimer::singleShot(500, page, &QObject::deleteLater);
}

// Rebuilds tabs_ in the controller's order and drops the data of tabs that left. tabsChanged is
// emitted only when the keys or their order differ: A, B becoming B, A emits, a new label on A
// does not.
void TabWindow::sync() {
  QList<Tab> now;
  for (const TabInfo& t : controller_->state().tabs)
    if (extras_.contains(t.key)) now.append(extras_[t.key]);
  // Tabs that left: their state goes with them.
  for (auto it = extras_.begin(); it != extras_.end();) {
    if (controller_->indexOf(it.key()) < 0) {
      // State that has a page is its child and is deleted with it; only state without a page needs
      // its own deletion.
      if (QPointer<QObject> state = it->pageState; state && !it->page) QTimer::singleShot(500, state, &QObject::deleteLater);
      it = extras_.erase(it);
    } else {
      ++it;
    }
  }
  // Comparing sizes first keeps tabs_[i] within range in the loop.
  bool changed = now.size() != tabs_.size();
  for (int i = 0; !changed && i < now.size(); ++i) changed = now[i].key != tabs_[i].key;
  tabs_ = now;
  if (changed) emit tabsChanged();
}

void TabWindow::closeBy(const std::optional<QString>& key) { controller_->closeBy(key); }

// Tries the window's registered controller first, then the widget itself as a TabWindow, then a
// TabWindow below its top-level window. With none of them, or a null widget, nothing happens.
void closeConnection(QWidget* inWindow, const std::optional<QString>& id) {
  if (!inWindow) return;
  if (AppInstance* app = AppInstance::of(inWindow)) {
    if (auto c = app->registry().tryFind<DesktopTabController>()) {
      c->closeBy(id);
      return;
    }
  }
  auto* tabs = qobject_cast<TabWindow*>(inWindow);
  if (!tabs) tabs = inWindow->window()->findChild<TabWindow*>();
  if (tabs) tabs->closeBy(id);
}

// Returns false when the user keeps the window, true when closing may go on. One tab asks for the
// audit note, two or more may ask for confirmation, and an empty window asks nothing. After each
// wait self is checked before a member is touched, since the window may have been destroyed
// meanwhile.
Task<std::optional<bool>> TabWindow::handleWindowCloseButton() {
  QPointer<TabWindow> self(this);
  const int n = controller_->length();
  if (n == 1) {
    const QString key = controller_->state().tabs.first().key;
    const bool cancelled = co_await desktopTryShowTabAuditDialogCloseCancelled(app_, key, *controller_);
    if (!self) co_return true;
    if (cancelled) co_return false;
  }
  if (n >= 2) {
    const QString key = QStringLiteral("enable-confirm-closing-tabs");
    // The confirmation depends on a local option; when it is off, several tabs close without a
    // question.
    if (option2bool(key, manager_.core().localOption(key))) {
      const bool ok = co_await closeConfirmDialog(app_, manager_.core());
      if (!self) co_return true;
      if (!ok) co_return false;
    }
  }
  co_await closeAllTabs();
  co_return true;
}

Task<void> TabWindow::closeAllTabs() {
  controller_->clear();
  co_return;
}

// Repeats the close request, as a single one may not take effect at once: up to 20 times, 100 ms
// apart, so about two seconds. It stops early when the window is destroyed or hidden, or when a
// new tab has arrived and the window is needed again.
Task<void> TabWindow::loopCloseWindow() {
  QPointer<TabWindow> self(this);
  const int id = windowId();
  for (int i = 0; i < 20; ++i) {
    if (!self || self->controller_->length() > 0) co_return;
    if (!self->manager_.hub().isVisible(id)) co_return;
    self->requestClose();
    co_await delay(100, self);
  }
}

// Goes through the shell's ordinary close, so the close sequence set up in the constructor
// applies; without a shell it does nothing.
void TabWindow::requestClose() {
  if (QWidget* shell = manager_.hub().shell(windowId())) shell->close();
}

// Takes the controller's single onSelected slot, so a callback set there later replaces the title
// update.
void TabWindow::titleFollowsSelection() {
  QPointer<TabWindow> guard(this);
  controller_->onSelected = [guard](const QString& key) {
    if (guard) guard->setTitleFor(key);
  };
}

// The key is passed as the peer ID, which holds for tabs made by addFromArgs; tabs with other keys
// need their own title callback.
void TabWindow::setTitleFor(const QString& key) {
  manager_.hub().setTitle(windowId(), manager_.windowNameWithId(key, kind_));
}

}  // namespace kestrune
