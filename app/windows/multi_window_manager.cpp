/*
 * Opens, reuses, calls and closes the windows that hold sessions, and keeps track of their ids. A
 * request is turned into a JSON argument text; newSession or newTerminal then asks the existing
 * windows whether one already holds the peer. If none does, openSession passes the text to a
 * window in use, wakes an inactive one or creates a new one. The per-kind lists say which windows
 * exist, while active_ and inactive_ say whether a window is in use or waiting to be reused.
 * Replies are awaited, so loops run over copies of the lists, which may change in the meantime.
 */
#include "windows/multi_window_manager.h"

#include <QDebug>
#include <QPointer>
#include <QTimer>

#include "windows/window_names.h"
#include "windows/window_position.h"
#include "windows/window_positions.h"
#include "windows/windows_core.h"
#include "kestrune/json_depth.h"

namespace kestrune {

namespace {

using ojson = nlohmann::ordered_json;

// An unset value becomes JSON null, so the key stays in the object instead of disappearing.
ojson optText(const std::optional<QString>& v) {
  if (!v) return nullptr;
  return v->toStdString();
}
ojson optBool(const std::optional<bool>& v) {
  if (!v) return nullptr;
  return *v;
}
QString dump(const ojson& j) { return QString::fromStdString(j.dump()); }

// Without noquote() Qt would print the QString inside quotes and escape its special characters.
void log(const QString& line) { qInfo().noquote() << line; }

}  // namespace

namespace window_args {

// "password" and "forceRelay" are written even when unset, as null, while the other four options
// leave no key behind. With only forceRelay set to true, the text holds type, id, "password":null
// and "forceRelay":true. ordered_json keeps the members in the order they are assigned here.
QString session(WindowType kind, const QString& peerId, const SessionOptions& o) {
  ojson j = ojson::object();
  j["type"] = windowTypeIndex(kind);
  j["id"] = peerId.toStdString();
  j["password"] = optText(o.password);
  j["forceRelay"] = optBool(o.forceRelay);
  if (o.switchUuid) j["switch_uuid"] = o.switchUuid->toStdString();
  if (o.isRDP) j["isRDP"] = *o.isRDP;
  if (o.isSharedPassword) j["isSharedPassword"] = *o.isSharedPassword;
  if (o.connToken) j["connToken"] = o.connToken->toStdString();
  return dump(j);
}

// Unlike session(), this shape has a fixed set of keys: isSharedPassword and connToken are null
// when unset. switchUuid and isRDP are not written even if the options carry them.
QString terminal(const QString& peerId, const SessionOptions& o) {
  ojson j = ojson::object();
  j["type"] = windowTypeIndex(WindowType::Terminal);
  j["id"] = peerId.toStdString();
  j["password"] = optText(o.password);
  j["forceRelay"] = optBool(o.forceRelay);
  j["isSharedPassword"] = optBool(o.isSharedPassword);
  j["connToken"] = optText(o.connToken);
  return dump(j);
}

QString movedTab(WindowType kind, const QString& peerId, int tabWindowId, const QString& sessionId) {
  ojson j = ojson::object();
  j["type"] = windowTypeIndex(kind);
  j["id"] = peerId.toStdString();
  j["tab_window_id"] = tabWindowId;
  j["session_id"] = sessionId.toStdString();
  return dump(j);
}

QString monitor(WindowType kind, const QString& peerId, int tabWindowId, int display, int displayCount,
                const std::optional<QRectF>& screenRect) {
  ojson j = ojson::object();
  j["type"] = windowTypeIndex(kind);
  j["id"] = peerId.toStdString();
  j["tab_window_id"] = tabWindowId;
  j["display"] = display;
  ojson displays = ojson::array();
  // A display of -1 stands for all displays. With displayCount 3 it gives "displays":[0,1,2],
  // whereas display 1 gives [1] whatever the count. "display" itself keeps the -1.
  if (display == -1)
    for (int i = 0; i < displayCount; ++i) displays.push_back(i);
  else
    displays.push_back(display);
  j["displays"] = displays;
  if (screenRect) j["screen_rect"] = rectJson(*screenRect);
  return dump(j);
}

}  // namespace window_args

// The host and its hub are held by reference and must outlive the manager. hub_ and core_ are
// declared before positions_, which is built from them; core has been moved from by then, so core_
// is the one to use.
KestruneMultiWindowManager::KestruneMultiWindowManager(const HostServices& host,
                                                       std::shared_ptr<WindowsCore> core, int ownWindowId,
                                                       QObject* parent)
    : QObject(parent),
      host_(host),
      hub_(host.windowHub()),
      core_(std::move(core)),
      positions_(new WindowPositions(hub_, host.screenInfo(), *core_, ownWindowId, this)),
      ownWindowId_(ownWindowId) {}

KestruneMultiWindowManager::~KestruneMultiWindowManager() = default;

// Returns a pointer to the member list itself, so callers can append to it or clear it. Kinds
// without a list, Main among them, give null, which each caller has to check.
QList<int>* KestruneMultiWindowManager::listFor(WindowType kind) {
  switch (kind) {
    case WindowType::RemoteDesktop: return &remote_;
    case WindowType::FileTransfer: return &fileTransfer_;
    case WindowType::ViewCamera: return &viewCamera_;
    case WindowType::PortForward: return &portForward_;
    case WindowType::Terminal: return &terminal_;
    default: return nullptr;
  }
}

// Returns a copy, which a coroutine can go on walking after a co_await even if windows were opened
// or cleared meanwhile. The const_cast only serves to share listFor; nothing is modified.
QList<int> KestruneMultiWindowManager::findWindowsByType(WindowType kind) const {
  // The main window has the fixed id 0 and is in none of the lists.
  if (kind == WindowType::Main) return {0};
  auto* list = const_cast<KestruneMultiWindowManager*>(this)->listFor(kind);
  return list ? *list : QList<int>{};
}

QString KestruneMultiWindowManager::windowNameWithId(const QString& peerId, WindowType kind) {
  const QString label = desktopTabLabel(peerId, core_->peerAlias(peerId),
                                        [this](const QString& id) { return core_->peerRecord(id); });
  // The namespace qualifier is required: inside the class the plain name finds this two-argument
  // member instead of the free function.
  return kestrune::windowNameWithId(label, kind, core_->appName());
}

// Creates the window, frames and titles it, then enters its id in active_ and in the kind's list.
// It does not look for a window to reuse; that is up to the callers. For a kind without a list the
// window is created but findWindowsByType will not report it.
int KestruneMultiWindowManager::newSessionWindow(WindowType kind, const QString& peerId,
                                                 const QString& argsText, bool withScreenRect) {
  const int id = hub_.createWindow(argsText);
  // With a screen rectangle the default size and centring are skipped, since the argument text
  // already says where the window belongs.
  if (!withScreenRect) {
    // The window's own start-up moves it to a saved frame.
    hub_.setFrame(id, QRectF(QPointF(0, 0), newWindowSize(id)));
    hub_.center(id);
  }
  hub_.setTitle(id, windowNameWithId(peerId, kind));
  const WindowHub* hub = &hub_;
  // Showing waits for the next pass of the event loop. The manager is the timer's context, so the
  // call is dropped if the manager is destroyed first; the lambda itself needs only the hub and
  // the id.
  QTimer::singleShot(0, this, [hub, id] { hub->show(id); });
  // This is a plain function that has to return the id, so it does not wait for listeners that
  // suspend.
  Task<void> registered = registerActiveWindow(id);
  (void)registered;
  if (auto* list = listFor(kind)) list->append(id);
  return id;
}

// Asks the windows one after another and stops at the first that answers true, so the order of ids
// decides who is asked first. The parameters are taken by value because the coroutine still needs
// them after it has been suspended.
Task<bool> KestruneMultiWindowManager::askEach(QList<int> ids, QString method, QVariant arg) {
  for (int id : ids) {
    const auto reply = co_await invokeWindow(hub_, id, method, arg, ownWindowId_);
    // Anything but true, a failed reply included, is "not here".
    if (reply && reply->typeId() == QMetaType::Bool && reply->toBool()) co_return true;
  }
  co_return false;
}

Task<MultiWindowCallResult> KestruneMultiWindowManager::newSession(WindowType kind, QString method,
                                                                   QString peerId, SessionOptions options) {
  const QString text = window_args::session(kind, peerId, options);
  bool inTabs = true;
  // The tab setting applies to remote desktops alone; other kinds use tabs throughout. Any stored
  // value other than "N" leaves tabs on.
  if (kind == WindowType::RemoteDesktop)
    inTabs = core_->localOption(QStringLiteral("enable-open-new-connections-in-tabs")) != QLatin1String("N");
  const QList<int> ids = findWindowsByType(kind);
  // With tabs and a single window the question is skipped, because openSession sends the request
  // to that window anyway. With two or more, call() would pick one that may not be the peer's, so
  // each is asked first. Without tabs even a single window is asked, as otherwise the peer would
  // get a second window.
  if (ids.size() >= 2 || !inTabs) {
    if (co_await askEach(ids, QStringLiteral("active_session"), peerId)) co_return MultiWindowCallResult{};
  }
  co_return co_await openSession(inTabs, kind, method, peerId, text, std::nullopt);
}

// With tabs, the request goes to an existing window of the kind, or to a new one if there is none.
// Without tabs, an inactive window of the kind is reused before a new one is created. The result
// has a value only if an existing window was called and answered.
Task<MultiWindowCallResult> KestruneMultiWindowManager::openSession(bool inTabs, WindowType kind, QString method,
                                                                    QString peerId, QString argsText,
                                                                    std::optional<QRectF> screenRect) {
  // The ids are read again because newSession may have waited for replies since its own look at
  // the list.
  const QList<int> ids = findWindowsByType(kind);
  if (inTabs) {
    if (!ids.isEmpty()) co_return co_await call(kind, method, argsText);
    newSessionWindow(kind, peerId, argsText, false);
    co_return MultiWindowCallResult{};
  }
  if (!inactive_.isEmpty()) {
    for (int id : ids) {
      if (!inactive_.contains(id)) continue;
      // An explicit screen rectangle takes precedence over the saved frame. The frame is restored
      // before the method call, so the window is in place before it gets its session.
      if (!screenRect) co_await positions_->restoreWindowPosition(kind, id, peerId);
      const auto reply = co_await invokeWindow(hub_, id, method, argsText, ownWindowId_);
      // A remote-desktop window shows itself.
      if (method != QLatin1String("new_remote_desktop")) hub_.show(id);
      // Moves the id from inactive_ to active_. If it stayed in inactive_, the next request would
      // take this window again although it is in use.
      co_await registerActiveWindow(id);
      co_return MultiWindowCallResult{reply};
    }
  }
  newSessionWindow(kind, peerId, argsText, screenRect.has_value());
  co_return MultiWindowCallResult{};
}

Task<MultiWindowCallResult> KestruneMultiWindowManager::newRemoteDesktop(
    QString peerId, std::optional<bool> forceRelay, std::optional<QString> password,
    std::optional<bool> isSharedPassword, std::optional<QString> switchUuid) {
  // The initialisers follow the field order of SessionOptions, where password comes before
  // forceRelay, the reverse of the parameters here. The same goes for the methods below.
  SessionOptions o{password, forceRelay, switchUuid, std::nullopt, isSharedPassword, std::nullopt};
  co_return co_await newSession(WindowType::RemoteDesktop, QStringLiteral("new_remote_desktop"), peerId, o);
}

Task<MultiWindowCallResult> KestruneMultiWindowManager::newFileTransfer(
    QString peerId, std::optional<bool> forceRelay, std::optional<QString> password,
    std::optional<bool> isSharedPassword, std::optional<QString> connToken) {
  SessionOptions o{password, forceRelay, std::nullopt, std::nullopt, isSharedPassword, connToken};
  co_return co_await newSession(WindowType::FileTransfer, QStringLiteral("new_file_transfer"), peerId, o);
}

Task<MultiWindowCallResult> KestruneMultiWindowManager::newViewCamera(
    QString peerId, std::optional<bool> forceRelay, std::optional<QString> password,
    std::optional<bool> isSharedPassword, std::optional<QString> connToken) {
  SessionOptions o{password, forceRelay, std::nullopt, std::nullopt, isSharedPassword, connToken};
  co_return co_await newSession(WindowType::ViewCamera, QStringLiteral("new_view_camera"), peerId, o);
}

Task<MultiWindowCallResult> KestruneMultiWindowManager::newPortForward(
    QString peerId, bool isRDP, std::optional<bool> forceRelay, std::optional<QString> password,
    std::optional<bool> isSharedPassword, std::optional<QString> connToken) {
  // isRDP is set even when false, so a port-forward text contains "isRDP":false where the other
  // kinds have no such key.
  SessionOptions o{password, forceRelay, std::nullopt, isRDP, isSharedPassword, connToken};
  co_return co_await newSession(WindowType::PortForward, QStringLiteral("new_port_forward"), peerId, o);
}

// Bypasses newSession and openSession: unless a terminal window reports that it holds the peer, a
// new one is created, with neither tabs nor inactive windows considered.
Task<MultiWindowCallResult> KestruneMultiWindowManager::newTerminal(
    QString peerId, std::optional<bool> forceRelay, std::optional<QString> password,
    std::optional<bool> isSharedPassword, std::optional<QString> connToken) {
  QList<int> ids = terminal_;
  std::reverse(ids.begin(), ids.end());  // newest first
  if (co_await askEach(ids, QStringLiteral("active_session"), peerId)) co_return MultiWindowCallResult{};
  SessionOptions o{password, forceRelay, std::nullopt, std::nullopt, isSharedPassword, connToken};
  newSessionWindow(WindowType::Terminal, peerId, window_args::terminal(peerId, o), false);
  co_return MultiWindowCallResult{};
}

// For windows 3 and 5 of which only 5 is active, the call goes to 5; if neither is active it goes
// to 3. With no window of the kind nothing is called and the result is empty.
Task<MultiWindowCallResult> KestruneMultiWindowManager::call(WindowType kind, QString method, QVariant arg) {
  const QList<int> ids = findWindowsByType(kind);
  if (ids.isEmpty()) co_return MultiWindowCallResult{};
  int target = ids.first();
  for (int id : ids)
    if (active_.contains(id)) {
      target = id;
      break;
    }
  const auto reply = co_await invokeWindow(hub_, target, method, arg, ownWindowId_);
  co_return MultiWindowCallResult{reply};
}

// An id is added at most once and leaves inactive_ at the same time, so it is never in both.
// Listeners are notified even if the window was already active.
Task<void> KestruneMultiWindowManager::registerActiveWindow(int windowId) {
  if (!active_.contains(windowId)) active_.append(windowId);
  inactive_.remove(windowId);
  co_await notifyActiveWindow();
}

// Makes the window available for reuse by openSession. The id stays in its kind's list, which
// openSession relies on to find it. Window 0 is never marked inactive.
Task<void> KestruneMultiWindowManager::unregisterActiveWindow(int windowId) {
  active_.removeAll(windowId);
  if (windowId != 0) inactive_.insert(windowId);
  co_await notifyActiveWindow();
}

void KestruneMultiWindowManager::registerActiveWindowListener(std::function<Future<void>()> listener) {
  listeners_.push_back(std::move(listener));
}

Task<void> KestruneMultiWindowManager::notifyActiveWindow() {
  // Works on a copy, since a listener may register another one during the wait and so reallocate
  // the vector. The listeners run one at a time, in the order they were registered.
  const auto listeners = listeners_;
  for (const auto& l : listeners) co_await l();
}

// Only forgets the ids; the windows stay open and active_ is unchanged.
void KestruneMultiWindowManager::clearWindowType(WindowType kind) {
  if (auto* list = listFor(kind)) list->clear();
}

// Saves and closes the windows one by one, and clears the list only after the last. For terminals
// 4, 7 and 9 all three are closed, but only the frame of 9 is saved. If the hub throws on a close,
// the rest are left alone and the list keeps its ids.
Task<void> KestruneMultiWindowManager::closeWindows(WindowType kind) {
  const QList<int> ids = findWindowsByType(kind);
  if (kind == WindowType::Main || ids.isEmpty()) co_return;
  for (qsizetype i = 0; i < ids.size(); ++i) {
    const int id = ids[i];
    // Of several terminal windows only the newest one's frame is kept.
    if (kind != WindowType::Terminal || i == ids.size() - 1) {
      log(QStringLiteral("closing multi window, type: %1 id: %2").arg(windowTypeText(kind)).arg(id));
      // A failed save is only logged, so that it does not stop the window from being closed.
      try {
        // Flushed: the application ends right after, a debounced write would be lost.
        co_await positions_->saveWindowPosition(kind, id, true);
      } catch (const std::exception& e) {
        log(QStringLiteral("Failed to save window position of %1, %2").arg(id).arg(QString::fromUtf8(e.what())));
      }
    }
    try {
      // The close guard has to be lifted first, or it could hold back the close that follows.
      hub_.setPreventClose(id, false);
      hub_.close(id);
      active_.removeAll(id);
    } catch (const std::exception& e) {
      log(QString::fromUtf8(e.what()));
      co_return;
    }
  }
  clearWindowType(kind);
}

Task<void> KestruneMultiWindowManager::closeAllSubWindows() {
  std::vector<Task<void>> tasks;
  // Creates one task per kind and then awaits them in the same order. For Main, closeWindows
  // returns without doing anything.
  for (WindowType kind : kAllWindowTypes) tasks.push_back(closeWindows(kind));
  for (auto& t : tasks) co_await t;
}

Task<void> KestruneMultiWindowManager::moveTabToNewWindow(int tabWindowId, QString peerId, QString sessionId,
                                                          WindowType kind) {
  // Only these two kinds can move a tab into another window; for the rest the call does nothing.
  if (kind != WindowType::RemoteDesktop && kind != WindowType::ViewCamera) co_return;
  const QString text = window_args::movedTab(kind, peerId, tabWindowId, sessionId);
  const QString method = kind == WindowType::ViewCamera ? QStringLiteral("new_view_camera")
                                                        : QStringLiteral("new_remote_desktop");
  // Passing false for tabs sends the session to an inactive or a new window, not to one already in
  // use. The text names the source window and the session id.
  co_await openSession(false, kind, method, peerId, text, std::nullopt);
}

// Any index other than the camera's is treated as a remote desktop. If there are two or more
// windows of the kind, they are first asked for this peer and display together, and a true answer
// ends the call.
Task<void> KestruneMultiWindowManager::openMonitorSession(int windowId, QString peerId, int display,
                                                          int displayCount, std::optional<QRectF> screenRect,
                                                          int kindIndex) {
  const bool camera = kindIndex == windowTypeIndex(WindowType::ViewCamera);
  const QList<int> ids = camera ? viewCamera_ : remote_;
  if (ids.size() >= 2) {
    nlohmann::ordered_json q = nlohmann::ordered_json::object();
    q["id"] = peerId.toStdString();
    q["display"] = display;
    if (co_await askEach(ids, QStringLiteral("active_display_session"), dump(q))) co_return;
  }
  // The window joins the remote or the camera list, so it is of that kind whatever the
  // index said.
  const WindowType kind = camera ? WindowType::ViewCamera : WindowType::RemoteDesktop;
  const QString text = window_args::monitor(kind, peerId, windowId, display, displayCount, screenRect);
  const QString method = camera ? QStringLiteral("new_view_camera") : QStringLiteral("new_remote_desktop");
  // The rectangle, if given, also keeps openSession from restoring a saved frame or centring a new
  // window.
  co_await openSession(false, kind, method, peerId, text, screenRect);
}

Task<QStringList> KestruneMultiWindowManager::getOtherRemoteWindowCoords(int askerWindowId) {
  QStringList out;
  const QList<int> ids = remote_;
  for (int id : ids) {
    // active_ is read afresh on each round, so a window that became inactive during an earlier
    // wait is skipped.
    if (id == askerWindowId || !active_.contains(id)) continue;
    const auto reply = co_await invokeWindow(hub_, id, QStringLiteral("remote_window_coords"), QString(),
                                             ownWindowId_);
    if (reply && !reply->isNull() && reply->canConvert<QString>()) out.append(reply->toString());
  }
  co_return out;
}

Task<std::vector<nlohmann::json>> KestruneMultiWindowManager::getOtherRemoteWindowCoordsFromMain() {
  std::vector<nlohmann::json> out;
  // Sends this window's own id along, as text, so that the main window can tell who is asking.
  const auto reply = co_await invokeWindow(hub_, 0, QStringLiteral("remote_window_coords"),
                                           QString::number(ownWindowId_), ownWindowId_);
  if (!reply || reply->isNull()) co_return out;
  try {
    // The reply is decoded twice: it is a JSON array of strings, and each string is itself JSON
    // text. An array holding the one string {"x":1} gives one object. If an entry fails, those
    // decoded before it are still returned.
    const auto list = parseJson(reply->toString().toStdString());
    for (const auto& text : list) out.push_back(parseJson(text.get<std::string>()));
  } catch (const std::exception& e) {
    log(QStringLiteral("Failed to decode remote window coords: ") + QString::fromUtf8(e.what()));
  }
  co_return out;
}

}  // namespace kestrune
