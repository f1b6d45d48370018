/*
 * Runs a window of session tabs, remote desktop or camera, with the peer ID as the key of each
 * tab. Launch parameters and calls from other windows both end in addSessionTab, which checks the
 * arguments, registers the peer's connection type and adds the tab; watchPeer then has the labels
 * redrawn when the shared state changes. Selection, label pictures, tooltips and clean-up look up
 * registry entries under that same key. A close by the user passes the audit dialog in closeTab,
 * while a session handed to another window goes straight to closeBy. At the end, a small hint
 * widget follows the selected tab and the relative mouse state.
 */
#include "session/remote_tab_page.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QRegularExpression>
#include <QTimer>

#include "bridge/kestrune_impl.h"
#include "common/helpers.h"
#include "common/shared_state.h"
#include "common/theme_controller.h"
#include "common/translate.h"
#include "common/view_helpers.h"
#include "common/plain_text.h"
#include "instance/app_instance.h"
#include "instance/platform_ffi.h"
#include "instance/state_global.h"
#include "kestrune/json_depth.h"
#include "models/ffi.h"
#include "models/ffi_model.h"
#include "session/camera_page.h"
#include "session/in_session_dialogs.h"
#include "session/remote_page.h"
#include "session/remote_screen.h"
#include "session/session_dialogs.h"
#include "session/toolbar/page_toolbar.h"
#include "windows/desktop_tab.h"
#include "windows/instance_env.h"
#include "windows/links.h"
#include "windows/multi_window_manager.h"
#include "windows/refresh_wrapper.h"
#include "windows/session_args.h"
#include "windows/tab_audit.h"
#include "windows/window_helpers.h"
#include "windows/window_positions.h"

namespace kestrune {

namespace {

// noquote stops Qt from wrapping the line in quotation marks and escaping its characters.
void log(const QString& line) { qInfo().noquote() << line; }

// Characters on the tooltip's first line; a text of exactly this length still fits on one.
constexpr int kFingerprintLine = 40;

// A session id as the windows pass it: the canonical UUID text.
bool isUuidText(const QString& text) {
  // Compiled at the first call and kept for later ones. The anchors refuse the braced form that
  // QUuid::toString gives by default; both letter cases pass, and addSessionTab lowers them
  // afterwards.
  static const QRegularExpression re(
      QStringLiteral("^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$"));
  return re.match(text).hasMatch();
}

QMargins rowPadding() { return QMargins(12, 0, 12, 0); }

}  // namespace

QString fingerprintText(const QString& fingerprint) {
  if (fingerprint.isEmpty()) return QStringLiteral("N/A");
  // Every character of it: a security fingerprint with one missing proves nothing.
  if (fingerprint.size() <= kFingerprintLine) return fingerprint;
  // left and mid meet at the same index, so no character is lost or doubled: 64 characters become
  // lines of 40 and 24. One break is put in at most, so 100 characters become 40 and 60.
  return fingerprint.left(kFingerprintLine) + QLatin1Char('\n') + fingerprint.mid(kFingerprintLine);
}

// The base class gets DeferShell because the shell's options are put together here first;
// buildShell then takes them. The launch tab has to come after that, since adding a session ends
// in shell()->refreshTabs().
RemoteTabPage::RemoteTabPage(AppInstance& app, KestruneMultiWindowManager& manager, WindowType kind,
                             nlohmann::json params, QWidget* parent)
    : TabWindow(app, manager, kind, parent, DeferShell{}), params_(std::move(params)) {
  setObjectName(isCamera() ? QStringLiteral("View Camera") : QStringLiteral("Remote Desktop"));
  // Comes before the launch tab is added, so that this tab too gets its session page and toolbar
  // flags.
  installRemotePages(app_, *this);
  // updateRemoteCount skips its work when the counter is not registered, so the counter has to
  // exist before the first count is written.
  RemoteCountState::init(app_.registry());

  // The callbacks below are kept by other objects or run later; the guard turns null once the page
  // is destroyed, and they test it first.
  QPointer<RemoteTabPage> self(this);
  DesktopTabOptions o;
  o.tabDecoration = [self](const QString& key) -> std::optional<TabDecoration> {
    return self ? self->decoration(key) : std::nullopt;
  };
  auto* tail = new QWidget;
  auto* row = new QHBoxLayout(tail);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  // The camera window gets no hint; onRemoveId leaves the relative mouse state alone for it in the
  // same way.
  if (!isCamera()) row->addWidget(new RelativeMouseModeHint(app_, *this, tail));
  row->addWidget(AddButton(app_, manager_));
  o.tail = tail;
  buildShell(std::move(o));
  frameWithBorder();

  hasScreenRect_ = params_.contains("screen_rect");
  launchDisplay_ = intArg(params_, "display");
  // Meant for one screen: the window moves there in fullscreen once it runs.
  if (const auto rect = parseParamScreenRect(params_))
    QTimer::singleShot(0, this, [self, rect] {
      if (self) (void)self->manager_.positions().tryMoveToScreenAndSetFullscreen(rect);
    });
  if (params_.contains("id")) {
    // Set before the launch tab goes in, so a selection made while that tab is added already
    // reaches onTabSelected.
    controller_->onSelected = [self](const QString& key) {
      if (self) self->onTabSelected(key);
    };
    // A refusal is logged and nothing more: the constructor still registers the call handler, so a
    // later call can add a tab to the empty window.
    if (const auto error = addSessionTab(params_))
      qWarning().noquote() << logPrefix() + QStringLiteral(" no tab from the launch parameters: ") + *error;
    updateRemoteCount();
  }
  // Comes last because the handler works on the controller and the tab list, which are ready by
  // now.
  setCallHandler(this, &RemoteTabPage::handleCall);
}

QString RemoteTabPage::logPrefix() const {
  return isCamera() ? QStringLiteral("[View Camera Page]") : QStringLiteral("[Remote Page]");
}

// Publishes the number of tabs to the shared counter. It has to run after a change of the tab
// list, as the counter does not follow the controller by itself.
void RemoteTabPage::updateRemoteCount() {
  if (auto count = app_.registry().tryFind<Obs<int>>(RemoteCountState::tag())) count->set(controller_->length());
}

// Returns nullopt when the tab was added, otherwise the reason for the refusal. The checks come
// before the registry and the tab list are touched, so a refused call leaves both as they were.
std::optional<QString> RemoteTabPage::addSessionTab(const nlohmann::json& args) {
  if (!args.is_object()) return QStringLiteral("the arguments are not a JSON object");
  const auto peer = textArg(args, "id");
  if (!peer || peer->isEmpty()) return QStringLiteral("\"id\" is not a text");
  if (!isValidPeerId(*peer)) {
    // The log gets the length of the refused ID and not its text.
    log(QStringLiteral("%1 refused an invalid peer ID (%2 characters)").arg(logPrefix()).arg(peer->size()));
    return QStringLiteral("invalid peer ID");
  }
  nlohmann::json tabArgs = args;
  QString sessionId;
  // A missing or null session_id is accepted and leaves sessionId empty; a value that is there
  // must be UUID text, or the whole call is refused.
  if (auto it = args.find("session_id"); it != args.end() && !it->is_null()) {
    const auto text = textArg(args, "session_id");
    if (!text || !isUuidText(*text)) return QStringLiteral("Invalid session id: ") + QString::fromStdString(it->dump());
    // QUuid::toString writes lower-case digits, so lowering gives one spelling to both sources.
    // The tab and the arguments stored with it get the same text.
    sessionId = text->toLower();
    tabArgs["session_id"] = sessionId.toStdString();
  }
  // Has to come before watchPeer, which connects to the connection type only if it finds it
  // registered.
  ConnectionTypeState::init(app_.registry(), *peer);
  Tab tab;
  tab.key = *peer;
  tab.peerId = *peer;
  tab.sessionId = sessionId;
  // Without a usable "display" the tab stores -1.
  tab.display = intArg(args, "display").value_or(-1);
  tab.args = std::move(tabArgs);
  TabInfo info;
  info.label = *peer;
  info.selectedIcon = svgIcon(QStringLiteral("assets/tab_desktop.svg"), 18);
  info.unselectedIcon = svgIcon(QStringLiteral("assets/tab_desktop_outline.svg"), 18);
  info.closable = true;
  QPointer<RemoteTabPage> self(this);
  const QString key = *peer;
  // The close button takes the same way as the menu's Close, so the audit question comes up for
  // both.
  info.onTabCloseButton = [self, key] {
    if (self) self->closeTab(key);
  };
  addTab(std::move(tab), std::move(info));
  // Follows addTab so that the refresh at its end covers the new label as well.
  watchPeer(*peer);
  return std::nullopt;
}

// Collects the observables behind the peer's label: the three parts of the connection type, the
// fingerprint and the unread count. Those not registered at this moment are skipped and are not
// picked up later.
void RemoteTabPage::watchPeer(const QString& peerId) {
  Registry& r = app_.registry();
  QList<ObservableBase*> watched;
  if (auto ct = r.tryFind<ConnectionType>(ConnectionTypeState::tag(peerId)))
    watched << &ct->secure << &ct->direct << &ct->streamType;
  if (auto fp = r.tryFind<Obs<QString>>(FingerprintState::tag(peerId))) watched << fp.get();
  if (auto unread = r.tryFind<Obs<int>>(UnreadChatCountState::tag(peerId))) watched << unread.get();
  // Queued, so the refresh runs from the event loop and not inside the setter. When secure, direct
  // and stream type are set in a row on this thread, the first refresh already sees the three new
  // values.
  for (ObservableBase* o : watched)
    connect(o, &ObservableBase::changed, this, [this] { shell()->refreshTabs(); }, Qt::QueuedConnection);
  // The states may hold values from before the connections were made, and no signal would announce
  // those.
  shell()->refreshTabs();
}

std::optional<TabDecoration> RemoteTabPage::decoration(const QString& key) const {
  const Registry& r = app_.registry();
  const auto ct = r.tryFind<ConnectionType>(ConnectionTypeState::tag(key));
  // Until the connection type is known the label keeps its plain icon, as no decoration is
  // returned.
  if (!ct || !ct->isValid()) return std::nullopt;
  TabDecoration d;
  // The file name is made of the two state texts joined: "secure" with an empty direct text gives
  // assets/secure.svg. A new value of either text therefore needs a picture of the matching name.
  const QString name = QStringLiteral("assets/") + ct->secure.get() + ct->direct.get() + QStringLiteral(".svg");
  d.picture = svgIcon(name, 18);
  d.pictureTooltip = securityTooltip(key);
  if (auto unread = r.tryFind<Obs<int>>(UnreadChatCountState::tag(key))) d.unread = unread->get();
  return d;
}

// Works with whatever is registered: without a connection type the first line stays empty, and
// without a fingerprint the last one reads "N/A".
QString RemoteTabPage::securityTooltip(const QString& peerId) const {
  const Registry& r = app_.registry();
  const auto ct = r.tryFind<ConnectionType>(ConnectionTypeState::tag(peerId));
  const auto fp = r.tryFind<Obs<QString>>(FingerprintState::tag(peerId));
  AppInstance* a = &app_;
  const TranslateFn tr = [a](const QString& k) { return translate(*a, k); };
  QString text;
  // The state holds texts and not flags: secure is compared with "secure", and an empty direct
  // text is passed as true.
  if (ct)
    text = getConnectionText(ct->secure.get() == QLatin1String("secure"), ct->direct.get().isEmpty(),
                             ct->streamType.get(), tr);
  return text + QLatin1Char('\n') + tr(QStringLiteral("Fingerprint")) + QStringLiteral(":\n") +
         fingerprintText(fp ? fp->get() : QString());
}

// Makes the selected tab's session the core's current one, then sets the window title and clears
// the unread count. A tab without a page skips the first step alone.
void RemoteTabPage::onTabSelected(const QString& key) {
  const Tab* t = tab(key);
  auto* page = t ? qobject_cast<RemotePage*>(t->page.data()) : nullptr;
  // In a camera window the page must also be a ViewCameraPage; a desktop window takes a RemotePage
  // as it is.
  if (page && (!isCamera() || qobject_cast<ViewCameraPage*>(page))) {
    try {
      (void)app_.platformFFI().bind().setCurSessionId(page->ffi().sessionId);
    } catch (const std::exception& e) {
      // A failure in the core is logged and goes no further, so the title and the unread count
      // below are still brought up to date.
      log(QStringLiteral("set_cur_session_id failed: ") + QString::fromUtf8(e.what()));
    }
  }
  setTitleFor(key);
  if (auto unread = app_.registry().tryFind<Obs<int>>(UnreadChatCountState::tag(key))) unread->set(0);
}

void RemoteTabPage::closeTab(const QString& key, std::function<void()> afterClose) {
  QPointer<RemoteTabPage> self(this);
  // The future's value says whether the close was cancelled: true keeps the tab, while false, or a
  // future that ended without a value, closes it. afterClose runs only on the closing path.
  desktopTryShowTabAuditDialogCloseCancelled(app_, key, *controller_).then(this, [self, key, afterClose](const Future<bool>& f) {
    if (!self || (f.hasValue() && f.get())) return;
    self->closeBy(key);
    if (afterClose) afterClose();
  });
}

void RemoteTabPage::onRemoveId(int, const QString& key) {
  // The close is not waited for; the clean-up below runs for the last tab as well.
  if (controller_->length() == 0) (void)loopCloseWindow();
  Registry& r = app_.registry();
  // The entry is keyed by peer ID, so leaving it would show the old session's security picture on
  // a new tab of the same peer.
  if (r.isRegistered<ConnectionType>(ConnectionTypeState::tag(key))) ConnectionTypeState::remove(r, key);
  if (!isCamera()) app_.stateGlobal().relativeMouseModeState.remove(key);
  updateRemoteCount();
}

// Builds the menu in order: toolbar entries, the move entry, restart and keyboard entries, then
// fingerprint and close. cancel closes the menu and may be empty, which is why the rows test it.
void RemoteTabPage::tabMenu(const Tab& tab, MenuEntries& entries, std::function<void()> cancel) {
  auto* page = qobject_cast<RemotePage*>(tab.page.data());
  // The menu comes once the session's peer information is there.
  if (!page || !page->ffi().ffiModel->pi.isSet) return;
  FFI& ffi = page->ffi();
  const PeerInfo& pi = ffi.ffiModel->pi;
  const QUuid sid = ffi.sessionId;
  const QString key = tab.key;
  AppInstance* a = &app_;
  const auto tr = [a](const char* k) { return translate(*a, QString::fromLatin1(k)); };
  // The menu can outlast the tab or its page, so the rows hold guards and copied values instead of
  // the ffi and pi references above.
  QPointer<RemoteTabPage> self(this);
  QPointer<RemotePage> pageGuard(page);

  toolbar::addToolbarTabMenuEntry(app_, entries, page, cancel);
  if (controller_->length() > 1) {
    // The text is window, peer, session and kind, for instance "2,123456789," followed by the UUID
    // and ",RemoteDesktop". The last three go in through one arg call, which does not search
    // inserted text for place markers.
    const QString move = QStringLiteral("%1,%2,%3,%4")
                             .arg(windowId())
                             .arg(key, sid.toString(QUuid::WithoutBraces),
                                  isCamera() ? QStringLiteral("ViewCamera") : QStringLiteral("RemoteDesktop"));
    KestruneMultiWindowManager* wm = &manager_;
    auto entry = MenuEntryButton::text(
        tr("Move tab to new window"),
        [wm, move, cancel] {
          // The menu closes when the main window has answered, not at the click.
          wm->call(WindowType::Main, QStringLiteral("move_tab_to_new_window"), move)
              .future()
              .then([cancel](const auto&) {
                if (cancel) cancel();
              });
        },
        rowPadding());
    // Second place when the toolbar gave entries; in an empty list min(1, 0) gives 0, where an
    // insert at 1 would be out of range.
    entries.insert(std::min<qsizetype>(1, entries.size()), entry);
  }
  if (!isCamera()) {
    KestruneImpl* core = &app_.platformFFI().bind();
    // Compared exactly with the platform text in the peer information, so spelling, case and the
    // space in "Mac OS" matter.
    static const QStringList kRestartable{QStringLiteral("Linux"), QStringLiteral("Windows"), QStringLiteral("Mac OS")};
    // A permission missing from the map counts as granted.
    if (ffi.ffiModel->permissions.value(QStringLiteral("restart"), true) && kRestartable.contains(pi.platform)) {
      // The tab's menu is not a route the entry can pop: each row closes it itself.
      entries.append(MenuEntryButton::text(
          tr("Restart remote device"),
          [self, key, pageGuard, cancel] {
            // Runs before the guards are tested, so the menu closes even if the tab has gone in
            // the meantime.
            if (cancel) cancel();
            if (!self || !pageGuard) return;
            // The question shows over the tab's own page: the tab comes forward first.
            self->controller_->jumpToByKey(key);
            if (InSessionDialogs* d = pageGuard->dialogs().inSessionDialogs())
              d->restartRemoteDevice(pageGuard->ffi(), pageGuard->dialogs().dialogManager());
          },
          rowPadding(), true, cancel));
    }
    // Both entries send keys to the peer, so they need the keyboard permission and a session that
    // is not view-only.
    if (ffi.ffiModel->permissions.value(QStringLiteral("keyboard"), true) && !ffi.ffiModel->viewOnly) {
      entries.append(MenuEntryButton::text(
          tr("Insert Lock"),
          [core, sid, cancel] {
            (void)core->sessionLockScreen(sid);
            if (cancel) cancel();
          },
          rowPadding(), true));
      // Linux peers get this entry without a further condition, others only with sasEnabled set.
      if (pi.platform == QLatin1String("Linux") || pi.sasEnabled)
        entries.append(MenuEntryButton::text(
            tr("Insert Ctrl + Alt + Del"),
            [core, sid, cancel] {
              (void)core->sessionCtrlAltDel(sid);
              if (cancel) cancel();
            },
            rowPadding(), true));
    }
  }
  entries.append(std::make_shared<MenuEntryDivider>());
  const auto fp = app_.registry().tryFind<Obs<QString>>(FingerprintState::tag(key));
  // Read while the menu is built: the row copies this value even if the state changes while the
  // menu is open.
  const QString fingerprint = fp ? fp->get() : QString();
  entries.append(MenuEntryButton::text(
      tr("Copy Fingerprint"),
      [a, fingerprint, cancel] {
        if (cancel) cancel();
        onCopyFingerprint(fingerprint, dialogEnvFor(*a));
      },
      rowPadding(), true, cancel));
  entries.append(MenuEntryButton::text(
      tr("Close"),
      [self, key, cancel] {
        // cancel is passed as afterClose, so the menu is not closed by this row when the user
        // decides to keep the session.
        if (self) self->closeTab(key, cancel);
      },
      rowPadding()));
}

// Opens a session in this running window. It posts the window's placement, adds the tab and
// answers the caller, in that order; the placement runs after this method has returned.
void RemoteTabPage::newSession(const QVariant& arg, HostReply reply) {
  nlohmann::json args;
  try {
    args = parseJson(arg.toString().toStdString());
  } catch (const std::exception& e) {
    // Arguments that do not parse are answered with the parser's message; no tab is added and the
    // window is not moved.
    updateRemoteCount();
    reply(false, QString::fromUtf8(e.what()));
    return;
  }
  // Read before the tab is added: for an empty window the placement gets 0, although the tab is
  // there when the timer fires.
  const int tabsBefore = controller_->length();
  const QString peer = textArg(args, "id").value_or(QString());
  const std::optional<int> display = intArg(args, "display");
  const auto rect = parseParamScreenRect(args);
  QPointer<RemoteTabPage> self(this);
  const int id = windowId();
  QTimer::singleShot(0, this, [self, peer, tabsBefore, display, rect, id] {
    if (!self) return;
    KestruneMultiWindowManager& m = self->manager_;
    // Fullscreen is left before the new frame is set, and both the window hub and the shared state
    // are told, so that they agree.
    if (m.hub().isFullscreen(id)) {
      m.hub().setFullscreen(id, false);
      self->app_.stateGlobal().setFullscreen(false, false);
    }
    m.positions()
        .setNewConnectWindowFrame(id, peer, tabsBefore, self->kind_, display, rect)
        .future()
        .then(self, [self, id](const Future<void>&) {
          // Raises the window one turn of the event loop after the frame step has finished.
          QTimer::singleShot(0, self, [self, id] {
            if (self) (void)windowOnTop(self->manager_, id);
          });
        });
  });
  const auto error = addSessionTab(args);
  updateRemoteCount();
  if (error)
    reply(false, *error);
  else
    reply(true, QVariant());
}

// Branches that return have answered the caller themselves; the others fall through to the reply
// at the end. An unknown method therefore gets a success with an empty value.
void RemoteTabPage::handleCall(const QString& method, const QVariant& arg, int from, HostReply reply) {
  // Session arguments can carry a password, so the argument goes through redactedCallArg before it
  // is logged.
  log(QStringLiteral("%1 call %2 with args %3 from window %4").arg(logPrefix(), method, redactedCallArg(arg)).arg(from));
  const int id = windowId();
  // Each kind of window knows its own name for a new session; the other kind's name falls through
  // like an unknown method.
  if (method == (isCamera() ? QLatin1String("new_view_camera") : QLatin1String("new_remote_desktop"))) {
    newSession(arg, std::move(reply));
    return;
  }
  if (method == QLatin1String("active_session")) {
    const bool found = controller_->jumpToByKey(arg.toString());
    if (found) (void)windowOnTop(manager_, id);
    reply(true, found);
    return;
  }
  if (method == QLatin1String("active_display_session")) {
    bool found = false;
    try {
      const auto q = parseJson(arg.toString().toStdString());
      const auto peer = textArg(q, "id");
      const auto display = intArg(q, "display");
      // Bad JSON, a missing peer or a missing display leaves found false, and the caller gets that
      // as a normal answer instead of an error.
      if (peer && display) found = controller_->jumpToByKeyAndDisplay(*peer, *display, isCamera());
    } catch (const std::exception& e) {
      log(QStringLiteral("active_display_session: ") + QString::fromUtf8(e.what()));
    }
    if (found) (void)windowOnTop(manager_, id);
    reply(true, found);
    return;
  }
  if (method == QLatin1String("get_remote_list")) {
    QStringList keys;
    for (const TabInfo& t : controller_->state().tabs) keys << t.key;
    reply(true, keys.join(QLatin1Char(',')));
    return;
  }
  if (method == QLatin1String("get_session_id_list")) {
    QStringList items;
    // Two tabs give "peer1,session1;peer2,session2"; with an empty session ID the item ends in its
    // comma.
    for (const Tab& t : tabs()) items << t.key + QLatin1Char(',') + t.sessionId;
    reply(true, items.join(QLatin1Char(';')));
    return;
  }
  QVariant answer;
  if (method == QLatin1String("onDestroy")) {
    controller_->clear();
  } else if (method == QLatin1String("rebuild")) {
    reloadCurrentWindow(this);
  } else if (method == QLatin1String("get_cached_session_data")) {
    try {
      const auto q = parseJson(arg.toString().toStdString());
      const QString peer = textArg(q, "id").value_or(QString());
      const Tab* t = tab(peer);
      // This failure and the next are thrown to the catch below, which logs them. The reply is
      // still a success, so the caller recognises them by the empty value.
      if (!t) throw std::runtime_error("no tab of " + peer.toStdString());
      const QString data = t->page && pageHooks().cachedData ? pageHooks().cachedData(t->page) : QString();
      if (data.isEmpty()) throw std::runtime_error("the session of " + peer.toStdString() + " has not started");
      answer = data;
      // The session lives on in the window that asked. The tab closes once the answer is on
      // its way: the other window shows the session without waiting for this one's teardown.
      if (boolArg(q, "close").value_or(false)) {
        // Has to happen while the page is still there, before the posted close, so that its
        // teardown leaves the session to the other window.
        keepSessionOf(t->page);
        QPointer<RemoteTabPage> self(this);
        QTimer::singleShot(0, this, [self, peer] {
          if (!self) return;
          // Goes past closeTab and its audit question, since the session is not ending. The count
          // is written again because the update at the end of handleCall ran with this tab still
          // open.
          self->closeBy(peer);
          self->updateRemoteCount();
        });
      }
    } catch (const std::exception& e) {
      log(QStringLiteral("Failed to get cached session data: ") + QString::fromUtf8(e.what()));
    }
  } else if (method == QLatin1String("remote_window_coords")) {
    const int current = currentIndex();
    // The index is negative when no tab is selected; then, or without a page or hook, the answer
    // stays empty.
    if (current >= 0 && current < tabs().size() && tabs()[current].page && pageHooks().remoteWindowCoords) {
      const QString coords = pageHooks().remoteWindowCoords(tabs()[current].page);
      if (!coords.isEmpty()) answer = coords;
    }
  } else if (method == QLatin1String("set_fullscreen")) {
    // Only the exact text "true" enters fullscreen; other texts, the empty one included, leave it.
    app_.stateGlobal().setFullscreen(arg.toString() == QLatin1String("true"));
  }
  updateRemoteCount();
  reply(true, answer);
}

// ---- relative mouse hint ----

RelativeMouseModeHint::RelativeMouseModeHint(AppInstance& app, TabWindow& tabs, QWidget* parent)
    : QWidget(parent), app_(app), tabs_(&tabs) {
  setObjectName(QStringLiteral("relativeMouseModeHint"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(6, 2, 8, 2);
  row->setSpacing(4);
  auto* icon = plainLabel(this);
  icon->setPixmap(svgIcon(QStringLiteral("assets/mouse.svg"), 14).pixmap(14, 14));
  row->addWidget(icon);
  text_ = plainLabel(this);
  QFont f = text_->font();
  f.setPixelSize(11);
  text_->setFont(f);
  QPalette pal = text_->palette();
  pal.setColor(QPalette::WindowText, Qt::white);
  text_->setPalette(pal);
  row->addWidget(text_);
  // The hint depends on which tab is selected and on the peer's mode, so it listens to the
  // controller and to the shared map.
  connect(&tabs.controller().holder(), &ObservableBase::changed, this, &RelativeMouseModeHint::refresh);
  connect(&app.stateGlobal().relativeMouseModeState, &ObservableBase::changed, this, &RelativeMouseModeHint::refresh);
  refresh();
}

// Shows the hint when the selected tab's peer is marked in relativeMouseModeState; without a
// selected tab, a page or an entry for the peer it hides.
void RelativeMouseModeHint::refresh() {
  bool show = false;
  if (tabs_ && tabs_->currentIndex() >= 0) {
    // For an index past the end value() gives a default tab, whose missing page hides the hint
    // instead of failing.
    const TabWindow::Tab& t = tabs_->tabs().value(tabs_->currentIndex());
    if (auto* page = qobject_cast<RemotePage*>(t.page.data()))
      show = app_.stateGlobal().relativeMouseModeState.value(page->peerId(), false);
  }
  // Translated anew at each showing, so the text follows a changed language.
  if (show) text_->setText(translate(app_, QStringLiteral("rel-mouse-exit-{Cmd+G}-tip")));
  setVisible(show);
}

void RelativeMouseModeHint::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  // This QColor constructor ignores the alpha byte, so the orange is opaque whatever the leading
  // FF says.
  p.setBrush(QColor(0xFFFF9800));
  // Three pixels are left free above and below: a hint 24 pixels high gets a badge of 18. The
  // labels are child widgets and are painted over it.
  p.drawRoundedRect(QRectF(rect()).adjusted(0, 3, 0, -3), 4, 4);
}

}  // namespace kestrune
