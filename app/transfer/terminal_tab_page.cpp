/*
 * Runs a window of terminal tabs, where several tabs may be shells of the same peer over one
 * session. Tabs are known by a key made of peer id and terminal id, and the methods split that key
 * again to find the peer, its session and the shell. New tabs come from the launch parameters, the
 * "New tab" button, the tab menu, shortcuts and calls from other windows, and they meet in
 * addTerminalTab(). Closing runs as coroutines that first decide whether the shell on the peer
 * ends or is kept and then remove the tab. These wait for dialogs and replies, so closeTab() tests
 * after its waits that the window still exists.
 */
#include "transfer/terminal_tab_page.h"

#include <QApplication>
#include <QDebug>
#include <QKeyEvent>
#include <QTimer>
#include <algorithm>

#include "bridge/kestrune_impl.h"
#include "common/translate.h"
#include "common/view_helpers.h"
#include "instance/app_instance.h"
#include "kestrune/json_depth.h"
#include "models/ffi.h"
#include "models/terminal_model.h"
#include "transfer/terminal_connection_manager.h"
#include "transfer/terminal_page.h"
#include "transfer/transfer_pages.h"
#include "windows/desktop_tab.h"
#include "windows/multi_window_manager.h"
#include "windows/popup_menu.h"
#include "windows/refresh_wrapper.h"
#include "windows/session_args.h"
#include "windows/tab_audit.h"
#include "windows/window_helpers.h"
#include "windows/windows_core.h"

namespace kestrune {

namespace {

void log(const QString& line) { qInfo().noquote() << line; }

constexpr const char* kPersistent = "terminal-persistent";

// Asks the session at each call and keeps no copy, so a change made through the tab menu counts at
// the next close.
bool persistentOption(FFI& ffi) {
  return ffi.bridge().sessionGetToggleOptionSync(ffi.sessionId, QString::fromLatin1(kPersistent));
}

// True once every future is done, false when the time ran out first.
Future<bool> allWithin(const QList<Future<void>>& futures, int ms) {
  // The count is shared because the callbacks run after this function has returned. A failed
  // future counts as done, since its result is not looked at. An empty list resolves at once. The
  // timer fires in any case, so the code relies on the first resolve() being the one that decides.
  Promise<bool> done;
  auto left = std::make_shared<int>(int(futures.size()));
  if (*left == 0) done.resolve(true);
  for (const Future<void>& f : futures)
    f.then([done, left](const Future<void>&) {
      if (--*left == 0) done.resolve(true);
    });
  QTimer::singleShot(ms, [done] { done.resolve(false); });
  return done.future();
}

}  // namespace

// The key is cut at its last underscore, so a peer id may contain underscores itself: "my_pc_2" is
// shell 2 of "my_pc". A key without an underscore, or with its last one in front as in "_2", has
// no peer part and is refused before parsing.
std::optional<std::pair<QString, int>> parseTerminalTabKeyLogged(const QString& key) {
  if (key.lastIndexOf(QLatin1Char('_')) < 1) {
    log(QStringLiteral("[TerminalTabPage] Invalid tabKey format: ") + key);
    return std::nullopt;
  }
  auto parsed = parseTerminalTabKey(key);
  if (!parsed) log(QStringLiteral("[TerminalTabPage] Invalid terminalId in tabKey: ") + key);
  return parsed;
}

// The base class is told to put off building its shell because the "New tab" button has to be in
// the options first. buildShell() must then run before the first tab is added.
TerminalTabPage::TerminalTabPage(AppInstance& app, KestruneMultiWindowManager& manager, nlohmann::json params,
                                 QWidget* parent)
    : TabWindow(app, manager, WindowType::Terminal, parent, DeferShell{}), params_(std::move(params)) {
  setObjectName(QStringLiteral("Terminal"));
  installTerminalPages(app_, *this);
  titleFollowsSelection();
  QPointer<TerminalTabPage> self(this);

  DesktopTabOptions o;
  // "New tab": another shell of the selected tab's peer.
  auto* add = new ActionIcon(QStringLiteral("New tab"), BarGlyph::add, [self] {
    if (self) self->addNewTerminalForCurrentPeer();
  });
  add->setObjectName(QStringLiteral("newTerminalTab"));
  add->setTooltipText(translate(app_, QStringLiteral("New tab")));
  o.tail = add;
  buildShell(std::move(o));

  if (const auto peer = textArg(params_, "id"); peer && !peer->isEmpty()) {
    const std::optional<int> given = intArg(params_, "terminalId");
    // An id from the launch parameters leaves the counter alone; without one the counter supplies
    // the id and moves on.
    const int id = given ? *given : nextTerminalId_++;
    addTerminalTab(*peer, id, params_);
  } else {
    // The window still opens, just without a tab.
    qWarning().noquote() << QStringLiteral("[TerminalTabPage] no tab from the launch parameters: \"id\" is not a text");
  }

  // Shortcuts reach the window before the focused view.
  qApp->installEventFilter(this);
  setCallHandler(this, &TerminalTabPage::handleCall);
}

// Taken off while the object is still whole, so key events during the rest of the destruction do
// not reach it.
TerminalTabPage::~TerminalTabPage() { qApp->removeEventFilter(this); }

// Counts open tabs by their keys, not users of the session; a key that cannot be parsed is left
// out.
int TerminalTabPage::peerTabCount(const QString& peerId) const {
  int n = 0;
  for (const TabInfo& t : controller_->state().tabs)
    if (auto k = parseTerminalTabKey(t.key); k && k->first == peerId) ++n;
  return n;
}

// Peer "abc" and id 2 give the key "abc_2". The label uses the alias where there is one, as in
// "office #2", but the key keeps the peer id because the other methods read the peer back out of
// it.
void TerminalTabPage::addTerminalTab(const QString& peerId, int terminalId, const nlohmann::json& args) {
  const QString key = peerId + QLatin1Char('_') + QString::number(terminalId);
  const QString alias = manager_.core().peerAlias(peerId);
  Tab tab;
  tab.key = key;
  tab.peerId = peerId;
  tab.args = args;
  TabInfo info;
  info.label = (alias.isEmpty() ? peerId : alias) + QStringLiteral(" #") + QString::number(terminalId);
  info.selectedIcon = svgIcon(QStringLiteral("assets/tab_terminal.svg"), 18);
  info.unselectedIcon = svgIcon(QStringLiteral("assets/tab_terminal_outline.svg"), 18);
  info.closable = true;
  QPointer<TerminalTabPage> self(this);
  info.onTabCloseButton = [self, key] {
    if (self) (void)self->closeTab(key);
  };
  addTab(std::move(tab), std::move(info));
}

// Opens a further shell for a peer that already has a tab here. Without such a tab, or if its page
// is not a terminal page, there are no session arguments to reuse and nothing happens.
void TerminalTabPage::addNewTerminal(const QString& peerId, std::optional<int> terminalId) {
  const TabWindow::Tab* found = nullptr;
  for (const TabInfo& t : controller_->state().tabs) {
    const qsizetype cut = t.key.lastIndexOf(QLatin1Char('_'));
    if (cut >= 1 && t.key.left(cut) == peerId) {
      found = tab(t.key);
      break;
    }
  }
  if (!found || !qobject_cast<TerminalPage*>(found->page.data())) return;
  int id;
  if (terminalId) {
    id = *terminalId;
    // Keeps the counter above ids given from outside. With the counter at 3, a given 5 moves it to
    // 6, while a given 2 leaves it, so a later "New tab" does not hand out the same id.
    if (id >= nextTerminalId_) nextTerminalId_ = id + 1;
  } else {
    id = nextTerminalId_++;
  }
  // The session's arguments are those of the peer's first tab.
  const nlohmann::json args = found->args;
  // The arguments passed are a copy, as found points at a tab owned by the window and this call
  // changes the window's tabs.
  addTerminalTab(peerId, id, args);
}

// Takes the peer from the selected tab's key; with no tab selected it does nothing.
void TerminalTabPage::addNewTerminalForCurrentPeer(std::optional<int> terminalId) {
  const int current = currentIndex();
  if (current < 0) return;
  const QString key = controller_->state().tabs[current].key;
  const qsizetype cut = key.lastIndexOf(QLatin1Char('_'));
  if (cut < 1) return;
  addNewTerminal(key.left(cut), terminalId);
}

// Ends the shell on the peer unless it is to be kept. Without the persistent option the shell
// ends. With it, closing one of three tabs ends that shell, closing the peer's last tab keeps it,
// and a close of the whole window keeps them all. The key is taken by value because the coroutine
// may outlive the caller's string.
Task<void> TerminalTabPage::closeTerminalSessionIfNeeded(QString key, std::optional<int> peerTabs, bool persistAll) {
  // Also reaches a single close that was already under way when the whole window began to close.
  if (closingAll_) persistAll = true;
  const auto parsed = parseTerminalTabKeyLogged(key);
  if (!parsed) co_return;
  auto connections = app_.registry().tryFind<TerminalConnectionManager>();
  std::shared_ptr<FFI> ffi = connections ? connections->getExistingConnection(parsed->first) : nullptr;
  if (!ffi) co_return;
  if (persistentOption(*ffi)) {
    // Kept on the peer: every shell when all tabs close, else the peer's last one.
    if (persistAll) co_return;
    if (peerTabs.value_or(peerTabCount(parsed->first)) <= 1) co_return;
  }
  // The model belongs to the tab's page and may be gone already; then there is no shell to end
  // from here.
  QPointer<TerminalModel> model = ffi->terminalModels.value(parsed->second);
  if (model) co_await model->closeTerminal();
}

// Closes one tab in steps: the audit dialog, the shell on the peer, then the tab itself.
// Cancelling the dialog leaves everything as it was. If ending the shell fails, that is logged and
// the tab closes all the same.
Future<void> TerminalTabPage::closeTab(const QString& key) {
  return [](QPointer<TerminalTabPage> self, QString key) -> Task<void> {
    // A tab whose close is already running is left to it, so a second click does not open a second
    // dialog.
    if (!self || self->closing_.contains(key)) co_return;
    self->closing_.insert(key);
    std::optional<int> count;
    // Counted before the first wait, with this tab included, so 1 means the peer's last tab. Other
    // tabs may close while the dialog is open, and the decision goes by the number at the start.
    if (const auto parsed = parseTerminalTabKeyLogged(key)) count = self->peerTabCount(parsed->first);
    try {
      const bool cancelled =
          co_await desktopTryShowTabAuditDialogCloseCancelled(self->app_, key, *self->controller_);
      // The window can be destroyed while the dialog is open, and its members must not be touched
      // then.
      if (!self) co_return;
      if (cancelled) {
        self->closing_.remove(key);
        co_return;
      }
      try {
        co_await self->closeTerminalSessionIfNeeded(key, count);
      } catch (const std::exception& e) {
        log(QStringLiteral("[TerminalTabPage] Session cleanup failed for %1: %2").arg(key, QString::fromUtf8(e.what())));
      }
      if (!self) co_return;
      self->closeBy(key);
    } catch (const std::exception& e) {
      log(QStringLiteral("[TerminalTabPage] Error closing tab %1: %2").arg(key, QString::fromUtf8(e.what())));
    }
    // Reached after an error too; if the key stayed in the set, the tab could not be closed by a
    // later attempt.
    if (self) self->closing_.remove(key);
  }(QPointer<TerminalTabPage>(this), key);
}

// Starts the clean-up of the shells side by side, removes the tabs and then waits for a limited
// time. After the wait no member is used, so it does not matter if removing the tabs has led to
// the window closing.
Task<void> TerminalTabPage::closeAllTabs() {
  closingAll_ = true;
  QStringList keys;
  // Collected first because clear() empties the list that the keys come from.
  for (const TabInfo& t : controller_->state().tabs) keys << t.key;
  // Started while the pages still hold their shells' models; a shell to end is told at once.
  QList<Future<void>> cleanups;
  for (const QString& key : keys) {
    // closeTab() is already looking after this one and sees closingAll_ when it gets to the shell.
    if (closing_.contains(key)) continue;
    cleanups << [](QPointer<TerminalTabPage> self, QString key) -> Task<void> {
      // Each shell catches its own failure, so one that cannot be ended does not disturb the
      // others.
      try {
        if (self) co_await self->closeTerminalSessionIfNeeded(key, std::nullopt, true);
      } catch (const std::exception& e) {
        log(QStringLiteral("[TerminalTabPage] Session cleanup failed for %1: %2").arg(key, QString::fromUtf8(e.what())));
      }
    }(QPointer<TerminalTabPage>(this), key);
  }
  controller_->clear();
  if (!co_await allWithin(cleanups, kBatchCloseLimitMs))
    log(QStringLiteral("[TerminalTabPage] Session cleanup timed out for batch close"));
}

// Opens a tab for each kept shell listed in the JSON. A list of [3, 1, 3] opens 1 and then 3;
// entries that are not integers are passed over, and a missing list opens nothing.
Future<void> TerminalTabPage::restoreSessions(const QString& json) {
  return [](QPointer<TerminalTabPage> self, QString json) -> Task<void> {
    QList<int> ids;
    try {
      const auto j = parseJson(json.toStdString());
      if (!j.is_object()) throw std::runtime_error("not a JSON object");
      if (auto it = j.find("persistent_sessions"); it != j.end() && it->is_array())
        for (const auto& v : *it)
          if (v.is_number_integer()) ids << v.get<int>();
    } catch (const std::exception& e) {
      log(QStringLiteral("Error parsing JSON arguments in _restoreSessions: ") + QString::fromUtf8(e.what()));
      co_return;
    }
    // Needed before unique(), which drops only neighbouring duplicates. It also means that the
    // limit below keeps the lowest ids.
    std::sort(ids.begin(), ids.end());
    // Each id once, and no more than a session's opening offers.
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    if (ids.size() > TerminalModel::kMaxKeptTerminals) ids.resize(TerminalModel::kMaxKeptTerminals);
    for (int id : ids) {
      // Tested in each round because the window may have closed during the pause.
      if (!self) co_return;
      self->addNewTerminalForCurrentPeer(id);
      co_await delay(kRestoreGapMs, self);
    }
  }(QPointer<TerminalTabPage>(this), json);
}

// The window does not stay open without tabs: removing the last one asks it to close.
void TerminalTabPage::onRemoveId(int, const QString&) {
  if (controller_->length() == 0) requestClose();
}

void TerminalTabPage::tabMenu(const Tab& tab, MenuEntries& entries, std::function<void()> cancel) {
  const auto parsed = parseTerminalTabKeyLogged(tab.key);
  if (!parsed) return;
  const QString peer = parsed->first;
  QPointer<TerminalTabPage> self(this);
  entries.append(MenuEntryButton::text(
      translate(app_, QStringLiteral("New tab")),
      [self, peer, cancel] {
        // The peer id is copied into the action, and the window is tested because the menu may
        // outlive it. The loop then closes menus until none is left to close.
        if (!self) return;
        self->addNewTerminal(peer);
        if (cancel) cancel();
        while (popTopMenu(self)) {
        }
      },
      QMargins(12, 0, 12, 0)));
  entries.append(std::make_shared<MenuEntryDivider>());
  // The option of the peer's shared terminal session.
  std::shared_ptr<FFI> ffi = app_.registry().tryFind<FFI>(TerminalConnectionManager::registryTag(peer));
  entries.append(MenuEntrySwitch::make(
      SwitchType::scheckbox, translate(app_, QStringLiteral("Keep terminal sessions on disconnect")),
      [ffi] {
        try {
          return Future<bool>::ready(ffi && persistentOption(*ffi));
        } catch (const std::exception& e) {
          log(QStringLiteral("Failed to read terminal-persistent: ") + QString::fromUtf8(e.what()));
          return Future<bool>::ready(false);
        }
      },
      [ffi](bool) {
        return ffi ? ffi->bridge().sessionToggleOption(ffi->sessionId, QString::fromLatin1(kPersistent))
                   : Future<void>::ready();
      },
      QMargins(12, 0, 12, 0)));
}

// Returns true for a press it has used, which keeps it from the terminal, and false to let it
// through. Held keys are let through, so holding the shortcut does not open one tab after another.
bool TerminalTabPage::handleKeyEvent(QKeyEvent* e) {
  if (e->type() != QEvent::KeyPress || e->isAutoRepeat()) return false;
  const Qt::KeyboardModifiers m = e->modifiers();
  const bool command = m & Qt::MetaModifier;
  const bool shift = m & Qt::ShiftModifier;
  const int key = e->key();
  if (key == Qt::Key_T && command && !shift) {
    addNewTerminalForCurrentPeer();
    return true;
  }
  // With a single tab this does not apply, and the press goes on to the shell.
  if (key == Qt::Key_W && command && !shift && controller_->length() > 1) {
    if (const int current = currentIndex(); current >= 0) (void)closeTab(controller_->state().tabs[current].key);
    return true;
  }
  // Used up even at either end. With the first tab selected, Left gives target -1: no jump, but
  // the shell does not get the key either.
  if ((m & Qt::AltModifier) && (key == Qt::Key_Left || key == Qt::Key_Right)) {
    const int target = controller_->state().selected + (key == Qt::Key_Left ? -1 : 1);
    if (target >= 0 && target < controller_->length()) (void)controller_->jumpTo(target);
    return true;
  }
  if (command && key >= Qt::Key_1 && key <= Qt::Key_9) {
    // The 3 key gives index 2, the third tab. With only two tabs open the press is passed on to
    // the terminal.
    const int index = key - Qt::Key_1;
    if (index >= controller_->length()) return false;
    (void)controller_->jumpTo(index);
    return true;
  }
  return false;
}

// Installed on the application, the filter sees events of other windows as well, so it keeps to
// widgets inside this one. A press that Qt delivers to a QWindow first is let through and dealt
// with when it reaches the focused widget.
bool TerminalTabPage::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return false;
  auto* w = qobject_cast<QWidget*>(watched);
  if (!w || w->window() != window()) return false;
  return handleKeyEvent(static_cast<QKeyEvent*>(event));
}

// Answers calls from other windows, with one reply on each path. Only a "new_terminal" call with
// unusable arguments is answered as failed; an unknown method gets a plain success.
void TerminalTabPage::handleCall(const QString& method, const QVariant& arg, int from, HostReply reply) {
  // A plain print, as the terminal window's own lines are.
  log(QStringLiteral("[Remote Terminal] call %1 with args %2 from window %3").arg(method, redactedCallArg(arg)).arg(from));
  const int id = windowId();
  if (method == QLatin1String("new_terminal")) {
    nlohmann::json args;
    std::optional<QString> peer;
    try {
      args = parseJson(arg.toString().toStdString());
      peer = textArg(args, "id");
      if (!peer || peer->isEmpty()) throw std::runtime_error("\"id\" is not a text");
    } catch (const std::exception& e) {
      // Answered before the window is raised or a tab added, so a bad call changes nothing.
      reply(false, QString::fromUtf8(e.what()));
      return;
    }
    (void)windowOnTop(manager_, id);
    // A given id is used as it is; the counter moves only for ids it hands out.
    const std::optional<int> given = intArg(args, "terminalId");
    addTerminalTab(*peer, given ? *given : nextTerminalId_++, args);
    reply(true, QVariant());
    return;
  }
  if (method == QLatin1String("restore_terminal_sessions")) {
    (void)restoreSessions(arg.toString());
  } else if (method == QLatin1String("onDestroy")) {
    // The reply waits until the shells have been dealt with or the time limit has passed, so the
    // caller does not go on too early. Restoring sessions, by contrast, is answered at once while
    // its tabs are still being opened.
    Future<void>(closeAllTabs()).then([reply](const Future<void>&) { reply(true, QVariant()); });
    return;
  } else if (method == QLatin1String("rebuild")) {
    reloadCurrentWindow(this);
  } else if (method == QLatin1String("active_session")) {
    bool found = false;
    if (const int current = currentIndex(); current >= 0) {
      const QString key = controller_->state().tabs[current].key;
      const qsizetype cut = key.lastIndexOf(QLatin1Char('_'));
      // Compares the peer part alone, so with "abc_2" selected a question about "abc" is answered
      // with true. A peer whose tab is open but not selected gives false, and the window is not
      // raised.
      found = cut > 0 && key.left(cut) == arg.toString();
    }
    if (found) (void)windowOnTop(manager_, id);
    reply(true, found);
    return;
  }
  reply(true, QVariant());
}

}  // namespace kestrune
