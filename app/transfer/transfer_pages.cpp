#include "transfer/transfer_pages.h"

#include "windows/menu_entries.h"

#include <QDebug>
#include <QPointer>

#include "bridge/kestrune_impl.h"
#include "common/shared_state.h"
#include "common/translate.h"
#include "instance/app_instance.h"
#include "instance/platform_ffi.h"
#include "models/ffi.h"
#include "models/terminal_model.h"
#include "runtime/registry.h"
#include "session/session_dialogs.h"
#include "transfer/port_forward_page.h"
#include "transfer/terminal_connection_manager.h"
#include "transfer/terminal_page.h"
#include "windows/instance_env.h"
#include "windows/session_args.h"
#include "windows/tab_window.h"

namespace kestrune {

namespace {

// The peer and terminal id of a terminal tab's key ("<peer>_<id>").
std::optional<std::pair<QString, int>> parseTabKey(const QString& key) {
  const qsizetype cut = key.lastIndexOf(QLatin1Char('_'));
  if (cut < 1) return std::nullopt;
  bool ok = false;
  const int id = key.mid(cut + 1).toInt(&ok);
  if (!ok) return std::nullopt;
  return std::pair{key.left(cut), id};
}

SessionServices sessionServices(AppInstance& app) {
  SessionServices s;
  s.bridge = &app.platformFFI().bind();
  s.invokeWindow = windowInvoker(app);
  // The window's per-peer states, written by the session's events.
  auto states = app.registry().tryFind<RegistryPeerStates>();
  if (!states) states = app.registry().put(std::make_shared<RegistryPeerStates>(app.registry()), true);
  s.peerStates = states.get();
  return s;
}

bool toggleOption(FFI* ffi, const QString& key) {
  if (!ffi) return false;
  try {
    return ffi->bridge().sessionGetToggleOptionSync(ffi->sessionId, key);
  } catch (const std::exception& e) {
    qDebug().noquote() << "Failed to read " + key + ": " + QString::fromUtf8(e.what());
    return false;
  }
}

}  // namespace

std::shared_ptr<TerminalConnectionManager> terminalConnections(AppInstance& app) {
  if (auto found = app.registry().tryFind<TerminalConnectionManager>()) return found;
  AppInstance* a = &app;
  auto made = std::make_shared<TerminalConnectionManager>(app.registry(), [a](const QString& peerId) {
    initSharedStates(a->registry(), peerId);
    auto* ffi = new FFI(sessionServices(*a));
    // The session's dialogs cover the window: all its tabs share them.
    auto* dialogs = new SessionDialogs(dialogEnvFor(*a), ffi);
    dialogs->setFfi(ffi);
    dialogs->setWindowKind(SessionWindowKind::other);
    dialogs->setAuditEnv(auditEnvFor(*a));
    dialogs->setCloseConnection([a](const std::optional<QString>& id) { closeConnection(a->shell(), id); });
    ffi->setUi(dialogs);
    return std::shared_ptr<FFI>(ffi, [](FFI* f) { f->deleteLater(); });
  });
  app.registry().put(made, true);
  return made;
}

void installTerminalPages(AppInstance& app, TabWindow& tabs) {
  AppInstance* a = &app;
  QPointer<TabWindow> window(&tabs);
  TabWindow::PageHooks hooks;
  hooks.make = [a, window](const TabWindow::Tab& tab, QWidget* parent) -> QWidget* {
    const auto key = parseTabKey(tab.key);
    if (!key || !a->platformFFI().isBound()) return nullptr;
    TerminalPageParams p;
    p.id = key->first;
    p.terminalId = key->second;
    p.tabKey = tab.key;
    p.password = textArg(tab.args, "password");
    p.isSharedPassword = boolArg(tab.args, "isSharedPassword");
    p.forceRelay = boolArg(tab.args, "forceRelay").value_or(false);
    p.connToken = textArg(tab.args, "connToken");
    TerminalPageEnv env;
    env.connections = terminalConnections(*a);
    env.windowId = a->windowId();
    env.onSelected = [window](const QString& id) {
      if (window && window->onSelected) window->onSelected(id);
    };
    env.closeConnection = [window](const QString& tabKey) {
      if (window) window->closeBy(tabKey);
    };
    return new TerminalPage(p, env, parent);
  };
  // The shell ends with its tab, unless it is the peer's last one and is to be kept.
  hooks.close = [window](QWidget* page, bool) {
    auto* p = qobject_cast<TerminalPage*>(page);
    if (!p) return;
    int peerTabs = 0;
    if (window)
      for (const TabWindow::Tab& t : window->tabs())
        if (auto k = parseTabKey(t.key); k && k->first == p->params().id) ++peerTabs;
    const bool keep = peerTabs <= 1 && toggleOption(p->ffi(), QStringLiteral("terminal-persistent"));
    QPointer<TerminalPage> guard(p);
    const Future<void> closed = keep ? Future<void>::ready() : p->model()->closeTerminal();
    closed.then(p, [guard](const Future<void>&) {
      if (guard) guard->dispose();
    });
  };
  hooks.tabMenu = [a, window](const TabWindow::Tab& tab, MenuEntries& entries, std::function<void()> cancel) {
    const auto key = parseTabKey(tab.key);
    if (!key || !window) return;
    const nlohmann::json args = tab.args;
    entries.append(MenuEntryButton::text(
        translate(*a, QStringLiteral("New tab")),
        [window, args, cancel] {
          if (cancel) cancel();
          if (window) window->addFromArgs(args);
        },
        QMargins(12, 0, 12, 0)));
    entries.append(std::make_shared<MenuEntryDivider>());
    auto ffi = a->registry().tryFind<FFI>(TerminalConnectionManager::registryTag(key->first));
    auto keep = MenuEntrySwitch::make(
        SwitchType::scheckbox, translate(*a, QStringLiteral("Keep terminal sessions on disconnect")),
        [ffi] { return Future<bool>::ready(toggleOption(ffi.get(), QStringLiteral("terminal-persistent"))); },
        [ffi](bool) {
          return ffi ? ffi->bridge().sessionToggleOption(ffi->sessionId, QStringLiteral("terminal-persistent"))
                     : Future<void>::ready();
        },
        QMargins(12, 0, 12, 0));
    entries.append(keep);
  };
  tabs.setPageHooks(std::move(hooks));
}

void installPortForwardPages(AppInstance& app, TabWindow& tabs) {
  AppInstance* a = &app;
  QPointer<TabWindow> window(&tabs);
  TabWindow::PageHooks hooks;
  hooks.make = [a, window](const TabWindow::Tab& tab, QWidget* parent) -> QWidget* {
    if (tab.peerId.isEmpty() || !a->platformFFI().isBound()) return nullptr;
    PortForwardPageParams p;
    p.id = tab.peerId;
    p.password = textArg(tab.args, "password");
    p.isRDP = boolArg(tab.args, "isRDP").value_or(false);
    p.isSharedPassword = boolArg(tab.args, "isSharedPassword");
    p.forceRelay = boolArg(tab.args, "forceRelay").value_or(false);
    p.connToken = textArg(tab.args, "connToken");
    PortForwardPageEnv env;
    env.services = sessionServices(*a);
    env.dialogs = dialogEnvFor(*a);
    env.audit = auditEnvFor(*a);
    env.registry = &a->registry();
    env.onSelected = [window](const QString& id) {
      if (window && window->onSelected) window->onSelected(id);
    };
    initSharedStates(a->registry(), p.id);
    return new PortForwardPage(p, env, parent);
  };
  hooks.close = [](QWidget* page, bool) {
    if (auto* p = qobject_cast<PortForwardPage*>(page)) p->closeSession();
  };
  tabs.setPageHooks(std::move(hooks));
}

}  // namespace kestrune
