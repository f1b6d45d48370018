/*
 * Turns the named JSON events of a session into model state, hook calls and window actions. An
 * event enters through handleEvent, passes the installed dispatcher if there is one, and reaches
 * dispatch, which chooses a branch by its "name" field. A branch either finishes at once, returns
 * a future that the caller can await, or starts work that is detached and only logged on failure.
 * Some handlers also record what they received in cachedPeerData, next to the live fields. Writes
 * to the per-peer states may fail when the window never made them, and several handlers tolerate
 * that.
 */
#include "models/ffi_model.h"

#include <QClipboard>
#include <QDebug>
#include <QGuiApplication>

#include "bridge/kestrune_impl.h"
#include "models/ab_model.h"
#include "models/event_fields.h"
#include "models/ffi.h"
#include "models/session_env.h"
#include "models/session_hooks.h"
#include "models/small_models.h"
#include "runtime/errors.h"
#include "runtime/task.h"

namespace kestrune {

using nlohmann::json;

namespace {

// A handler started and left to finish: its failure is logged, never lost.
void detach(const Future<void>& f, const QString& what) {
  f.then([what](const Future<void>& done) {
    // Success needs no action. Otherwise get() is called only to rethrow the stored exception,
    // which is the way to reach its message.
    if (done.hasValue()) return;
    try {
      done.get();
    } catch (const std::exception& e) {
      qDebug().noquote() << "Failed to handle " + what + ": " + QString::fromUtf8(e.what());
    }
  });
}

// Runs a write whose failure must not stop the caller, such as one to the per-peer states. Only
// exceptions derived from std::exception are swallowed, without a log line.
template <class Fn>
void tolerate(Fn&& fn) {
  try {
    fn();
  } catch (const std::exception&) {
    // The peer's state was never made for this window.
  }
}

}  // namespace

// This runs inside FFI's initializer list, where sessionId is already set but services_ is not yet
// constructed. Nothing called from here may reach the parent's ui(), bridge() or hooks().
FfiModel::FfiModel(FFI* parent) : QObject(parent), parent_(parent) {
  clear();
  sessionId = parent->sessionId;
  virtualMouseMode = new VirtualMouseMode(this);
}

FfiModel::~FfiModel() = default;

// Null both without a parent and when the session has no window interface, so callers test the
// result before they use it.
SessionUi* FfiModel::ui() const { return parent_ ? parent_->ui() : nullptr; }

QString FfiModel::tr(const QString& key) const {
  return parent_ ? translatedKey(parent_->bridge(), key) : key;
}

void FfiModel::notify() {
  emit changed();
  emit peerInfoChanged();
}

// Returns the model to its state before a session. The timers are cancelled before their handles
// are dropped, so that they do not fire into the next session. secure and direct become unset
// rather than false, meaning that the connection type is not known yet.
void FfiModel::clear() {
  pi = PeerInfo();
  secure.reset();
  direct.reset();
  if (reconnectTimer) reconnectTimer->cancel();
  reconnectTimer.reset();
  permissions.clear();
  cancelWaitingForImageTimer();
  if (screenshotTimer) screenshotTimer->cancel();
  screenshotTimer.reset();
  for (auto& t : pendingBoxes_) t->cancel();
  pendingBoxes_.clear();
}

// Only builds the handler and subscribes to nothing; FFI::start installs the result as the
// dispatcher. The session and peer ids are captured by value, so the handler keeps addressing this
// peer even after the parent's id is cleared.
SessionEventHandler FfiModel::startEventListener(const QUuid& sid, const QString& peerId) {
  QPointer<FfiModel> self(this);
  return [self, sid, peerId](const json& e) -> Future<void> {
    if (!self) return Future<void>::ready();
    return self->dispatch(e, sid, peerId);
  };
}

// Routes global events to the same dispatch, bound to the given session and peer. Nothing happens
// when the window offers no way to install a callback.
void FfiModel::updateEventListener(const QUuid& sid, const QString& peerId) {
  if (!parent_ || !parent_->services().setEventCallback) return;
  SessionEventHandler handler = startEventListener(sid, peerId);
  parent_->services().setEventCallback([handler](const json& e) -> Future<void> {
    // A malformed global event fails its own handling only.
    try {
      // The try block covers only what is thrown while the handler is being called. A failure
      // inside the returned future passes on to whoever awaits it.
      return handler(e);
    } catch (const std::exception& ex) {
      qDebug().noquote() << "Failed to handle a global event: " + QString::fromUtf8(ex.what());
      return Future<void>::ready();
    }
  });
}

// Without a dispatcher the event is handled under this model's own session id and whatever peer id
// the parent has at that moment, which is empty before start() and after close().
Future<void> FfiModel::handleEvent(const json& e) {
  if (dispatcher_) return dispatcher_(e);
  return dispatch(e, sessionId, parent_ ? parent_->id : QString());
}

// An exception thrown by a branch that runs at once leaves this method; for stream events
// FFI::dispatchEvent catches and logs it, so one bad event does not end the session.
Future<void> FfiModel::dispatch(const json& e, const QUuid& sid, const QString& peerId) {
  const QString name = event::text(e, "name");
  FFI* p = parent_;
  // Used for work that the caller should not wait for. Capturing by reference is enough because
  // the lambda is called only within this method, and detach receives the finished label as its
  // own string.
  auto later = [&](const Future<void>& f) { detach(f, "\"" + name + "\""); };
  const Future<void> done = Future<void>::ready();

  if (name == "msgbox") {
    handleMsgBox(e, sid);
  } else if (name == "toast") {
    handleToast(e);
  } else if (name == "set_multiple_windows_session") {
    handleMultipleWindowsSession(e, sid);
  } else if (name == "peer_info") {
    // Detached, so the future returned below is ready even if the peer information is still being
    // handled. Awaiting dispatch is no proof that this work has ended.
    later(handlePeerInfo(e, peerId, false));
  } else if (name == "sync_peer_info") {
    later(handleSyncPeerInfo(e, sid, peerId));
  } else if (name == "sync_platform_additions") {
    handlePlatformAdditions(e);
  } else if (name == "connection_ready") {
    setConnectionType(peerId, event::isTrue(e, "secure"), event::isTrue(e, "direct"), event::text(e, "stream_type"));
  } else if (name == "switch_display") {
    handleSwitchDisplay(e, sid, peerId);
  } else if (name == "cursor_data") {
    updateLastCursorId(e);
    return handleCursorData(e);
  } else if (name == "cursor_id") {
    // The order matters: handleCursorId calls updateCursorId() without arguments, so the hooks
    // must already have been given the new id.
    updateLastCursorId(e);
    handleCursorId(e);
  } else if (name == "cursor_position") {
    if (p) return p->hooks().updateCursorPosition(e, peerId);
  } else if (name == "clipboard") {
    const QString content = event::text(e, "content");
    if (auto* cb = QGuiApplication::clipboard()) cb->setText(content);
  } else if (name == "permission") {
    updatePermission(e, peerId);
  } else if (name == "chat_client_mode") {
    if (p) p->chatModel->receive(ChatModel::clientModeID, event::text(e, "text"));
  } else if (name == "chat_server_mode") {
    if (p) p->chatModel->receive(event::integer(e, "id"), event::text(e, "text"));
  } else if (name == "terminal_response") {
    if (p) p->routeTerminalResponse(e);
  } else if (name == "file_dir") {
    if (p) p->fileModel->receiveFileDir(e);
  } else if (name == "empty_dirs") {
    if (p) p->fileModel->receiveEmptyDirs(e);
  } else if (name == "job_progress") {
    if (p) p->fileModel->jobController->tryUpdateJobProgress(e);
  } else if (name == "job_done") {
    if (!p) return done;
    QPointer<FFI> ffi = p;
    // The event is copied into the coroutine because the caller's reference may end before jobDone
    // answers. The file lists are reloaded only when the job asks for it and the session still
    // exists.
    return [](QPointer<FFI> ffi, json e) -> Task<void> {
      const bool refresh = co_await ffi->fileModel->jobController->jobDone(e);
      if (ffi && refresh) (void)ffi->fileModel->refreshAll();
    }(ffi, e);
  } else if (name == "job_error") {
    if (p) p->fileModel->handleJobError(e);
  } else if (name == "override_file_confirm") {
    if (p) p->fileModel->postOverrideFileConfirm(e);
  } else if (name == "load_last_job") {
    if (p) (void)p->fileModel->jobController->loadLastJob(e);
  } else if (name == "update_folder_files") {
    if (p) p->fileModel->jobController->updateFolderFiles(e);
  } else if (name == "add_connection") {
    if (p) p->serverModel->addConnection(e);
  } else if (name == "on_client_remove") {
    if (p) p->serverModel->onClientRemove(e);
  } else if (name == "update_quality_status") {
    if (p) p->qualityMonitorModel->updateQualityStatus(e);
  } else if (name == "update_block_input_state") {
    updateBlockInputState(e, peerId);
  } else if (name == "update_privacy_mode") {
    later(updatePrivacyMode(sid, peerId));
  } else if (name == "show_elevation") {
    if (p) p->serverModel->setShowElevation(event::anyText(e, "show") == "true");
  } else if (name == "cancel_msgbox") {
    cancelMsgBox(e, sid);
  } else if (name == "switch_back") {
    if (!p) return done;
    QPointer<FFI> ffi = p;
    const QString back = event::anyText(e, "peer_id");
    // The connection is closed only after the core has switched sides; if that call fails, the
    // exception skips the closing. The interface is looked up again after the await because setUi
    // may have changed it or the session may be gone.
    return [](QPointer<FFI> ffi, QUuid sid, QString back) -> Task<void> {
      co_await ffi->bridge().sessionSwitchSides(sid);
      if (ffi && ffi->ui()) ffi->ui()->closeConnection(back);
    }(ffi, sid, back);
  } else if (name == "portable_service_running") {
    if (p) p->elevationModel->setRunning(event::isTrue(e, "running"));
  } else if (name == "on_url_scheme_received") {
    if (ui()) ui()->onUrlSchemeReceived(e);
  } else if (name == "on_voice_call_waiting") {
    if (p) p->chatModel->onVoiceCallWaiting();
  } else if (name == "on_voice_call_started") {
    if (p) p->chatModel->onVoiceCallStarted();
  } else if (name == "on_voice_call_closed") {
    if (p) p->chatModel->onVoiceCallClosed(event::anyText(e, "reason"));
  } else if (name == "on_voice_call_incoming") {
    if (p) p->chatModel->onVoiceCallIncoming();
  } else if (name == "update_voice_call_state") {
    if (p) p->serverModel->updateVoiceCallState(e);
  } else if (name == "fingerprint") {
    // Written without a guard: the page made the state before it started the session.
    if (p && p->peerStates()) p->peerStates()->setFingerprint(peerId, event::text(e, "fingerprint"));
  } else if (name == "plugin_manager" || name == "plugin_event" || name == "plugin_reload" ||
             name == "plugin_option") {
    if (ui()) {
      QPointer<FfiModel> self(this);
      // The callback may be kept and called later, so it holds a QPointer and does nothing once
      // this model has been destroyed.
      ui()->handlePluginEvent(name, e, [self, sid](const json& box) {
        if (self) self->handleMsgBox(box, sid);
      });
    }
  } else if (name == "sync_peer_hash_password_to_personal_ab") {
    // Acts only in the main window, and on the address book of the global session rather than this
    // one. Both "id" and "hash" must be present, otherwise the event is ignored.
    if (ui() && ui()->windowKind() == SessionWindowKind::main) {
      auto id = event::member(e, "id"), hash = event::member(e, "hash");
      FFI* global = ui()->globalFFI();
      if (id && hash && global) (void)global->abModel->changePersonalHashPassword(*id, *hash);
    }
  } else if (name == "cm_file_transfer_log") {
    if (ui()) {
      if (FFI* global = ui()->globalFFI()) global->cmFileModel->onFileTransferLog(e);
    }
  } else if (name == "sync_peer_option") {
    const QString k = event::text(e, "k");
    if (k == "view-only") {
      // The value has three outcomes: "true" and "false" become the matching bool, and other text,
      // such as an empty string, is passed on as no value.
      const QString v = event::anyText(e, "v");
      setViewOnly(peerId, v == "true" ? std::optional<bool>(true)
                          : v == "false" ? std::optional<bool>(false)
                                         : std::nullopt);
    } else if (k == "keyboard_mode") {
      if (p) later(p->hooks().updateKeyboardMode());
    } else if (k == "input_source") {
      if (ui()) ui()->inputSource(true);
    }
  } else if (name == "follow_current_display") {
    handleFollowCurrentDisplay(e, sid, peerId);
  } else if (name == "use_texture_render") {
    handleUseTextureRender(e, sid);
  } else if (name == "selected_files" || name == "send_emptry_dirs") {
    // Accepted; nothing to do.
  } else if (name == "record_status") {
    // Without an interface the window counts as `other`, so the recording status is taken over
    // only in remote and camera windows.
    const SessionWindowKind kind = ui() ? ui()->windowKind() : SessionWindowKind::other;
    if (p && (kind == SessionWindowKind::remote || kind == SessionWindowKind::viewCamera))
      p->recordingModel->updateStatus(event::isTrue(e, "start"));
  } else if (name == "printer_request") {
    if (ui()) ui()->handlePrinterRequest(e, sid);
  } else if (name == "screenshot") {
    if (ui()) ui()->onScreenshot(event::text(e, "msg"));
  } else if (name == "exit_relative_mouse_mode") {
    if (p) p->hooks().exitRelativeMouseModeWithKeyRelease();
  } else {
    // An unknown name is logged and then answered like a handled event, so a core that sends
    // additional events does not cause failures here.
    qDebug().noquote() << "Event is not handled in the fixed branch: " + name;
  }
  return done;
}

void FfiModel::setConnectionType(const QString& peerId, bool sec, bool dir, const QString& streamType) {
  cachedPeerData.secure = sec;
  cachedPeerData.direct = dir;
  cachedPeerData.streamType = streamType;
  secure = sec;
  direct = dir;
  // The live fields are already set at this point, and a failed write to the shared state is
  // tolerated, so the views are still notified.
  if (parent_ && parent_->peerStates())
    tolerate([&] { parent_->peerStates()->setConnectionType(peerId, sec, dir, streamType); });
  notify();
}

// Merges the event into the existing permissions: {"name": "permission", "keyboard": "false"}
// changes only "keyboard" and leaves the other entries alone. The old keyboard state is read
// before the loop because the loss of that right is detected by comparing both sides of the
// update.
void FfiModel::updatePermission(const json& e, const QString& peerId) {
  const bool oldKeyboard = keyboard();
  for (auto it = e.begin(); it != e.end(); ++it) {
    if (it.key() == "name" || it.key().empty()) continue;
    // Only the string "true" grants a permission. Other strings are stored as false, and so is a
    // JSON boolean true, because it is not a string.
    permissions[QString::fromStdString(it.key())] = it->is_string() && it->get<std::string>() == "true";
  }
  if (parent_ && parent_->connType == ConnType::defaultConn) {
    // Unguarded: a missing state stops the handler here.
    if (parent_->peerStates()) parent_->peerStates()->setKeyboardEnabled(peerId, keyboard());
  }
  // Applies only when the keyboard right was just lost while relative mouse mode was on. A
  // repeated event that still denies it finds oldKeyboard false and shows no second toast.
  if (oldKeyboard && !keyboard() && parent_ && parent_->hooks().relativeMouseMode()) {
    parent_->hooks().setRelativeMouseMode(false);
    if (ui()) ui()->showToast(tr("rel-mouse-permission-lost-tip"));
  }
  QStringList shown;
  for (auto it = permissions.begin(); it != permissions.end(); ++it)
    shown << it.key() + ": " + (it.value() ? "true" : "false");
  qDebug().noquote() << "updatePermission: {" + shown.join(", ") + "}";
  emit permissionsChanged();
  notify();
}

// Replaces the whole map, unlike updatePermission, so entries missing from the argument disappear.
// FFI::handOver uses it to take over the permissions of another window.
void FfiModel::setPermissions(const QMap<QString, bool>& map) {
  permissions.clear();
  for (auto it = map.begin(); it != map.end(); ++it) permissions[it.key()] = it.value();
  emit permissionsChanged();
}

void FfiModel::clearPermissions() {
  permissions.clear();
  emit permissionsChanged();
}

void FfiModel::updateBlockInputState(const json& e, const QString& peerId) {
  notify();
  // Only "on" counts as blocked; other texts are treated as off.
  const bool on = event::text(e, "input_state") == "on";
  if (parent_ && parent_->peerStates()) tolerate([&] { parent_->peerStates()->setBlockInput(peerId, on); });
}

// Stores the name of the active privacy implementation, or an empty string when the mode is off.
// If it is on but the option has no value, "privacy_mode_impl_mag" is stored. The arguments are
// copied into the coroutine, and the parent is tested again after the option has been read.
Future<void> FfiModel::updatePrivacyMode(const QUuid& sid, const QString& peerId) {
  notify();
  QPointer<FfiModel> self(this);
  return [](QPointer<FfiModel> self, QUuid sid, QString peerId) -> Task<void> {
    try {
      if (!self || !self->parent_) co_return;
      FFI* p = self->parent_;
      QString impl;
      if (p->bridge().sessionGetToggleOptionSync(sid, "privacy-mode")) {
        auto key = co_await p->bridge().sessionGetOption(sid, "privacy-mode-impl-key");
        if (!self || !self->parent_) co_return;
        impl = key.value_or("privacy_mode_impl_mag");
      }
      if (self->parent_->peerStates()) self->parent_->peerStates()->setPrivacyMode(peerId, impl);
    } catch (const std::exception&) {
      // Tolerated: the state may be missing, the option unreadable.
    }
  }(self, sid, peerId);
}

void FfiModel::updateLastCursorId(const json& e) {
  // A missing "id" is passed on as JSON null instead of throwing.
  if (parent_) parent_->hooks().setCurrentCursorId(e.value("id", json()));
}

Future<void> FfiModel::handleCursorData(const json& e) {
  // Appended rather than replaced, so the cache holds the received cursor shapes in their order of
  // arrival. This happens before the parent test, so it is recorded even when no hooks can be
  // reached.
  cachedPeerData.cursorDataList.append(nlohmann::ordered_json(e));
  if (!parent_) return Future<void>::ready();
  return parent_->hooks().updateCursorData(e);
}

void FfiModel::handleCursorId(const json& e) {
  // Only the latest id event is kept, because a newer one replaces the earlier choice of cursor.
  cachedPeerData.lastCursorId = nlohmann::ordered_json(e);
  if (parent_) parent_->hooks().updateCursorId();
}

// Needs an interface, since the choice among the sessions is left to the user. The received list
// goes to the dialog as plain text, and only the title and the prompt are translated here.
void FfiModel::handleMultipleWindowsSession(const json& e, const QUuid& sid) {
  if (!parent_ || !ui()) return;
  ConnectDialogArgs args;
  args.windowsSessions = event::text(e, "windows_sessions");
  MsgBoxEvent box{"", tr("Multiple Windows sessions found"), tr("Please select the session you want to connect to"),
                  "", false};
  ui()->openConnectDialog("showWindowsSessionsDialog", sid, box, args);
}

}  // namespace kestrune
