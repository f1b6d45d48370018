/*
 * Turns a wish to reach a peer into the right window. connect() cleans the ID, lets the core
 * rewrite it, then opens the window through connectMainDesktop or, outside the main window, sends
 * the request there as a map. Links take another path: listenUniLinks either acts on them here
 * through linkActions and openLinkRequest, or rebuilds them as one link and gives it to the core.
 * Monitor windows are requested from the main window with a JSON message.
 */
#include "windows/connect.h"

#include <QDebug>
#include <QRegularExpression>
#include <QVariant>

#include "kestrune/log_redaction.h"
#include "windows/multi_window_manager.h"
#include "windows/window_helpers.h"
#include "windows/window_position.h"
#include "windows/windows_core.h"

namespace kestrune {

namespace {

// Launch options or a link as log lines show them: passwords left out.
QString logText(const QStringList& args) {
  return QLatin1Char('[') + redactPasswords(args).join(QStringLiteral(", ")) + QLatin1Char(']');
}

// An absent value travels as an invalid QVariant, which readText turns back into none; an empty
// password therefore stays distinct from no password.
QVariant optText(const std::optional<QString>& v) { return v ? QVariant(*v) : QVariant(); }
QVariant optBool(const std::optional<bool>& v) { return v ? QVariant(*v) : QVariant(); }
// Only a real bool counts: a missing key, the text "true" or the number 1 all read as false.
bool readBool(const QVariantMap& m, const char* key) {
  const QVariant v = m.value(QLatin1String(key));
  return v.typeId() == QMetaType::Bool && v.toBool();
}
std::optional<QString> readText(const QVariantMap& m, const char* key) {
  const QVariant v = m.value(QLatin1String(key));
  if (v.typeId() != QMetaType::QString) return std::nullopt;
  return v.toString();
}

}  // namespace

// The keys must match those in fromMap letter for letter, because a key that isn't found there
// reads as false, none or empty without any error.
QVariantMap ConnectRequest::toMap() const {
  return {{QStringLiteral("id"), id},
          {QStringLiteral("isFileTransfer"), isFileTransfer},
          {QStringLiteral("isViewCamera"), isViewCamera},
          {QStringLiteral("isTerminal"), isTerminal},
          {QStringLiteral("isTcpTunneling"), isTcpTunneling},
          {QStringLiteral("isRDP"), isRDP},
          {QStringLiteral("password"), optText(password)},
          {QStringLiteral("isSharedPassword"), optBool(isSharedPassword)},
          {QStringLiteral("forceRelay"), forceRelay},
          {QStringLiteral("connToken"), optText(connToken)}};
}

// Never fails. A missing ID becomes an empty one, which connectMainDesktop drops, and an unset
// isSharedPassword comes back as false.
ConnectRequest ConnectRequest::fromMap(const QVariantMap& m) {
  ConnectRequest r;
  r.id = m.value(QStringLiteral("id")).toString();
  r.isFileTransfer = readBool(m, "isFileTransfer");
  r.isViewCamera = readBool(m, "isViewCamera");
  r.isTerminal = readBool(m, "isTerminal");
  r.isTcpTunneling = readBool(m, "isTcpTunneling");
  r.isRDP = readBool(m, "isRDP");
  r.forceRelay = readBool(m, "forceRelay");
  r.password = readText(m, "password");
  // Passed on, so a shared address-book password stays marked as shared.
  r.isSharedPassword = readBool(m, "isSharedPassword");
  r.connToken = readText(m, "connToken");
  return r;
}

// The first matching kind wins, in the order written: a request marked both file transfer and
// terminal opens a file transfer, and one with no mark opens a remote desktop. The request is
// taken by value, so it lives in the coroutine across its waits, while the manager must outlive
// them.
Task<void> connectMainDesktop(KestruneMultiWindowManager& manager, ConnectRequest r) {
  // A window for nobody would only show an error; the request is dropped.
  if (r.id.trimmed().isEmpty()) co_return;
  const std::optional<bool> relay = r.forceRelay;
  if (r.isFileTransfer)
    co_await manager.newFileTransfer(r.id, relay, r.password, r.isSharedPassword, r.connToken);
  else if (r.isViewCamera)
    co_await manager.newViewCamera(r.id, relay, r.password, r.isSharedPassword, r.connToken);
  else if (r.isTcpTunneling || r.isRDP)
    co_await manager.newPortForward(r.id, r.isRDP, relay, r.password, r.isSharedPassword, r.connToken);
  else if (r.isTerminal)
    co_await manager.newTerminal(r.id, relay, r.password, r.isSharedPassword, r.connToken);
  else
    co_await manager.newRemoteDesktop(r.id, relay, r.password, r.isSharedPassword);  // no token
}

Task<void> connect(KestruneMultiWindowManager& manager, ConnectRequest r, bool inMainWindow,
                   std::function<void(const QString& id)> showFormattedId) {
  if (r.id.isEmpty()) co_return;
  if (inMainWindow && showFormattedId) {
    try {
      showFormattedId(r.id);
    } catch (...) {
      // The ID field is a courtesy; the connection goes on.
    }
  }
  // All whitespace goes, so an ID typed as "123 456 789" is looked up as "123456789".
  QString id = r.id;
  id.remove(QRegularExpression(QStringLiteral("\\s")));
  // The first check lets an ID of nothing but spaces through; it is empty only now.
  if (id.isEmpty()) co_return;
  // A core that answers nothing has no opinion on the ID: it stays as given.
  const QString handled = co_await manager.core().handleRelayId(id);
  // A changed ID also means relay. If "123" comes back as "456", the request goes to "456" with
  // forceRelay set; if "123" or nothing comes back, forceRelay keeps its value.
  if (!handled.isEmpty() && handled != id) r.forceRelay = true;
  r.id = handled.isEmpty() ? id : handled;
  r.isRDP = false;
  if (inMainWindow) {
    co_await connectMainDesktop(manager, r);
  } else {
    // Another window doesn't open sessions itself; the main window gets the finished request, with
    // the ID already cleaned and the relay choice made.
    co_await manager.call(WindowType::Main, QStringLiteral("connect"), r.toMap());
  }
}

// A link gives no word on whether its password is shared, so that argument is left out, or passed
// as none where the switch UUID has to follow it.
Task<void> openLinkRequest(KestruneMultiWindowManager& manager, LinkRequest q) {
  switch (q.kind) {
    case UriLinkType::remoteDesktop:
      co_await manager.newRemoteDesktop(q.peerId, q.forceRelay, q.password, std::nullopt, q.switchUuid);
      break;
    case UriLinkType::fileTransfer:
      co_await manager.newFileTransfer(q.peerId, q.forceRelay, q.password);
      break;
    case UriLinkType::viewCamera:
      co_await manager.newViewCamera(q.peerId, q.forceRelay, q.password);
      break;
    case UriLinkType::portForward:
      co_await manager.newPortForward(q.peerId, false, q.forceRelay, q.password);
      break;
    // Same window kind as portForward; only the bool tells the two apart.
    case UriLinkType::rdp:
      co_await manager.newPortForward(q.peerId, true, q.forceRelay, q.password);
      break;
    case UriLinkType::terminal:
      co_await manager.newTerminal(q.peerId, q.forceRelay, q.password);
      break;
  }
}

// The actions hold a bare pointer to the manager and must not be used after it is gone.
LinkActions linkActions(KestruneMultiWindowManager& manager) {
  LinkActions a;
  KestruneMultiWindowManager* m = &manager;
  a.uriPrefix = [m] { return m->core().uriPrefix(); };
  a.bringMainWindowToFront = [m] { (void)windowOnTop(*m); };
  a.setEnvTerminalAdmin = [m] { m->core().setEnvTerminalAdmin(); };
  // Starts the session and returns without waiting. The request is copied into the coroutine, so
  // the reference may end first.
  a.openSession = [m](const LinkRequest& r) { (void)openLinkRequest(*m, r); };
  return a;
}

// Does nothing on a host without a link source. handleByUi chooses between acting on a link in
// this process and handing it to the core.
void listenUniLinks(KestruneMultiWindowManager& manager, bool handleByUi) {
  const LinkSource* links = manager.host().linkSource();
  if (!links) return;
  KestruneMultiWindowManager* m = &manager;
  links->onLink(&manager, [m, handleByUi](const QStringList& args) {
    qInfo().noquote() << QStringLiteral("uni link: ") + logText(args);
    if (handleByUi) {
      (void)handleUriLinkArgs(args, linkActions(*m), m);
      return;
    }
    QString prefix;
    // The prefix is asked for with each link. If the core throws, this link is dropped with a
    // warning and the exception doesn't leave the callback.
    try {
      prefix = m->core().uriPrefix();
    } catch (const std::exception& e) {
      qWarning().noquote() << QStringLiteral("uni link not handed on: ") + QString::fromUtf8(e.what());
      return;
    }
    // The arguments may hold no link at all, in which case there is nothing to send.
    const std::optional<QString> link = cmdArgsToLink(args, prefix);
    if (!link) {
      qWarning().noquote() << QStringLiteral("uni link missing: no link in ") + logText(args);
      return;
    }
    // Sending can fail in two ways, by throwing at once or later through the future, so both are
    // caught and logged alike.
    try {
      m->core().sendUrlScheme(*link).then([](const Future<void>& f) {
        if (f.hasError())
          qWarning().noquote() << QStringLiteral("send_url_scheme failed: ") + QString::fromStdString(f.errorText());
      });
    } catch (const std::exception& e) {
      qWarning().noquote() << QStringLiteral("send_url_scheme failed: ") + QString::fromUtf8(e.what());
    }
  });
}

// Sends the request without waiting for an answer.
void openMonitorInNewTabOrWindow(KestruneMultiWindowManager& manager, WindowType ownKind, int display,
                                 const QString& peerId, int displayCount, std::optional<QRectF> screenRect) {
  // The ordered kind keeps the keys as inserted; plain nlohmann::json would sort them.
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["window_id"] = manager.ownWindowId();
  j["peer_id"] = peerId.toStdString();
  j["display"] = display;
  j["display_count"] = displayCount;
  // A caller that is not a sub-window has no session kind to pass on, so remote desktop is sent
  // instead.
  j["window_type"] = windowTypeIndex(isSubWindowType(ownKind) ? ownKind : WindowType::RemoteDesktop);
  // Without a rectangle the key is left out altogether rather than sent as null.
  if (screenRect) j["screen_rect"] = rectJson(*screenRect);
  (void)manager.call(WindowType::Main, QStringLiteral("open_monitor_session"), QString::fromStdString(j.dump()));
}

}  // namespace kestrune
