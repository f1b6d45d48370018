// The FfiModel's knowledge of the peer: peer information, displays, the shown display and
// the state handed over with a moved tab.
#include <QDebug>

#include "bridge/kestrune_impl.h"
#include "models/event_fields.h"
#include "models/ffi.h"
#include "models/ffi_model.h"
#include "models/session_env.h"
#include "models/session_hooks.h"
#include "models/small_models.h"
#include "runtime/task.h"
#include "kestrune/json_depth.h"

namespace kestrune {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// Decodes what the peer announces into pi, then passes the outcome to the bridge, the UI and the
// shared peer states. handlePeerInfo does the full load, the sync, switch and additions handlers
// change the same pi later, and handleCachedPeerData replays a saved state through handlePeerInfo.
// Geometry changes go through updateCurDisplay, the one place here that writes rect. Coroutines
// hold the model by QPointer and test it after a wait before touching it again. Updates of the
// peer states run inside tolerate, so an exception there does not stop the rest.
template <class Fn>
void tolerate(Fn&& fn) {
  try {
    fn();
  } catch (const std::exception&) {
  }
}

// The list arrives as JSON text inside the event. Throws when the text is not a list, so callers
// handle empty text themselves, as "no displays".
QList<Display> displaysFrom(const std::string& text) {
  const json list = parseJson(text);
  if (!list.is_array()) throw std::runtime_error("displays are not a list");
  QList<Display> out;
  for (const auto& d : list) out.append(evtToDisplay(d));
  return out;
}

// A missing member and an empty one both give an empty string; callers that must tell them apart
// test contains first.
std::string membersText(const json& e, const char* key) {
  auto v = event::member(e, key);
  return v ? v->toStdString() : std::string();
}

}  // namespace

// Covers only the displays shown now, while globalDisplaysRect covers the peer's whole list.
std::optional<QRect> FfiModel::displaysRectOpt() const { return boundingRect(pi.getCurDisplays(), isPeerLinux()); }
std::optional<QRect> FfiModel::globalDisplaysRect() const { return boundingRect(pi.displays, true); }

bool FfiModel::isOriginalResolution() const {
  auto d = pi.tryGetDisplayIfNotAllDisplay();
  return d && d->isOriginalResolution();
}
// A value of -1 in either dimension means that the original size is not known.
bool FfiModel::isOriginalResolutionSet() const {
  auto d = pi.tryGetDisplayIfNotAllDisplay();
  return d && d->originalWidth != -1 && d->originalHeight != -1;
}
// Zero in both dimensions marks a virtual display. Such a display still counts as set in
// isOriginalResolutionSet, since 0 is not -1.
bool FfiModel::isVirtualDisplayResolution() const {
  auto d = pi.tryGetDisplayIfNotAllDisplay();
  return d && d->originalWidth == 0 && d->originalHeight == 0;
}

Future<void> FfiModel::handlePeerInfo(const json& e, const QString& peerId, bool isCache) {
  QPointer<FfiModel> self(this);
  // The lambda captures nothing and takes its arguments by value: they then live in the
  // coroutine's frame, whereas captures or the caller's references could be gone after the first
  // wait.
  return [](QPointer<FfiModel> self, json e, QString peerId, bool isCache) -> Task<void> {
    if (!self) co_return;
    FFI* p = self->parent_;
    if (!p) co_return;
    KestruneImpl& b = p->bridge();
    const QUuid sid = self->sessionId;
    p->chatModel->callStatus.set(VoiceCallStatus::notStarted);
    if (p->ui()) p->ui()->queryAuditGuid(peerId);
    // The resolutions are left out of the cached copy, which is why a replay with isCache true
    // does not call handleResolutions further down.
    ordered_json copy = ordered_json::object();
    for (auto it = e.begin(); it != e.end(); ++it)
      if (it.key() != "resolutions") copy[it.key()] = *it;
    self->cachedPeerData.peerInfo = copy;
    b.mainLoadRecentPeers();
    if (p->ui()) p->ui()->dismissAllDialogs();

    // A reference into the model, valid only while the model lives; after each wait the checks on
    // self must come before its next use.
    PeerInfo& pi = self->pi;
    pi.version = event::text(e, "version");
    pi.isSupportMultiUiSession = b.isSupportMultiUiSession(pi.version);
    pi.username = event::text(e, "username");
    pi.hostname = event::text(e, "hostname");
    pi.platform = event::text(e, "platform");
    pi.sasEnabled = event::isTrue(e, "sas_enabled");

    const int d = event::integer(e, "current_display");
    // Taken from the first peer information only; later ones do not move the primary display.
    if (pi.primaryDisplay == -1) pi.primaryDisplay = d;
    // With several sessions to this peer, this one may be showing another display than the peer
    // reports, so its own choice is kept.
    if (b.peerGetSessionsCount(peerId, static_cast<int32_t>(p->connType)) <= 1) pi.currentDisplay = d;
    if (p->peerStates()) tolerate([&] { p->peerStates()->setCurrentDisplay(peerId, pi.currentDisplay); });

    // An Android peer always gets touch mode. Otherwise a local option decides: "Y" turns it on
    // and other text turns it off. Only an empty local option asks the session, where a missing
    // value and a non-empty one both turn it on.
    if (self->isPeerAndroid()) {
      self->touchMode = true;
    } else {
      const QString local = b.mainGetLocalOption("touch-mode");
      if (local.isEmpty()) {
        auto v = co_await b.sessionGetOption(sid, "touch-mode");
        if (!self || !self->parent_) co_return;
        self->touchMode = !(v && v->isEmpty());
      } else {
        self->touchMode = local == "Y";
      }
    }

    const ConnType kind = p->connType;
    if (kind == ConnType::fileTransfer) {
      (void)p->fileModel->onReady();
    } else if (kind == ConnType::terminal) {
      // A copy: opening may register or drop models.
      const auto models = p->terminalModels;
      for (const auto& t : models)
        if (t) t->onReady();
    } else if (kind == ConnType::defaultConn || kind == ConnType::viewCamera) {
      const std::string displaysText = membersText(e, "displays");
      pi.displays = displaysText.empty() ? QList<Display>() : displaysFrom(displaysText);
      pi.displaysCount = pi.displays.size();
      // Skips an index beyond the list, such as 2 with two displays. The value -1 passes.
      if (pi.currentDisplay < pi.displays.size()) {
        co_await self->updateCurDisplay(sid);
        if (!self || !self->parent_) co_return;
      }
      // A list with displays counts as a working connection: the retry delay returns to 1 second,
      // the offline window closes and the wait for a first picture begins anew.
      if (!pi.displays.isEmpty()) {
        self->reconnectDelaySeconds = 1;
        self->offlineRetryStart.reset();
        self->waitingForFirstImage = true;
        self->waitingAfterTextureSwitch = false;
      }
      const std::string features = membersText(e, "features");
      if (!features.empty()) {
        const json f = parseJson(features);
        // Only the JSON boolean true enables it; 1 or "true" does not. Without a "features" member
        // the earlier value stays.
        pi.features.privacyMode = f.is_object() && f.value("privacy_mode", json(false)) == json(true);
      }
      if (!isCache) self->handleResolutions(membersText(e, "resolutions"));
      p->elevationModel->onPeerInfo(pi);
    }
    if (kind == ConnType::defaultConn) {
      // Needs pi.version, set above, because setViewOnly ignores peers older than 1.2.0.
      self->setViewOnly(peerId, b.sessionGetToggleOptionSync(sid, "view-only"));
      self->setShowMyCursor(b.sessionGetToggleOptionSync(sid, "show-my-cursor"));
    }
    if (kind == ConnType::defaultConn || kind == ConnType::viewCamera) {
      const std::string additions = membersText(e, "platform_additions");
      if (!additions.empty()) {
        // Text that cannot be used is logged and the earlier additions stay. Good text replaces
        // them whole, unlike handlePlatformAdditions, which merges.
        try {
          const json a = parseJson(additions);
          if (!a.is_object()) throw std::runtime_error("not an object");
          pi.platformAdditions = a;
        } catch (const std::exception& ex) {
          qDebug().noquote() << "Failed to decode platformAdditions " + QString::fromUtf8(ex.what());
        }
      }
    }
    // From here on shouldAutoRetryOnOffline may retry for this peer.
    pi.isSet = true;
    if (p->ui()) p->ui()->resetLastResolutionGroupValues(peerId);
    co_await self->checkDesktopKeyboardMode();
    if (!self || !self->parent_) co_return;
    co_await self->parent_->hooks().updateKeyboardMode();
    if (!self || !self->parent_) co_return;
    self->notify();
    // Not done for a replayed state, so taking over a session does not open a window for each
    // further screen.
    if (!isCache) self->tryUseAllMyDisplaysForTheRemoteSession(peerId);
  }(self, e, peerId, isCache);
}

// Brings rect, the view and the bridge in line with the displays now shown. Returns early when
// their rectangle is unknown or equals the stored one, so repeated calls cost little.
Future<void> FfiModel::updateCurDisplay(const QUuid& sid, bool updateCursorPos) {
  QPointer<FfiModel> self(this);
  return [](QPointer<FfiModel> self, QUuid sid, bool updateCursorPos) -> Task<void> {
    if (!self || !self->parent_) co_return;
    const auto r = self->displaysRectOpt();
    if (!r) co_return;
    if (self->rect && *self->rect == *r) co_return;
    // The origin is sent only when the top-left corner moved: going from 1920x1080 to 1280x720 at
    // (0,0) changes the view style but not the origin.
    if (!self->rect || self->rect->left() != r->left() || self->rect->top() != r->top())
      self->parent_->hooks().updateDisplayOrigin(r->left(), r->top(), updateCursorPos);
    // Stored before the wait, so a second call with the same rectangle during it returns at once.
    self->rect = r;
    co_await self->parent_->hooks().updateViewStyle(updateCursorPos);
    if (!self || !self->parent_) co_return;
    emit self->displaysRectChanged();
    // Checked after the signal: listeners learn of an empty rectangle too, but no such size
    // reaches the bridge.
    if (r->width() <= 0 || r->height() <= 0) {
      qDebug().noquote() << QString("invalid display size (%1,%2)").arg(r->width()).arg(r->height());
      co_return;
    }
    KestruneImpl& b = self->parent_->bridge();
    const PeerInfo& pi = self->pi;
    const QList<Display> shown = pi.getCurDisplays();
    if (shown.size() == 1) {
      // A single shown display is sent under its real index, with -1 turned into 0. When several
      // are shown, the position in the shown list is used.
      const int d = pi.currentDisplay == -1 ? 0 : pi.currentDisplay;
      b.sessionSetSize(sid, d, shown[0].width, shown[0].height);
    } else {
      for (int i = 0; i < shown.size(); ++i) b.sessionSetSize(sid, i, shown[i].width, shown[i].height);
    }
    if (self->parent_->hooks().relativeMouseMode()) self->parent_->hooks().updatePointerLockCenter();
  }(self, sid, updateCursorPos);
}

Future<void> FfiModel::handleSyncPeerInfo(const json& e, const QUuid& sid, const QString& peerId) {
  if (e.contains("displays") && parent_) {
    FFI* p = parent_;
    const std::string text = membersText(e, "displays");
    // Kept as text, the form handlePeerInfo expects, so a window that takes over the session gets
    // the new list.
    cachedPeerData.peerInfo["displays"] = text;
    pi.displays = text.empty() ? QList<Display>() : displaysFrom(text);
    pi.displaysCount = pi.displays.size();
    const int cur = pi.currentDisplay;
    // The shown display still exists, so only its geometry may have changed.
    if (cur == -1 || pi.isValidDisplay(cur)) {
      updateCurDisplay(sid);
    } else if (!pi.displays.isEmpty()) {
      if (ui()) ui()->msgBox({sid, "custom-nook-nocancel-hasclose-info", "Prompt", "display_is_plugged_out_msg", "", std::nullopt, {}, std::nullopt});
      // Falls back to the primary display, or to 0 when that is gone too: with display 2 shown,
      // primary 2 and a new list of two, the next one is 0.
      const int next = pi.isValidDisplay(pi.primaryDisplay) ? pi.primaryDisplay : 0;
      p->bridge().sessionSwitchDisplay(sid, {next});
      // For other peers currentDisplay is not changed here; handleSwitchDisplay sets it when the
      // peer reports the switch.
      if (pi.isSupportMultiUiSession) switchToNewDisplay(next, sid, peerId);
    } else {
      if (ui()) ui()->msgBox({sid, "nocancel-error", "Prompt", "No Displays", "", std::nullopt, {}, std::nullopt});
    }
  }
  if (parent_) parent_->hooks().tryUpdateScrollStyle(300);
  notify();
  return Future<void>::ready();
}

// An event without the member changes nothing, while an empty one removes just the two
// virtual-display entries.
void FfiModel::handlePlatformAdditions(const json& e) {
  if (!e.contains("platform_additions")) return;
  const std::string text = membersText(e, "platform_additions");
  if (!text.empty()) {
    try {
      const json a = parseJson(text);
      if (!a.is_object()) throw std::runtime_error("not an object");
      // New entries are merged over the old ones. The two virtual-display keys are the exception:
      // when the event lacks one, its old value is erased instead of kept, so displays that were
      // removed do not linger.
      for (auto it = a.begin(); it != a.end(); ++it) pi.platformAdditions[it.key()] = *it;
      for (const char* k : {"kestrune_virtual_displays", "amyuni_virtual_displays"})
        if (!a.contains(k)) pi.platformAdditions.erase(k);
    } catch (const std::exception& ex) {
      qDebug().noquote() << "Failed to decode platformAdditions " + QString::fromUtf8(ex.what());
      return;
    }
  } else {
    pi.platformAdditions.erase("kestrune_virtual_displays");
    pi.platformAdditions.erase("amyuni_virtual_displays");
  }
  // Caches the merged result, not only the entries of this event. Text that failed to parse has
  // returned before this point.
  cachedPeerData.peerInfo["platform_additions"] = pi.platformAdditions.dump();
}

void FfiModel::handleSwitchDisplay(const json& e, const QUuid& sid, const QString& peerId) {
  if (!parent_) return;
  FFI* p = parent_;
  const int d = event::integer(e, "display");
  if (!pi.isValidDisplay(d)) {
    // The peer named a display it never announced: nothing to replace.
    qDebug().noquote() << "switch_display: display " + QString::number(d) + " is not in the peer's list";
    return;
  }
  if (pi.currentDisplay != -1) {
    const uint64_t sessions = p->bridge().peerGetSessionsCount(peerId, static_cast<int32_t>(p->connType));
    // With several sessions to the peer, a switch to a display other than the one shown here is
    // ignored, so it does not change this session's view.
    if (sessions > 1 && d != pi.currentDisplay) return;
    if (!pi.isSupportMultiUiSession) pi.currentDisplay = d;
  }
  // Throws on a missing member before the list entry is replaced, so an incomplete event leaves
  // the old entry in place.
  auto need = [&](const char* key) {
    auto v = event::member(e, key);
    if (!v) throw std::runtime_error(std::string("switch_display has no \"") + key + "\"");
    return *v;
  };
  Display n;
  bool ok = false;
  // A value that does not parse leaves the default of the fresh Display, not the old display's
  // value.
  double dv = need("x").toDouble(&ok);
  if (ok) n.x = dv;
  dv = need("y").toDouble(&ok);
  if (ok) n.y = dv;
  int iv = need("width").toInt(&ok);
  if (ok) n.width = iv;
  iv = need("height").toInt(&ok);
  if (ok) n.height = iv;
  n.cursorEmbedded = need("cursor_embedded").toInt(&ok) == 1 && ok;
  auto original = [&](const char* key) {
    bool good = false;
    const int v = event::text(e, key, "-2").toInt(&good);
    return good ? v : -1;
  };
  n.originalWidth = original("original_width");
  n.originalHeight = original("original_height");
  // The scale is carried over from the old entry, so it must be read before that entry is
  // overwritten.
  n.scale = pi.scaleOfDisplay(d);
  checkDisplayExtents(n);
  pi.displays[d] = n;
  // With a peer that supports several UI sessions, an event for a display not shown here only
  // updates the list: with 0 shown and d = 1, displays[1] changes while rect and the resolutions
  // stay.
  if (!pi.isSupportMultiUiSession || d == pi.currentDisplay) updateCurDisplay(sid);
  if (!pi.isSupportMultiUiSession && p->peerStates()) tolerate([&] { p->peerStates()->setCurrentDisplay(peerId, d); });
  if (!pi.isSupportMultiUiSession || pi.currentDisplay == d) handleResolutions(membersText(e, "resolutions"));
  notify();
}

void FfiModel::switchToNewDisplay(int display, const QUuid& sid, const QString& peerId, bool updateCursorPos) {
  // Set first, because updateCurDisplay works out the rectangle from the current display.
  pi.currentDisplay = display;
  updateCurDisplay(sid, updateCursorPos);
  if (parent_ && parent_->peerStates()) tolerate([&] { parent_->peerStates()->setCurrentDisplay(peerId, display); });
}

// An event without an index still notifies listeners. A current display of -1 is left as it is.
void FfiModel::handleFollowCurrentDisplay(const json& e, const QUuid& sid, const QString& peerId) {
  if (!e.contains("display_idx")) {
    notify();
    return;
  }
  if (pi.currentDisplay == -1) return;
  const int d = event::integer(e, "display_idx");
  // With three displays the valid indexes are 0 to 2. While the list is still empty, any index
  // from 0 up is accepted.
  if (d < 0 || (!pi.displays.isEmpty() && d >= pi.displays.size())) {
    qDebug().noquote() << "follow_current_display: display " + QString::number(d) + " is not in the peer's list";
    return;
  }
  pi.currentDisplay = d;
  if (parent_ && parent_->peerStates()) tolerate([&] { parent_->peerStates()->setCurrentDisplay(peerId, d); });
  if (parent_) parent_->bridge().sessionSwitchDisplay(sid, {d});
  notify();
}

void FfiModel::handleResolutions(const std::string& text) {
  try {
    // Assigned only once parsing has succeeded, so a bad text keeps the earlier resolutions.
    pi.resolutions = parseResolutions(text);
  } catch (const std::exception& ex) {
    qDebug().noquote() << "Failed to parse resolutions:" + QString::fromUtf8(ex.what());
  }
}

void FfiModel::setViewOnly(const QString& peerId, std::optional<bool> value) {
  if (!parent_) return;
  KestruneImpl& b = parent_->bridge();
  // For a peer older than 1.2.0 neither the flag nor the cursor state changes.
  if (b.versionToNumber(pi.version) - b.versionToNumber("1.2.0") < 0) return;
  if (parent_->peerStates()) {
    tolerate([&] {
      // View-only mode forces the remote cursor to be shown; otherwise the session's own option
      // decides. An unset value refreshes just this cursor state and leaves viewOnly alone.
      const bool show = value.value_or(false) ? true : b.sessionGetToggleOptionSync(sessionId, "show-remote-cursor");
      parent_->peerStates()->setShowRemoteCursor(peerId, show);
    });
  }
  if (value && *value != viewOnly) {
    viewOnly = *value;
    notify();
  }
}

void FfiModel::setShowMyCursor(bool show) {
  if (show == showMyCursor) return;
  showMyCursor = show;
  notify();
}

Future<void> FfiModel::checkDesktopKeyboardMode() {
  QPointer<FfiModel> self(this);
  return [](QPointer<FfiModel> self) -> Task<void> {
    if (!self || !self->parent_) co_return;
    FFI* p = self->parent_;
    KestruneImpl& b = p->bridge();
    const QUuid sid = self->sessionId;
    const bool uiSource = p->ui() && p->ui()->inputSource(false) == "Input source 2";
    // Listed by preference. With "Input source 2", "translate" is not a candidate, and the
    // session's current mode is not consulted below.
    const QStringList order = uiSource ? QStringList{"map", "legacy"} : QStringList{"map", "translate", "legacy"};
    if (!uiSource) {
      auto current = co_await b.sessionGetKeyboardMode(sid);
      if (!self || !self->parent_) co_return;
      // A current mode that the session supports is kept; the list is for replacing a missing or
      // unsupported one.
      if (current && b.sessionIsKeyboardModeSupported(sid, *current)) co_return;
    }
    for (const QString& mode : order) {
      // The first supported mode wins: without "map" but with "translate", "translate" is set. If
      // none is supported, the mode stays unchanged.
      if (b.sessionIsKeyboardModeSupported(sid, mode)) {
        co_await b.sessionSetKeyboardMode(sid, mode);
        co_return;
      }
    }
  }(self);
}

Future<void> FfiModel::tryUseAllMyDisplaysForTheRemoteSession(const QString& peerId) {
  QPointer<FfiModel> self(this);
  return [](QPointer<FfiModel> self, QString peerId) -> Task<void> {
    if (!self || !self->parent_) co_return;
    FFI* p = self->parent_;
    const QUuid sid = self->sessionId;
    if (p->bridge().sessionGetUseAllMyDisplaysForTheRemoteSession(sid).value_or("") != "Y") co_return;
    // Spreading out needs several UI sessions on the peer's side and at least two remote displays;
    // the local screens are counted after the wait.
    if (!self->pi.isSupportMultiUiSession || self->pi.displays.size() <= 1 || !p->ui()) co_return;
    const QList<QRect> screens = co_await p->ui()->getScreenRectList();
    if (!self || !self->parent_ || screens.size() <= 1) co_return;
    // This window takes display 0 on screen 0, and the loop below pairs display i with screen i.
    p->bridge().sessionSwitchDisplay(sid, {0});
    self->pi.currentDisplay = 0;
    if (p->peerStates()) tolerate([&] { p->peerStates()->setCurrentDisplay(peerId, 0); });
    co_await p->ui()->tryMoveToScreenAndSetFullscreen(screens[0]);
    if (!self || !self->parent_) co_return;
    // The shorter list limits the pairs: three displays on two screens give n = 2, so one more
    // window opens for display 1 and display 2 gets none.
    const int n = std::min<int>(self->pi.displays.size(), screens.size());
    for (int i = 1; i < n; ++i) p->ui()->openMonitorInNewTabOrWindow(i, peerId, self->pi, screens[i]);
  }(self, peerId);
}

Future<void> FfiModel::handleCachedPeerData(const CachedPeerData& data, const QString& peerId) {
  QPointer<FfiModel> self(this);
  return [](QPointer<FfiModel> self, CachedPeerData data, QString peerId) -> Task<void> {
    if (!self) co_return;
    const QUuid sid = self->sessionId;
    // Built like a live event, so the replay opens the waiting dialog and starts its timer through
    // the usual path.
    self->handleMsgBox(json{{"name", "msgbox"}, {"type", "success"}, {"title", "Successful"},
                            {"text", "Connected, waiting for image..."}, {"link", ""}},
                       sid);
    self->updatePrivacyMode(sid, peerId);
    self->setConnectionType(peerId, data.secure, data.direct, data.streamType);
    // Awaited, so the cursors below are applied after the peer information unless the model is
    // gone by then.
    co_await self->handlePeerInfo(json(data.peerInfo), peerId, true);
    for (const auto& c : data.cursorDataList) {
      if (!self) co_return;
      const json cursor(c);
      self->updateLastCursorId(cursor);
      co_await self->handleCursorData(cursor);
    }
    if (!self) co_return;
    // Must follow the loop, which calls updateLastCursorId for each cached cursor; applied
    // earlier, the true last cursor would be overwritten.
    if (!data.lastCursorId.empty()) {
      const json last(data.lastCursorId);
      self->updateLastCursorId(last);
      self->handleCursorId(last);
    }
  }(self, data, peerId);
}

}  // namespace kestrune
