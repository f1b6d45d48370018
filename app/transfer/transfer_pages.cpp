/*
 * Fills the tabs of terminal and port-forward windows. Each installer gives the TabWindow a pair
 * of hooks: one builds a page from a tab's key and arguments, the other ends the page when its tab
 * closes. Terminal pages share one TerminalConnectionManager found through the instance's
 * registry, while a port-forward page is handed its own services. Neither hook builds a page
 * before the native bridge is bound. Callbacks reach the window through a QPointer, so one that
 * outlives it does nothing.
 */
#include "transfer/transfer_pages.h"

#include <QDebug>
#include <QPointer>

#include "bridge/kestrune_impl.h"
#include "common/shared_state.h"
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

// The result carries bare pointers to the bridge and the peer states, so whoever keeps it must not
// outlive the instance.
SessionServices sessionServices(AppInstance& app) {
  SessionServices s;
  s.bridge = &app.platformFFI().bind();
  s.invokeWindow = windowInvoker(app);
  // The window's per-peer states, written by the session's events.
  auto states = app.registry().tryFind<RegistryPeerStates>();
  // Made on the first call and registered, so later sessions of the instance write to the same
  // states.
  if (!states) states = app.registry().put(std::make_shared<RegistryPeerStates>(app.registry()), true);
  s.peerStates = states.get();
  return s;
}

}  // namespace

// The last "_" is the cut because a peer may contain one itself: "a_b_3" gives "a_b" and 3.
std::optional<std::pair<QString, int>> parseTerminalTabKey(const QString& key) {
  const qsizetype cut = key.lastIndexOf(QLatin1Char('_'));
  // One test covers a key without "_" (-1) and one with no peer before it ("_3" gives 0).
  if (cut < 1) return std::nullopt;
  bool ok = false;
  // An empty tail, as in "abc_", and a number too big for an int both clear ok.
  const int id = key.mid(cut + 1).toInt(&ok);
  if (!ok) return std::nullopt;
  return std::pair{key.left(cut), id};
}

// The function given to the manager builds one session per call: shared states of the peer first,
// then the FFI, then its dialogs, which are fully set up before setUi hands them over.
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
    dialogs->connectLoginDialogs(a->registry());
    dialogs->setCloseConnection([a](const std::optional<QString>& id) { closeConnection(a->shell(), id); });
    ffi->setUi(dialogs);
    // The last reference may be dropped while the FFI is still running its own code, so deletion
    // waits for the event loop.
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
    const auto key = parseTerminalTabKey(tab.key);
    // No page for a key without a terminal id, nor while the bridge is unbound, which the session
    // services need.
    if (!key || !a->platformFFI().isBound()) return nullptr;
    TerminalPageParams p;
    p.id = key->first;
    p.terminalId = key->second;
    p.tabKey = tab.key;
    p.password = textArg(tab.args, "password");
    // Stays unset when the argument is absent, unlike forceRelay, where absent means false.
    p.isSharedPassword = boolArg(tab.args, "isSharedPassword");
    p.forceRelay = boolArg(tab.args, "forceRelay").value_or(false);
    p.connToken = textArg(tab.args, "connToken");
    TerminalPageEnv env;
    env.connections = terminalConnections(*a);
    env.windowId = a->windowId();
    const QString tabKey = tab.key;
    // The page's own argument is ignored: several terminals can belong to one peer, and only the
    // full tab key tells them apart.
    env.onSelected = [window, tabKey](const QString&) {
      if (window) window->onPageSelected(tabKey);
    };
    env.closeConnection = [window](const QString& k) {
      if (window) window->closeBy(k);
    };
    return new TerminalPage(p, env, parent);
  };
  // Whether the shell ends is the tab page's decision, made before its tab goes.
  hooks.close = [](QWidget* page, bool) {
    if (auto* p = qobject_cast<TerminalPage*>(page)) p->dispose();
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
      if (window) window->onPageSelected(id);
    };
    // The peer's shared states must exist before the page is built, the same order as for terminal
    // sessions.
    initSharedStates(a->registry(), p.id);
    return new PortForwardPage(p, env, parent);
  };
  hooks.close = [](QWidget* page, bool) {
    if (auto* p = qobject_cast<PortForwardPage*>(page)) p->closeSession();
  };
  tabs.setPageHooks(std::move(hooks));
}

}  // namespace kestrune
