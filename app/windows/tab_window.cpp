#include "windows/tab_window.h"

#include <QDebug>
#include <QEvent>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QUuid>
#include <QVBoxLayout>
#include <QVariantMap>

#include "common/options.h"
#include "instance/app_instance.h"
#include "windows/desktop_tab.h"
#include "windows/links.h"
#include "windows/main_window_handler.h"
#include "windows/popup_menu.h"
#include "windows/refresh_wrapper.h"
#include "windows/multi_window_manager.h"
#include "windows/window_helpers.h"
#include "windows/window_names.h"
#include "windows/window_position.h"
#include "windows/window_positions.h"
#include "windows/windows_core.h"
#include "kestrune/json_depth.h"
#include "kestrune/log_redaction.h"

namespace kestrune {

namespace {

void log(const QString& line) { qInfo().noquote() << line; }

QString text(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}
int integer(const nlohmann::json& j, const char* key, int fallback) {
  auto it = j.find(key);
  return it != j.end() && it->is_number_integer() ? it->get<int>() : fallback;
}
nlohmann::json parse(const QVariant& arg) {
  try {
    return parseJson(arg.toString().toStdString());
  } catch (const std::exception&) {
    return nlohmann::json();
  }
}

}  // namespace

TabWindow::TabWindow(AppInstance& app, KestruneMultiWindowManager& manager, WindowType kind, QWidget* parent)
    : QWidget(parent), app_(app), manager_(manager), kind_(kind) {
  WindowsCore* core = &manager_.core();
  controller_ = std::make_shared<DesktopTabController>(
      desktopTabTypeOf(kind), [core] { return core->isIncomingOnly() || core->isOutgoingOnly(); });
  // Other code of the window finds the tabs there (closeConnection, the session dialogs).
  app_.registry().put<DesktopTabController>(controller_, true);
  QPointer<TabWindow> guard(this);
  controller_->disposePage = [guard](QWidget* page) {
    if (guard)
      guard->disposePage(page);
    else
      page->deleteLater();
  };
  controller_->onRemoved = [guard](int, const QString&) {
    // The last tab gone: the window closes itself, unless a new session comes first.
    if (guard && guard->controller_->length() == 0) (void)guard->loopCloseWindow();
  };

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  DesktopTabOptions o;
  KestruneMultiWindowManager* wm = &manager_;
  o.labelGetter = [wm](const QString& peerId) { return DesktopTab::tablabelGetter(*wm, peerId); };
  o.onWindowCloseButton = [guard]() -> Future<std::optional<bool>> {
    if (!guard) return Future<std::optional<bool>>::ready(std::optional<bool>(true));
    return guard->handleWindowCloseButton();
  };
  o.tabMenuBuilder = [guard](const QString& key, std::function<void()> cancel) -> QWidget* {
    if (!guard || !guard->hooks_.tabMenu || !guard->extras_.contains(key)) return nullptr;
    MenuEntries entries;
    guard->hooks_.tabMenu(guard->extras_[key], entries, cancel);
    if (entries.isEmpty()) return nullptr;
    MenuConfig conf;
    conf.dividerHeight = 12;
    return new PopupMenu(buildMenuItems(entries, guard, conf));
  };
  if (kind_ != WindowType::Terminal) o.tail = AddButton(app_, manager_);
  shell_ = new DesktopTab(app_, manager_, controller_, std::move(o), this);
  layout->addWidget(shell_);
  connect(&controller_->holder(), &ObservableBase::changed, this, &TabWindow::sync);

  const WindowHub& hub = manager_.hub();
  const int id = windowId();
  hub.setMethodHandler(id, [guard](const QString& method, const QVariant& arg, int from, HostReply reply) {
    if (!guard) {
      reply(false, QStringLiteral("window is gone"));
      return;
    }
    guard->handle(method, arg, from, std::move(reply));
  });
  // Closing runs the shell's close sequence; the main window decides when it really closes.
  hub.setPreventClose(id, true);
  refresh();
}

TabWindow::~TabWindow() {
  controller_->disposePage = nullptr;
  controller_->onRemoved = nullptr;
  controller_->onSelected = nullptr;
  controller_->currentDisplayOf = nullptr;
  if (app_.registry().tryFind<DesktopTabController>() == controller_) app_.registry().remove<DesktopTabController>();
}

void TabWindow::setPageHooks(PageHooks hooks) {
  hooks_ = std::move(hooks);
  if (hooks_.currentDisplay)
    controller_->currentDisplayOf = hooks_.currentDisplay;
  else
    controller_->currentDisplayOf = nullptr;
}

void TabWindow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) refresh();
}

int TabWindow::windowId() const { return manager_.ownWindowId(); }

int TabWindow::currentIndex() const {
  const int s = controller_->state().selected;
  return s < controller_->length() ? s : -1;
}

int TabWindow::indexOfPeer(const QString& peerId) const {
  for (int i = 0; i < tabs_.size(); ++i)
    if (tabs_[i].peerId == peerId) return i;
  return -1;
}

QString TabWindow::logPrefix() const {
  switch (kind_) {
    case WindowType::RemoteDesktop: return QStringLiteral("[Remote Page]");
    case WindowType::ViewCamera: return QStringLiteral("[View Camera Page]");
    case WindowType::FileTransfer: return QStringLiteral("[File Transfer Page]");
    case WindowType::PortForward: return QStringLiteral("[Port Forward Page]");
    case WindowType::Terminal: return QStringLiteral("[Terminal Page]");
    default: return QStringLiteral("[Tab Page]");
  }
}

void TabWindow::addFromArgs(const nlohmann::json& args) {
  const QString peer = text(args, "id");
  if (peer.isEmpty()) return;
  if (!isValidPeerId(peer)) {
    log(QStringLiteral("%1 refused an invalid peer ID (%2 characters)")
            .arg(logPrefix())
            .arg(peer.size()));
    return;
  }
  Tab tab;
  tab.peerId = peer;
  tab.sessionId = text(args, "session_id");
  tab.display = integer(args, "display", -1);
  tab.args = args;
  addTab(tab);
}

void TabWindow::startFromArgs(const nlohmann::json& args) {
  addFromArgs(args);
  if (kind_ != WindowType::RemoteDesktop && kind_ != WindowType::ViewCamera) return;
  if (const auto rect = parseParamScreenRect(args)) {
    QPointer<TabWindow> self(this);
    QTimer::singleShot(0, this, [self, rect] {
      if (self) (void)self->manager_.positions().tryMoveToScreenAndSetFullscreen(rect);
    });
  }
}

void TabWindow::addTab(Tab tab) {
  if (kind_ == WindowType::Terminal)
    tab.key = tab.peerId + QStringLiteral("_") + QString::number(nextTerminal_++);
  else if (tab.key.isEmpty())
    tab.key = tab.peerId;
  // A peer that has its tab already: that tab is selected, nothing new is made.
  if (const int existing = controller_->indexOf(tab.key); existing >= 0) {
    (void)controller_->jumpTo(existing, false);
    return;
  }
  if (tab.sessionId.isEmpty()) tab.sessionId = QUuid::createUuid().toString(QUuid::WithoutBraces);
  if (hooks_.makeState) tab.pageState = hooks_.makeState(tab, this);
  if (hooks_.make) tab.page = hooks_.make(tab, this);
  if (!tab.page) {
    // No session view for the kind yet: the page names the session.
    auto* label = new QLabel(manager_.windowNameWithId(tab.peerId, kind_), this);
    label->setObjectName(QStringLiteral("sessionPlaceholder"));
    label->setAlignment(Qt::AlignCenter);
    QFont f = label->font();
    f.setPixelSize(18);
    label->setFont(f);
    tab.page = label;
  }
  // Goes with the page, after the page's parts that read it.
  if (tab.pageState) tab.pageState->setParent(tab.page);
  extras_[tab.key] = tab;
  TabInfo info;
  info.key = tab.key;
  info.label = tab.peerId;
  info.closable = true;
  info.page = tab.page;
  if (hooks_.closeCancelled) {
    QPointer<TabWindow> self(this);
    QPointer<QWidget> page = tab.page;
    const QString key = tab.key;
    info.onTabCloseButton = [self, page, key] {
      if (!self || !page) return;
      self->hooks_.closeCancelled(page).then(self, [self, key](const Future<bool>& f) {
        if (self && !(f.hasValue() && f.get())) self->controller_->closeBy(key);
      });
    };
  }
  controller_->add(std::move(info));
}

void TabWindow::selectTab(int index) { (void)controller_->jumpTo(index); }

void TabWindow::disposePage(QWidget* page) {
  const bool closeSession = !keepSession_.remove(page);
  if (hooks_.close) hooks_.close(page, closeSession);
  page->hide();
  // Kept a moment: its frame targets are withdrawn with short pauses.
  QTimer::singleShot(500, page, &QObject::deleteLater);
}

void TabWindow::sync() {
  QList<Tab> now;
  for (const TabInfo& t : controller_->state().tabs)
    if (extras_.contains(t.key)) now.append(extras_[t.key]);
  // Tabs that left: their state goes with them.
  for (auto it = extras_.begin(); it != extras_.end();) {
    if (controller_->indexOf(it.key()) < 0) {
      if (QPointer<QObject> state = it->pageState; state && !it->page) QTimer::singleShot(500, state, &QObject::deleteLater);
      it = extras_.erase(it);
    } else {
      ++it;
    }
  }
  bool changed = now.size() != tabs_.size();
  for (int i = 0; !changed && i < now.size(); ++i) changed = now[i].key != tabs_[i].key;
  tabs_ = now;
  refresh();
  if (changed) emit tabsChanged();
}

void TabWindow::closeBy(const std::optional<QString>& key) { controller_->closeBy(key); }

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

Task<std::optional<bool>> TabWindow::handleWindowCloseButton() {
  QPointer<TabWindow> self(this);
  if (controller_->length() >= 2) {
    const QString key = QStringLiteral("enable-confirm-closing-tabs");
    if (option2bool(key, manager_.core().localOption(key))) {
      const bool ok = co_await closeConfirmDialog(app_, manager_.core());
      if (!ok) co_return false;
      if (!self) co_return true;
    }
  }
  controller_->clear();
  co_return true;
}

Task<void> TabWindow::loopCloseWindow() {
  QPointer<TabWindow> self(this);
  const int id = windowId();
  for (int i = 0; i < 20; ++i) {
    if (!self || self->controller_->length() > 0) co_return;
    const WindowHub& hub = self->manager_.hub();
    if (!hub.isVisible(id)) co_return;
    if (QWidget* shell = hub.shell(id)) shell->close();
    co_await delay(100, self);
  }
}

void TabWindow::refresh() {
  const int current = currentIndex();
  if (current < 0) return;
  const Tab& tab = tabs_.value(current);
  if (tab.key.isEmpty()) return;
  manager_.hub().setTitle(windowId(), manager_.windowNameWithId(tab.peerId, kind_));
}

void TabWindow::handle(const QString& method, const QVariant& arg, int from, HostReply reply) {
  log(QStringLiteral("%1 call %2 with args %3 from window %4")
          .arg(logPrefix(), method, redactPasswords(callArgText(arg)))
          .arg(from));
  const int id = windowId();
  const bool remoteLike = kind_ == WindowType::RemoteDesktop || kind_ == WindowType::ViewCamera;
  const auto front = [this, id] { (void)windowOnTop(manager_, id); };

  if ((kind_ == WindowType::RemoteDesktop && method == QLatin1String("new_remote_desktop")) ||
      (kind_ == WindowType::ViewCamera && method == QLatin1String("new_view_camera"))) {
    const auto args = parse(arg);
    const int tabsBefore = controller_->length();
    addFromArgs(args);
    const QString peer = text(args, "id");
    const int display = integer(args, "display", -1);
    const auto rect = parseParamScreenRect(args);
    QPointer<TabWindow> self(this);
    QTimer::singleShot(0, this, [self, peer, tabsBefore, display, rect, id] {
      if (!self) return;
      KestruneMultiWindowManager& m = self->manager_;
      if (m.hub().isFullscreen(id)) m.hub().setFullscreen(id, false);
      m.positions()
          .setNewConnectWindowFrame(id, peer, tabsBefore, self->kind_,
                                    display < 0 ? std::nullopt : std::optional(display), rect)
          .future()
          .then(self, [self, id](const Future<void>&) { (void)windowOnTop(self->manager_, id); });
    });
    reply(true, QVariant());
    return;
  }
  if (remoteLike || kind_ == WindowType::Terminal) {
    if (method == QLatin1String("active_session")) {
      const QString peer = arg.toString();
      int found = -1;
      if (kind_ == WindowType::Terminal) {
        if (const int current = currentIndex(); current >= 0) {
          const QString key = tabs_[current].key;
          if (key.left(key.lastIndexOf(QLatin1Char('_'))) == peer) found = current;
        }
      } else {
        for (int i = 0; i < tabs_.size(); ++i)
          if (tabs_[i].key == peer) found = i;
      }
      if (found >= 0) {
        selectTab(found);
        front();
      }
      reply(true, found >= 0);
      return;
    }
  }
  if (remoteLike) {
    if (method == QLatin1String("active_display_session")) {
      const auto q = parse(arg);
      const QString peer = text(q, "id");
      const int display = integer(q, "display", -1);
      int found = -1;
      for (int i = 0; i < tabs_.size(); ++i)
        if (tabs_[i].peerId == peer && tabs_[i].display == display) found = i;
      if (found >= 0) {
        selectTab(found);
        front();
      }
      reply(true, found >= 0);
      return;
    }
    if (method == QLatin1String("get_remote_list")) {
      QStringList keys;
      for (const Tab& t : tabs_) keys << t.key;
      reply(true, keys.join(QLatin1Char(',')));
      return;
    }
    if (method == QLatin1String("get_session_id_list")) {
      QStringList ids;
      for (const Tab& t : tabs_) ids << t.sessionId;
      reply(true, ids.join(QLatin1Char(';')));
      return;
    }
    if (method == QLatin1String("get_cached_session_data")) {
      const auto q = parse(arg);
      const QString peer = text(q, "id");
      for (int i = 0; i < tabs_.size(); ++i) {
        if (tabs_[i].peerId != peer) continue;
        QString text;
        if (hooks_.cachedData && tabs_[i].page) {
          text = hooks_.cachedData(tabs_[i].page);
        } else {
          nlohmann::ordered_json data = nlohmann::ordered_json::object();
          data["id"] = peer.toStdString();
          data["session_id"] = tabs_[i].sessionId.toStdString();
          text = QString::fromStdString(data.dump());
        }
        reply(true, text);
        // The session lives on in the window that asked.
        auto close = q.find("close");
        if (close != q.end() && close->is_boolean() && close->get<bool>()) {
          if (tabs_[i].page) keepSession_.insert(tabs_[i].page);
          controller_->remove(controller_->indexOf(tabs_[i].key));
        }
        return;
      }
      reply(true, QVariant());
      return;
    }
    if (method == QLatin1String("remote_window_coords")) {
      // The tab in front answers; without a picture (or its displays) there is no answer.
      QString text;
      const int current = currentIndex();
      if (hooks_.remoteWindowCoords && current >= 0 && current < tabs_.size() && tabs_[current].page)
        text = hooks_.remoteWindowCoords(tabs_[current].page);
      reply(true, text.isEmpty() ? QVariant() : QVariant(text));
      return;
    }
    if (method == QLatin1String("set_fullscreen")) {
      manager_.hub().setFullscreen(id, arg.toString() == QLatin1String("true"));
      reply(true, QVariant());
      return;
    }
    if (method == QLatin1String("disable_grab_keyboard")) {
      reply(true, QVariant());
      return;
    }
  }
  if (kind_ == WindowType::FileTransfer && method == QLatin1String("new_file_transfer")) {
    front();
    addFromArgs(parse(arg));
    reply(true, QVariant());
    return;
  }
  if (kind_ == WindowType::PortForward && method == QLatin1String("new_port_forward")) {
    front();
    const auto args = parse(arg);
    const QString peer = text(args, "id");
    bool exists = false;
    for (const Tab& t : tabs_) exists = exists || t.peerId == peer;
    if (exists)
      log(QStringLiteral("port forward %1 exists").arg(peer));
    else
      addFromArgs(args);
    reply(true, QVariant());
    return;
  }
  if (kind_ == WindowType::Terminal) {
    if (method == QLatin1String("new_terminal")) {
      front();
      addFromArgs(parse(arg));
      reply(true, QVariant());
      return;
    }
    if (method == QLatin1String("restore_terminal_sessions")) {
      reply(true, QVariant());
      return;
    }
  }
  if (method == QLatin1String("onDestroy")) {
    controller_->clear();
  } else if (method == QLatin1String("rebuild")) {
    reloadCurrentWindow(this);
  }
  reply(true, QVariant());
}

}  // namespace kestrune
