/*
 * Answers the toolbar's questions about a running session from its models and turns the toolbar's
 * presses into bridge calls, dialogs or window hooks. Changes in the models are folded into one
 * changed signal, which attachRemoteToolbarFor connects to a queued rebuild of the row. Named
 * commands enter through command, which calls the core or passes the name on to showDialog, and
 * that chooses between the in-session dialogs and the named dialog hook. Callbacks that may run
 * late hold guarded pointers, since the session or its toolbar can close before an answer arrives.
 */
#include "session/toolbar/ffi_toolbar_session.h"

#include <QDebug>
#include <QEvent>
#include <cstring>
#include <nlohmann/json.hpp>

#include "bridge/kestrune_impl.h"
#include "common/audio_input.h"
#include "common/client_close.h"
#include "models/ffi_model.h"
#include "models/image_model.h"
#include "models/session_env.h"
#include "models/session_ui.h"
#include "session/in_session_dialogs.h"
#include "session/toolbar/remote_toolbar.h"
#include "windows/display_switch.h"
#include "windows/window_type.h"

namespace kestrune::toolbar {

// The FFI is kept by reference, so it must outlive this object. Its ffi, recording and elevation
// models must already exist here, because their signals are connected without a test.
FfiToolbarSession::FfiToolbarSession(FFI& ffi, FfiToolbarHooks hooks, QObject* parent)
    : QObject(parent), ffi_(ffi), hooks_(std::move(hooks)) {
  connect(ffi_.ffiModel, &FfiModel::changed, this, &FfiToolbarSession::changed);
  connect(ffi_.recordingModel, &RecordingModel::changed, this, &FfiToolbarSession::changed);
  connect(ffi_.elevationModel, &ElevationModel::changed, this, &FfiToolbarSession::changed);
  // The chat model may be missing, which is why voiceCallStatus tests it too.
  if (ffi_.chatModel)
    connect(&ffi_.chatModel->callStatus, &ObservableBase::changed, this, [this] {
      // The devices are read only once the call is connected. The row is rebuilt right away by the
      // signal below and again when loadAudioInputs has its answer.
      if (ffi_.chatModel->callStatus.get() == kestrune::VoiceCallStatus::connected) loadAudioInputs();
      emit changed();
    });
  // A first try: the page may not have made the states yet, so privacyModeOn and blockInput try
  // again on each call.
  watchPeerStates();
}

QString FfiToolbarSession::translate(const QString& key) const {
  if (hooks_.translate) return hooks_.translate(key);
  return translatedKey(ffi_.bridge(), key);
}

// Each state is looked up until it is found and then connected once, as the filled pointer skips
// the lookup. If a state is destroyed its QPointer turns null, and the next call looks it up and
// connects again. The getters that call this are const, hence the mutable pointers and the cast
// for the receiver of the signal.
void FfiToolbarSession::watchPeerStates() const {
  PeerStates* states = ffi_.peerStates();
  if (!states || ffi_.id.isEmpty()) return;
  auto* self = const_cast<FfiToolbarSession*>(this);
  if (!privacyState_)
    if ((privacyState_ = states->privacyModeState(ffi_.id)))
      connect(privacyState_.data(), &ObservableBase::changed, self, &FfiToolbarSession::changed);
  if (!blockState_)
    if ((blockState_ = states->blockInputState(ffi_.id)))
      connect(blockState_.data(), &ObservableBase::changed, self, &FfiToolbarSession::changed);
}

bool FfiToolbarSession::privacyModeOn() const {
  watchPeerStates();
  // The state holds a text, not a flag: any text that is not empty means privacy mode is on, and a
  // missing state means off.
  return privacyState_ && !privacyState_->get().isEmpty();
}

bool FfiToolbarSession::blockInput() const {
  watchPeerStates();
  // Until the peer's state exists, the value last given to setBlockInput is the answer.
  return blockState_ ? blockState_->get() : blocked_;
}

const PeerInfo& FfiToolbarSession::peerInfo() const { return ffi_.ffiModel->pi; }
QMap<QString, bool> FfiToolbarSession::permissions() const { return ffi_.ffiModel->permissions; }
bool FfiToolbarSession::viewOnly() const { return ffi_.ffiModel->viewOnly; }
std::optional<QRect> FfiToolbarSession::globalDisplaysRect() const { return ffi_.ffiModel->globalDisplaysRect(); }

void FfiToolbarSession::setBlockInput(bool b) {
  // Kept before the shared state is written, so that blockInput has the value even when there is
  // no state or writing it throws.
  blocked_ = b;
  try {
    if (auto* states = ffi_.peerStates()) states->setBlockInput(ffi_.id, b);
  } catch (const std::exception&) {
    // Tolerated: the page has not made the peer's states.
  }
}

bool FfiToolbarSession::canElevate() const { return ffi_.elevationModel->canElevate; }
bool FfiToolbarSession::portableRunning() const { return ffi_.elevationModel->running; }
// The timer itself is the flag: a screenshot is pending as long as the pointer is set.
bool FfiToolbarSession::screenshotPending() const { return ffi_.ffiModel->screenshotTimer != nullptr; }

bool FfiToolbarSession::screenshotSupported() const {
  try {
    // Only the exact text "true" counts as support; another text, no answer or an exception gives
    // false.
    return ffi_.bridge().sessionGetCommonSync(ffi_.sessionId).value_or(QString()) == "true";
  } catch (const std::exception&) {
    return false;
  }
}

bool FfiToolbarSession::disableAccount() const {
  try {
    return ffi_.bridge().isDisableAccount();
  } catch (const std::exception&) {
    return false;
  }
}

int FfiToolbarSession::sessionsCount() const {
  try {
    // Counted for this peer and this connection type together; a failed call gives 0.
    return int(ffi_.bridge().peerGetSessionsCount(ffi_.id, int(ffi_.connType)));
  } catch (const std::exception&) {
    return 0;
  }
}

int FfiToolbarSession::versionCmp(const QString& a, const QString& b) const {
  return coreVersionCmp(ffi_.bridge(), a, b);
}

Future<std::optional<bool>> FfiToolbarSession::getToggleOption(const QString& key) {
  return ffi_.bridge().sessionGetToggleOption(ffi_.sessionId, key);
}
void FfiToolbarSession::toggleOption(const QString& key) { ffi_.bridge().sessionToggleOption(ffi_.sessionId, key); }
Future<std::optional<QString>> FfiToolbarSession::getOption(const QString& key) {
  return ffi_.bridge().sessionGetOption(ffi_.sessionId, key);
}
void FfiToolbarSession::setPeerOption(const QString& key, const QString& value) {
  ffi_.bridge().sessionPeerOption(ffi_.sessionId, key, value);
}
QString FfiToolbarSession::localUiOption(const QString& key) { return ffi_.bridge().getLocalUiOption(key); }
void FfiToolbarSession::setLocalUiOption(const QString& key, const QString& value) {
  ffi_.bridge().setLocalUiOption(key, value);
}
QString FfiToolbarSession::localOption(const QString& key) { return ffi_.bridge().mainGetLocalOption(key); }
void FfiToolbarSession::setLocalOption(const QString& key, const QString& value) {
  ffi_.bridge().mainSetLocalOption(key, value);
}
QString FfiToolbarSession::userDefaultOption(const QString& key) { return ffi_.bridge().mainGetUserDefaultOption(key); }
// The core reads one user-interface option here: the custom scale.
Future<std::optional<QString>> FfiToolbarSession::uiOption(const QString&) {
  return ffi_.bridge().sessionGetUiOption(ffi_.sessionId);
}
void FfiToolbarSession::setUiOption(const QString& key, const QString& value) {
  ffi_.bridge().sessionSetUiOption(ffi_.sessionId, key, value);
}
Future<std::optional<QString>> FfiToolbarSession::viewStyle() { return ffi_.bridge().sessionGetViewStyle(ffi_.sessionId); }
void FfiToolbarSession::setViewStyle(const QString& style) { ffi_.bridge().sessionSetViewStyle(ffi_.sessionId, style); }
Future<void> FfiToolbarSession::updateViewStyle() { return ffi_.hooks().updateViewStyle(true); }
QString FfiToolbarSession::displaysAsIndividualWindows() {
  // No answer from the core becomes an empty text, so callers have one case less to handle.
  return ffi_.bridge().sessionGetDisplaysAsIndividualWindows(ffi_.sessionId).value_or(QString());
}
void FfiToolbarSession::setDisplaysAsIndividualWindows(const QString& value) {
  ffi_.bridge().sessionSetDisplaysAsIndividualWindows(ffi_.sessionId, value);
}

void FfiToolbarSession::refreshMousePos() {
  // The position is the one last stored by setLastMousePos; without the hook nothing is sent.
  if (hooks_.refreshMousePos) hooks_.refreshMousePos(lastMousePos_);
}

void FfiToolbarSession::switchDisplay(const QList<int>& displays, bool updateCursorPos) {
  // One display is named by its index, and any other count becomes -1, the merged view: {2} gives
  // 2, while {0, 1} and an empty list both give -1.
  const int display = displays.size() == 1 ? displays.first() : -1;
  const PeerInfo& pi = peerInfo();
  // The callbacks hold the FFI and not this object, so a switch can finish after the toolbar is
  // gone, and each does nothing once the FFI is gone too.
  QPointer<FFI> f(&ffi_);
  SameTabSwitch s;
  s.dropCurrentImage = [f] {
    if (f) f->imageModel->clear();
  };
  // Sent, not awaited: the session shows the choice at once (a second press sees it).
  s.switchDisplay = [f](const QList<int>& shown) {
    if (f) (void)f->bridge().sessionSwitchDisplay(f->sessionId, QList<int32_t>(shown.begin(), shown.end()));
    return Future<void>::ready();
  };
  // Canvas geometry, cursor origin and the peer's current display follow the switch.
  s.switchToNewDisplay = [f](int d, bool updateCursor) {
    if (!f) return;
    // The model is switched before the signal is sent, so listeners that read the peer information
    // see the new display.
    f->ffiModel->switchToNewDisplay(d, f->sessionId, f->id, updateCursor);
    emit f->ffiModel->peerInfoChanged();
  };
  openMonitorInTheSameTab(display, int(pi.displays.size()), pi.currentDisplay, std::move(s), updateCursorPos)
      .future()
      .then([f, display](const Future<void>&) {
        // The merged view starts from a full picture of every display.
        if (f && display == -1) (void)f->refreshVideo();
      });
}

// The main window opens the display in a tab or window of its own.
void FfiToolbarSession::openMonitorInNewTabOrWindow(int display) {
  const auto& invoke = ffi_.services().invokeWindow;
  // Without a way to call other windows the request is dropped.
  if (!invoke) return;
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  // A session without a tab window reports the id 0.
  j["window_id"] = ffi_.startOptions().tabWindowId.value_or(0);
  j["peer_id"] = ffi_.id.toStdString();
  j["display"] = display;
  j["display_count"] = peerInfo().displays.size();
  j["window_type"] = windowTypeIndex(ffi_.connType == ConnType::viewCamera ? WindowType::ViewCamera
                                                                         : WindowType::RemoteDesktop);
  invoke(0, QStringLiteral("open_monitor_session"), QString::fromStdString(j.dump()));
}

// Whole names are compared first, then the prefixes "input_string:" and "connect:", whose
// remainder is the argument. A name matched by no branch is taken as the name of a dialog.
void FfiToolbarSession::command(const QString& name) {
  auto& b = ffi_.bridge();
  const QUuid& sid = ffi_.sessionId;
  if (name == "ctrl_alt_del")
    b.sessionCtrlAltDel(sid);
  else if (name == "lock_screen")
    b.sessionLockScreen(sid);
  else if (name == "refresh")
    ffi_.refreshVideo();
  else if (name == "screenshot" || name.startsWith("msgbox:screenshot"))
    ffi_.takeScreenshot();  // the session shows the tip itself when all displays are shown
  else if (name == "request_voice_call")
    b.sessionRequestVoiceCall(sid);
  else if (name == "close_voice_call")
    b.sessionCloseVoiceCall(sid);
  else if (name.startsWith("input_string:"))
    b.sessionInputString(sid, name.mid(int(strlen("input_string:"))));
  else if (name.startsWith("connect:")) {
    // The token stays unset when the core throws, and the new connection is still requested
    // without it. "connect:" has 8 characters, so "connect:terminal" passes on "terminal".
    std::optional<QString> token;
    try {
      token = b.sessionGetConnToken(sid);
    } catch (const std::exception&) {
    }
    if (hooks_.connectWithToken) hooks_.connectWithToken(name.mid(8), token);
  } else if (name == "os_password_edit") {
    // Set before the dialog opens. It is cleared by the next os_password press or by the dialog
    // closing, whichever comes first.
    editOsPassword_ = true;
    showDialog(name);
  } else if (name == "os_password") {
    // The press that follows the edit button only ends the edit.
    if (editOsPassword_) {
      editOsPassword_ = false;
      return;
    }
    QPointer<FfiToolbarSession> self(this);
    b.sessionGetOption(sid, "os-password").then(this, [self](const Future<std::optional<QString>>& f) {
      // A failed read counts as no stored password and leads to the login dialog; a stored
      // password is typed on the peer without asking.
      const QString pw = f.hasValue() ? f.get().value_or(QString()) : QString();
      if (!pw.isEmpty())
        self->ffi_.bridge().sessionInputOsPassword(self->ffi_.sessionId, pw);
      else
        self->showDialog("os_password_login");
    });
  } else if (name == "note") {
    note();
  } else {
    showDialog(name);
  }
}

// Writing a note needs an account: not logged in, the login comes first.
void FfiToolbarSession::note() {
  // Stays empty when the option cannot be read, which is then handled like not being logged in.
  QString token;
  try {
    token = ffi_.bridge().mainGetLocalOption("access_token");
  } catch (const std::exception&) {
  }
  if (!token.isEmpty()) {
    showDialog("note");
    return;
  }
  if (!hooks_.loginDialog) {
    qDebug().noquote() << "No account login: the note is not written";
    return;
  }
  QPointer<FfiToolbarSession> self(this);
  hooks_.loginDialog().then(this, [self](const Future<std::optional<bool>>& f) {
    // A failed login, an answer without a value and false all end here without a note.
    if (!(f.hasValue() && f.get().value_or(false))) return;
    // The main window is told to refresh its user before the note's dialog opens, since the login
    // has just changed the account.
    if (const auto& invoke = self->ffi_.services().invokeWindow)
      invoke(0, QStringLiteral("refresh_current_user"), QString());
    self->showDialog("note");
  });
}

// Tries the richest way first and falls back to the named dialog hook: when there is no dialog
// manager, when there are no in-session dialogs, or when the name is unknown. Without that hook as
// well, the name is dropped silently.
void FfiToolbarSession::showDialog(const QString& name) {
  OverlayDialogManager* dm = hooks_.dialogManager ? hooks_.dialogManager() : nullptr;
  if (!dm) {
    if (hooks_.dialog) hooks_.dialog(name);
    return;
  }
  const QUuid sid = ffi_.sessionId;
  QPointer<FfiToolbarSession> self(this);
  // The note needs only the dialog manager, so it is handled before the in-session dialogs are
  // asked for.
  if (name == "note") {
    showAuditDialog(ffi_.bridge(), sid, *dm);
    return;
  }
  InSessionDialogs* dialogs = hooks_.inSessionDialogs ? hooks_.inSessionDialogs() : nullptr;
  if (!dialogs) {
    if (hooks_.dialog) hooks_.dialog(name);
    return;
  }
  // Ends the edit state when the dialog closes. Otherwise the next os_password press would be
  // taken for the end of the edit and send nothing. The dialog may close after the toolbar is
  // gone, hence the test.
  auto editDone = [self] {
    if (self) self->osPasswordDialogClosed();
  };
  if (name == "request_elevation")
    dialogs->requestElevation(ffi_, *dm);
  else if (name == "os_password_edit")
    dialogs->setOSPassword(ffi_, false, *dm, std::nullopt, editDone);
  else if (name == "os_password_login")
    dialogs->setOSPassword(ffi_, true, *dm, QString(), editDone);
  else if (name == "os_account")
    dialogs->setOSAccount(ffi_, *dm);
  else if (name == "restart_remote_device")
    dialogs->restartRemoteDevice(ffi_, *dm);
  else if (name == "switch_sides")
    dialogs->confirmSwitchSides(ffi_, *dm, [self](const QString&) {
      // The connection closes only when the dialog calls back, not when it opens.
      if (self) self->closeConnection();
    });
  else if (hooks_.dialog)
    hooks_.dialog(name);
}

// The returned future resolves after a good read, a failed one and an exception alike, so a
// waiting caller need not handle errors. A failure is only logged, and the earlier list stays.
Future<void> FfiToolbarSession::loadAudioInputs() {
  Promise<void> done;
  QPointer<FfiToolbarSession> self(this);
  try {
    // The translation may be asked for after this object is gone; the key itself then serves as
    // the text.
    AudioInput::getDevicesInfo(ffi_.bridge(), [self](const QString& k) { return self ? self->translate(k) : k; }, false,
                               true)
        .future()
        .then(this, [self, done](const Future<AudioDevicesInfo>& f) {
          if (f.hasValue()) {
            self->audioInputs_ = f.get().devices;
            self->audioInput_ = f.get().current;
            // Sent after both the list and the current device are stored, so a rebuild sees a
            // matching pair.
            emit self->changed();
          } else {
            qDebug().noquote() << "Failed to read the sound inputs: " << QString::fromStdString(f.errorText());
          }
          done.resolve();
        });
  } catch (const std::exception& e) {
    qDebug().noquote() << "Failed to read the sound inputs: " << e.what();
    done.resolve();
  }
  return done.future();
}

void FfiToolbarSession::setAudioInput(const QString& device) {
  if (device.isEmpty()) return;
  // Stored before the core is asked, so the menu shows the choice at once; a failure is only
  // logged.
  audioInput_ = device;
  try {
    QPointer<FfiToolbarSession> self(this);
    (void)AudioInput::setDevice(
        ffi_.bridge(), [self](const QString& k) { return self ? self->translate(k) : k; }, device, false, true);
  } catch (const std::exception& e) {
    qDebug().noquote() << "Failed to set the voice call's input device: " << e.what();
  }
  emit changed();
}

bool FfiToolbarSession::recording() const { return ffi_.recordingModel->recording; }
void FfiToolbarSession::toggleRecording() { ffi_.recordingModel->toggle(); }
int FfiToolbarSession::voiceCallStatus() const {
  // The window's hook comes first, then the chat model; with neither, the status is 0.
  if (hooks_.voiceCallStatus) return hooks_.voiceCallStatus();
  return ffi_.chatModel ? int(ffi_.chatModel->callStatus.get()) : 0;
}

Future<bool> FfiToolbarSession::connEndAuditCloseCanceled() {
  if (auto* ui = ffi_.ui()) return ui->showConnEndAuditDialogCloseCanceled("", "", "");
  // Without a session UI there is no dialog to cancel, so the answer is false at once.
  return Future<bool>::ready(false);
}

void FfiToolbarSession::closeConnection() {
  if (hooks_.closeConnection) hooks_.closeConnection();
}
bool FfiToolbarSession::fullscreen() const { return hooks_.fullscreen ? hooks_.fullscreen() : false; }
void FfiToolbarSession::setFullscreen(bool on) {
  if (hooks_.setFullscreen) hooks_.setFullscreen(on);
}

}  // namespace kestrune::toolbar

namespace kestrune::toolbar {

namespace {
// Keeps the toolbar as wide as its page and above the page's other children.
class FollowPage : public QObject {
 public:
  // The toolbar is the parent, so the filter goes away with it and bar_ needs no guard; Qt removes
  // a destroyed filter from the page.
  FollowPage(QWidget* page, RemoteToolbar* bar) : QObject(bar), bar_(bar) {
    page->installEventFilter(this);
    // Placed once by hand, because the page may already have its size and send no resize event
    // soon. Only the width follows the page; the height stays 140.
    bar_->setGeometry(0, 0, page->width(), 140);
  }
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::Resize) {
      // The filter is installed on the page alone, so the watched object is a widget and the cast
      // holds.
      bar_->setGeometry(0, 0, static_cast<QWidget*>(o)->width(), 140);
      bar_->raise();
    }
    // False lets the page handle its own resize as usual.
    return false;
  }

 private:
  RemoteToolbar* bar_;
};
}  // namespace

// Wraps finished hooks in a maker that ignores the session, so both ways of attaching share one
// construction.
RemoteToolbar* attachRemoteToolbar(QWidget* page, FFI& ffi, ToolbarState* state, FfiToolbarHooks sessionHooks,
                                   ToolbarHooks toolbarHooks) {
  return attachRemoteToolbarFor(page, ffi, state, std::move(sessionHooks),
                                [toolbarHooks](FfiToolbarSession&) { return toolbarHooks; });
}

RemoteToolbar* attachRemoteToolbarFor(QWidget* page, FFI& ffi, ToolbarState* state, FfiToolbarHooks sessionHooks,
                                      std::function<ToolbarHooks(FfiToolbarSession& session)> makeToolbarHooks) {
  // Created without a parent, because the toolbar and its hooks both need the session before the
  // toolbar exists. The toolbar adopts it two lines below and deletes it with itself.
  auto* session = new FfiToolbarSession(ffi, std::move(sessionHooks));
  auto* bar = new RemoteToolbar(session, state, makeToolbarHooks ? makeToolbarHooks(*session) : ToolbarHooks{}, page);
  session->setParent(bar);
  // Queued, so the row is rebuilt only after control returns to the event loop. setAudioInput, for
  // one, emits changed while a menu press may still be running, and a direct call would replace
  // the widgets under it.
  QObject::connect(session, &FfiToolbarSession::changed, bar, &RemoteToolbar::rebuildRow, Qt::QueuedConnection);
  new FollowPage(page, bar);
  bar->show();
  bar->raise();
  // Started last, when the bar has its place, is visible and lies above the page's other children.
  bar->start();
  return bar;
}

}  // namespace kestrune::toolbar
