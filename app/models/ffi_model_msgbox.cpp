// The session's message boxes: which dialog a core box opens, automatic retries, the
// relay hint, toasts and the wait for the first picture.
#include <QDebug>

#include "bridge/kestrune_impl.h"
#include "models/event_fields.h"
#include "models/ffi.h"
#include "models/ffi_model.h"
#include "models/image_model.h"
#include "models/session_env.h"
#include "models/session_hooks.h"
#include "runtime/task.h"

namespace kestrune {

using nlohmann::json;

namespace {

// Turns a core message-box event into a named connect dialog, a plain box that may retry, or a
// delayed or waiting box with a timer of its own. handleMsgBox picks the branch, and showMsgBox
// arms the automatic reconnect. The retry delay, the start of the offline window and the reconnect
// timer live in the model, so successive boxes continue one back-off. Dialog tags are the session
// id plus a suffix, which lets later code dismiss them. Callbacks hold the model by QPointer
// because they can fire after it is gone.
QString sidText(const QUuid& sid) { return sid.toString(QUuid::WithoutBraces); }

}  // namespace

// A null ui is accepted. The suffix must stay the same as in waitingForImageTag and
// showConnectedWaitingForImage, or the dialog is no longer found.
void clearWaitingForImage(SessionUi* ui, const QUuid& sessionId) {
  if (ui) ui->dismissDialog(sidText(sessionId) + "-waiting-for-image");
}

void FfiModel::clearWaitingForImage(const QUuid& sid) { kestrune::clearWaitingForImage(ui(), sid); }

QString FfiModel::waitingForImageTag() const { return sidText(sessionId) + "-waiting-for-image"; }

// May be called with no timer pending. The dialog itself stays open; clearWaitingForImage
// dismisses it.
void FfiModel::cancelWaitingForImageTimer() {
  if (waitingForImageTimer) waitingForImageTimer->cancel();
  waitingForImageTimer.reset();
}

void FfiModel::handleMsgBox(const json& e, const QUuid& sid) {
  if (!parent_) return;
  FFI* p = parent_;
  MsgBoxEvent box{event::text(e, "type"), event::text(e, "title"), event::text(e, "text"), event::text(e, "link"),
                  event::isTrue(e, "hasRetry")};
  const QString& type = box.type;
  // Runs before any dialog opens. The contains test also catches types such as "elevation-error",
  // and the title test catches a "relay-hint" box titled "Connection Error".
  if (box.title == "Connection Error" || type == "error" || type == "restarting" || type.contains("error"))
    p->hooks().setRelativeMouseMode(false);

  // Captures by reference, so it must be called only within this function and never stored in a
  // callback.
  auto open = [&](const char* dialog, ConnectDialogArgs args = {}) {
    if (ui()) ui()->openConnectDialog(dialog, sid, box, args);
  };
  auto login = [&](const char* dialog, const char* tip, bool remember) {
    ConnectDialogArgs args;
    args.tip = tip;
    args.rememberAccount = remember;
    open(dialog, args);
  };
  // Types are tested first, then the text, then the title: a box with a listed type goes to its
  // own dialog even when its title is "Privacy mode".
  if (type == "re-input-password") {
    open("wrongPasswordDialog");
  } else if (type == "input-2fa") {
    open("enter2FaDialog");
  } else if (type == "input-password") {
    open("enterPasswordDialog");
  } else if (type == "session-login" || type == "session-re-login") {
    login("enterUserLoginDialog", "login_linux_tip", true);
  } else if (type == "session-login-password") {
    login("enterUserLoginAndPasswordDialog", "login_linux_tip", true);
  } else if (type == "terminal-admin-login") {
    login("enterUserLoginDialog", "terminal-admin-login-tip", false);
  } else if (type == "terminal-admin-login-password") {
    login("enterUserLoginAndPasswordDialog", "terminal-admin-login-tip", false);
  } else if (type == "restarting") {
    // Passes no retry whatever the event's hasRetry says, so no reconnect is armed here.
    showMsgBox(sid, box, false, false);
  } else if (type == "wait-remote-accept-nook") {
    open("showWaitAcceptDialog");
  } else if (type == "on-uac" || type == "on-foreground-elevated") {
    open("showOnBlockDialog");
  } else if (type == "wait-uac") {
    open("showWaitUacDialog");
  } else if (type == "elevation-error") {
    open("showElevationError");
  } else if (type == "relay-hint" || type == "relay-hint2") {
    showRelayHintDialog(sid, box);
  } else if (box.text == "Connected, waiting for image...") {
    showConnectedWaitingForImage(sid, box);
  } else if (box.title == "Privacy mode") {
    showPrivacyFailedDialog(sid, box, box.hasRetry);
  } else {
    // The offline check runs only when the event did not ask for a retry itself, so other retries
    // do not start the offline window.
    const bool retry = box.hasRetry || shouldAutoRetryOnOffline(type, box.title, box.text);
    showMsgBox(sid, box, retry);
  }
}

Future<void> FfiModel::showMsgBox(const QUuid& sid, const MsgBoxEvent& box, bool hasRetry,
                                  std::optional<bool> hasCancel) {
  SessionUi* u = ui();
  // Only for a final box: with a retry pending the connection is not over yet. The audit dialog
  // replaces the box, and the connection is closed once it has been answered.
  if (parent_ && u && u->allowAskForNoteAtEndOfConnection(false) &&
      (box.title == "Connection Error" || box.type == "restarting") && !hasRetry) {
    QPointer<FfiModel> self(this);
    return [](QPointer<FfiModel> self, MsgBoxEvent box) -> Task<void> {
      co_await self->ui()->showConnEndAuditDialogCloseCanceled(box.type, box.title, box.text);
      if (self && self->ui()) self->ui()->closeConnection(std::nullopt);
    }(self, box);
  }
  if (u) {
    MsgBoxRequest r{sid, box.type, box.title, box.text, box.link, hasCancel, {}, std::nullopt};
    if (hasRetry) {
      QPointer<FfiModel> self(this);
      r.reconnect = [self, sid] {
        if (self) self->reconnect(sid, false);
      };
      // The box gets the delay before it is doubled below, so it matches the timer: the first box
      // gets 1 and the timer 1000 ms, then 2, 4, 8 and so on up to 64.
      r.reconnectTimeout = reconnectDelaySeconds;
    }
    u->msgBox(r);
  }
  // The previous timer goes first, so two boxes in a row lead to one reconnect, not two.
  if (reconnectTimer) reconnectTimer->cancel();
  reconnectTimer.reset();
  if (hasRetry && parent_) {
    QPointer<FfiModel> self(this);
    reconnectTimer = parent_->clock().singleShot(reconnectDelaySeconds * 1000, [self, sid] {
      if (self) self->reconnect(sid, false);
    });
    // Doubling stops at a ceiling: a long outage retries every minute or so, never in a
    // storm from an overflowed delay.
    reconnectDelaySeconds = std::min(reconnectDelaySeconds * 2, kMaxReconnectDelaySeconds);
  } else if (!hasRetry) {
    // A box without a retry ends the series: the next failure starts again at 1 second with a
    // fresh offline window.
    reconnectDelaySeconds = 1;
    offlineRetryStart.reset();
  }
  return Future<void>::ready();
}

// Applies only to the exact offline error, and only after peer information has arrived once. The
// first such box opens the window and later ones retry while under 30 whole seconds have passed:
// at 29 s yes, at 30 s no.
bool FfiModel::shouldAutoRetryOnOffline(const QString& type, const QString& title, const QString& text) {
  if (type != "error" || title != "Connection Error" || text != "Remote desktop is offline" || !pi.isSet)
    return false;
  if (!parent_) return false;
  const QDateTime now = parent_->clock().now();
  if (!offlineRetryStart) {
    offlineRetryStart = now;
    return true;
  }
  return offlineRetryStart->secsTo(now) < kOfflineRetrySeconds;
}

Future<void> FfiModel::showRelayHintDialog(const QUuid& sid, const MsgBoxEvent& box) {
  QString text = tr(box.text);
  // The numbers are sought in the untranslated text, so the match does not depend on the language
  // shown.
  if (!box.text.contains("10054") && !box.text.contains("104")) text += "\n\n" + tr("relay_hint_tip");
  SessionUi* u = ui();
  if (!u) return Future<void>::ready();
  // Here the audit dialog takes the place of the relay and retry buttons. Cancelling it leaves the
  // connection open.
  if (parent_ && u->allowAskForNoteAtEndOfConnection(false) && pi.isSet) {
    QPointer<FfiModel> self(this);
    return [](QPointer<FfiModel> self, MsgBoxEvent box, QString text) -> Task<void> {
      const bool canceled = co_await self->ui()->showConnEndAuditDialogCloseCanceled(box.type, box.title, text);
      if (!canceled && self && self->ui()) self->ui()->closeConnection(std::nullopt);
    }(self, box, text);
  }
  QPointer<FfiModel> self(this);
  // Built from the box's type, so a cancelMsgBox event with tag "relay-hint" dismisses a dialog of
  // that type.
  const QString tag = sidText(sid) + "-" + box.type;
  auto close = [self, tag] {
    if (!self || !self->ui()) return;
    self->ui()->closeConnection(std::nullopt);
    self->ui()->dismissDialog(tag);
  };
  auto viaRelay = [self, sid] {
    if (self) self->reconnect(sid, true);
  };
  auto retry = [self, sid] {
    if (self) self->reconnect(sid, false);
  };
  DialogRequest r;
  r.tag = tag;
  r.type = box.type;
  r.title = box.title;
  r.text = text;
  r.maxWidth = 500;
  r.buttons.append({"Close", true, "", close});
  // The relay button stands before Retry for "relay-hint" and after it for "relay-hint2"; both
  // call reconnect with forceRelay true.
  if (box.type == "relay-hint") r.buttons.append({"Connect via relay", true, "green700", viaRelay});
  r.buttons.append({"Retry", false, "", retry});
  if (box.type == "relay-hint2") r.buttons.append({"Connect via relay", false, "green700", viaRelay});
  r.onEscape = close;
  u->showDialog(r);
  return Future<void>::ready();
}

void FfiModel::showPrivacyFailedDialog(const QUuid& sid, const MsgBoxEvent& box, bool hasRetry) {
  if (!parent_) return;
  QPointer<FfiModel> self(this);
  // The callback is created before singleShot returns the handle, so it captures this holder,
  // filled by the assignment, to find its own entry in pendingBoxes_. Several boxes can be pending
  // at once.
  auto timer = std::make_shared<std::shared_ptr<SessionTimer>>();
  *timer = parent_->clock().singleShot(kPrivacyBoxDelayMs, [self, sid, box, hasRetry, timer] {
    if (!self) return;
    self->pendingBoxes_.removeAll(*timer);
    self->showMsgBox(sid, box, hasRetry);
  });
  pendingBoxes_.append(*timer);
}

void FfiModel::handleToast(const json& e) {
  const QString text = event::text(e, "text");
  int dur = 2000;
  // Only a whole number of zero or more replaces the default: "500" gives 500 ms, while "abc" or
  // "-5" keeps 2000.
  if (e.contains("dur_msec")) {
    const QString d = event::anyText(e, "dur_msec");
    bool ok = false;
    const int v = d.toInt(&ok);
    if (ok && v >= 0) dur = v;
  }
  const QString type = event::text(e, "type", "info");
  if (ui()) ui()->showTimedToast(text.isEmpty() ? QString() : tr(text), dur, type.contains("error"));
}

void FfiModel::cancelMsgBox(const json& e, const QUuid& sid) {
  if (ui()) ui()->dismissDialog(sidText(sid) + "-" + event::text(e, "tag"));
}

// Does nothing once the first picture has arrived, so a late event cannot cover the picture with a
// dialog.
void FfiModel::showConnectedWaitingForImage(const QUuid& sid, const MsgBoxEvent& box) {
  if (!waitingForFirstImage || !parent_) return;
  QPointer<FfiModel> self(this);
  auto cancel = [self] {
    if (self && self->ui()) self->ui()->closeConnection(std::nullopt);
  };
  if (SessionUi* u = ui()) {
    DialogRequest r;
    r.tag = sidText(sid) + "-waiting-for-image";
    r.type = box.type;
    r.title = box.title;
    r.text = box.text;
    r.selectableText = true;
    r.buttons.append({"Cancel", true, "", cancel});
    r.onEscape = cancel;
    u->showDialog(r);
  }
  waitingForImageDialogShown = true;
  // Drops the timer of an earlier call, so that only the newest one can fire.
  cancelWaitingForImageTimer();
  waitingForImageTimer = parent_->clock().singleShot(kOsPasswordDelayMs, [self, sid] {
    if (!self || !self->parent_) return;
    // No picture came in time: the peer may sit at its log-in screen.
    if (self->waitingForFirstImage && !self->waitingAfterTextureSwitch && !self->parent_->closed)
      self->parent_->bridge().sessionInputOsPassword(sid, QString());
  });
  parent_->bridge().sessionOnWaitingForImageDialogShow(sid);
}

void FfiModel::handleUseTextureRender(const json& e, const QUuid& sid) {
  if (parent_) parent_->imageModel->useTextureRender = event::text(e, "v") == "Y";
  // Both flags must be set before the call below: the first lets the dialog open again after a
  // picture was already shown, the second keeps its timer from sending the password input.
  waitingForFirstImage = true;
  waitingAfterTextureSwitch = true;
  showConnectedWaitingForImage(sid, {"success", "Successful", "Connected, waiting for image...", "", false});
}

// Leaves reconnectDelaySeconds alone, so repeated failures keep backing off. forceRelay is handed
// straight to the bridge.
void FfiModel::reconnect(const QUuid& sid, bool forceRelay) {
  if (!parent_) return;
  FFI* p = parent_;
  p->hooks().setRelativeMouseMode(false);
  p->bridge().sessionReconnect(sid, forceRelay);
  clearPermissions();
  if (SessionUi* u = ui()) {
    // Must come before showLoading, or the new loading dialog would be dismissed as well.
    u->dismissAllDialogs();
    QPointer<FfiModel> self(this);
    u->showLoading(tr("Connecting..."), [self] {
      if (self && self->ui()) self->ui()->closeConnection(std::nullopt);
    });
  }
}

}  // namespace kestrune
