#include "windows/tab_window.h"

#include <QDebug>
#include <QEvent>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QTabBar>
#include <QTimer>
#include <QUuid>
#include <QVBoxLayout>
#include <QVariantMap>

#include "windows/links.h"
#include "windows/main_window_handler.h"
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

TabWindow::TabWindow(KestruneMultiWindowManager& manager, WindowType kind, QWidget* parent)
    : QWidget(parent), manager_(manager), kind_(kind) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  bar_ = new QTabBar(this);
  bar_->setExpanding(false);
  bar_->setDrawBase(false);
  body_ = new QLabel(this);
  body_->setAlignment(Qt::AlignCenter);
  QFont f = body_->font();
  f.setPixelSize(18);
  body_->setFont(f);
  layout->addWidget(bar_);
  layout->addWidget(body_, 1);
  bar_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(bar_, &QTabBar::customContextMenuRequested, this, &TabWindow::showTabMenu);
  connect(bar_, &QTabBar::currentChanged, this, [this](int i) {
    if (i >= 0 && i < tabs_.size() && i != current_) {
      current_ = i;
      refresh();
    }
  });
  const WindowHub& hub = manager_.hub();
  const int id = windowId();
  QPointer<TabWindow> self(this);
  hub.setMethodHandler(id, [self](const QString& method, const QVariant& arg, int from, HostReply reply) {
    if (!self) {
      reply(false, QStringLiteral("window is gone"));
      return;
    }
    self->handle(method, arg, from, std::move(reply));
  });
  hub.onWindowEvent(id, this, [this](WindowEvent e) { onWindowEvent(e); });
  // Closing hides the window; the main window decides when it really closes.
  hub.setPreventClose(id, true);
  refresh();
}

TabWindow::~TabWindow() = default;

void TabWindow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) refresh();
}

int TabWindow::windowId() const { return manager_.ownWindowId(); }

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
  if (tab.sessionId.isEmpty()) tab.sessionId = QUuid::createUuid().toString(QUuid::WithoutBraces);
  if (kind_ == WindowType::Terminal)
    tab.key = tab.peerId + QStringLiteral("_") + QString::number(nextTerminal_++);
  else if (tab.key.isEmpty())
    tab.key = tab.peerId;
  // A peer that has its tab already keeps it: the new one is dropped before it makes a
  // page (and so a session), and the existing one is selected.
  for (int i = 0; i < tabs_.size(); ++i) {
    if (tabs_[i].key != tab.key) continue;
    selectTab(i);
    return;
  }
  if (hooks_.makeState) tab.pageState = hooks_.makeState(tab, this);
  if (hooks_.make) {
    tab.page = hooks_.make(tab, this);
    if (tab.page) {
      // Goes with the page, after the page's parts that read it.
      if (tab.pageState) tab.pageState->setParent(tab.page);
      tab.page->hide();
      layout()->addWidget(tab.page);
      static_cast<QVBoxLayout*>(layout())->setStretchFactor(tab.page, 1);
    }
  }
  tabs_.append(tab);
  const QString label = desktopTabLabel(tab.peerId, manager_.core().peerAlias(tab.peerId),
                                        [this](const QString& id) { return manager_.core().peerRecord(id); });
  current_ = int(tabs_.size()) - 1;
  bar_->addTab(label);
  refresh();
  emit tabsChanged();
}

void TabWindow::selectTab(int index) {
  current_ = index;
  refresh();
}

void TabWindow::closeTab(int index, bool closeSession) {
  if (index < 0 || index >= tabs_.size()) return;
  if (QPointer<QWidget> page = tabs_[index].page) {
    if (hooks_.close) hooks_.close(page, closeSession);
    page->hide();
    // Kept a moment: its frame targets are withdrawn with short pauses.
    QTimer::singleShot(500, page, &QObject::deleteLater);
  }
  // Kept as long as the page that reads it.
  if (QPointer<QObject> state = tabs_[index].pageState) QTimer::singleShot(500, state, &QObject::deleteLater);
  tabs_.removeAt(index);
  bar_->removeTab(index);
  current_ = tabs_.isEmpty() ? -1 : std::min<int>(index, int(tabs_.size()) - 1);
  refresh();
  emit tabsChanged();
  if (tabs_.isEmpty()) hideWindow();
}

void TabWindow::closeBy(const std::optional<QString>& key) {
  if (!key) {
    closeTab(current_);
    return;
  }
  for (int i = 0; i < tabs_.size(); ++i)
    if (tabs_[i].key == *key) {
      closeTab(i);
      return;
    }
}

void closeConnection(QWidget* inWindow, const std::optional<QString>& id) {
  if (!inWindow) return;
  QWidget* root = inWindow->window();
  auto* tabs = qobject_cast<TabWindow*>(inWindow);
  if (!tabs) tabs = root->findChild<TabWindow*>();
  if (tabs) tabs->closeBy(id);
}

void TabWindow::closeAll() {
  for (const Tab& t : tabs_)
    if (t.page) {
      if (hooks_.close) hooks_.close(t.page, true);
      t.page->hide();
      QTimer::singleShot(500, t.page.data(), &QObject::deleteLater);
    }
  for (const Tab& t : tabs_)
    if (t.pageState) QTimer::singleShot(500, t.pageState.data(), &QObject::deleteLater);
  tabs_.clear();
  while (bar_->count() > 0) bar_->removeTab(0);
  current_ = -1;
  refresh();
  emit tabsChanged();
}

void TabWindow::refresh() {
  if (current_ >= 0 && bar_->currentIndex() != current_) bar_->setCurrentIndex(current_);
  for (int i = 0; i < tabs_.size(); ++i)
    if (tabs_[i].page) tabs_[i].page->setVisible(i == current_);
  if (current_ < 0) {
    body_->show();
    body_->setText(windowName(kind_, manager_.core().appName()));
    return;
  }
  const Tab& tab = tabs_[current_];
  body_->setVisible(!tab.page);
  const QString title = manager_.windowNameWithId(tab.peerId, kind_);
  manager_.hub().setTitle(windowId(), title);
  body_->setText(title);
}

void TabWindow::showTabMenu(const QPoint& pos) {
  const int index = bar_->tabAt(pos);
  if (index < 0 || index >= tabs_.size() || !hooks_.tabMenu) return;
  auto* menu = new QMenu(this);
  menu->setObjectName(QStringLiteral("krTabMenu"));
  menu->setAttribute(Qt::WA_DeleteOnClose);
  hooks_.tabMenu(tabs_[index], menu);
  if (menu->isEmpty()) {
    delete menu;
    return;
  }
  menu->popup(bar_->mapToGlobal(pos));
}

void TabWindow::hideWindow() {
  const int id = windowId();
  // Saved at once: the window may be closed for good right after.
  (void)manager_.positions().saveWindowPosition(kind_, id, true);
  manager_.hub().hide(id);
  manager_.hub().invoke(0, QStringLiteral("hide"), QVariantMap{{QStringLiteral("id"), id}}, id,
                        [](bool, const QVariant&) {});
}

void TabWindow::onWindowEvent(WindowEvent e) {
  switch (e) {
    case WindowEvent::Moved:
    case WindowEvent::Resized:
    case WindowEvent::Maximized:
    case WindowEvent::Unmaximized:
      (void)manager_.positions().saveWindowPosition(kind_, windowId());
      break;
    case WindowEvent::CloseRequested:
      hideWindow();
      break;
    default:
      break;
  }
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
    const int tabsBefore = int(tabs_.size());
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
        if (current_ >= 0) {
          const QString key = tabs_[current_].key;
          if (key.left(key.lastIndexOf(QLatin1Char('_'))) == peer) found = current_;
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
        if (close != q.end() && close->is_boolean() && close->get<bool>()) closeTab(i, false);
        return;
      }
      reply(true, QVariant());
      return;
    }
    if (method == QLatin1String("remote_window_coords")) {
      // No session view yet, so the peer's display rectangle is not known.
      reply(true, QVariant());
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
    closeAll();
  } else if (method == QLatin1String("rebuild")) {
    reloadCurrentWindow(this);
  }
  reply(true, QVariant());
}

}  // namespace kestrune
