/*
 * Shows one session's dialogs, message boxes and toasts through an overlay dialog manager it owns.
 * Requests are turned into alert dialogs here or passed to shared helpers, and openConnectDialog
 * chooses between a wired hook, the in-session dialogs and a plain message box. The session, audit
 * data, side events and close callback are optional and tested before use, so a call made without
 * them does less instead of failing. RegistryPeerStates, at the end, writes per-peer values into
 * the shared registry, where the tab labels read some of them.
 */
#include "session/session_dialogs.h"

#include <QDebug>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>
#include <nlohmann/json.hpp>

#include "bridge/kestrune_impl.h"
#include "common/dialog_widgets.h"
#include "common/msgbox.h"
#include "common/shared_state.h"
#include "models/ffi.h"
#include "session/in_session_dialogs.h"
#include "session/side_events.h"
#include "kestrune/json_depth.h"

namespace kestrune {

// The manager lives and dies with this object, so the dialog builders below hold it through a
// QPointer and not a bare pointer.
SessionDialogs::SessionDialogs(DialogEnv env, QObject* parent)
    : QObject(parent), dm_(std::make_unique<OverlayDialogManager>(std::move(env))) {}

void SessionDialogs::showMsgBox(const QString& type, const QString& title, const QString& text, const QString& link,
                                bool) {
  // A message box belongs to a session ID, so without a session the request is dropped.
  if (!ffi_) return;
  msgBox({ffi_->sessionId, type, title, text, link, std::nullopt, {}, std::nullopt});
}

void SessionDialogs::msgBox(const MsgBoxRequest& r) {
  MsgBoxOptions opts;
  opts.hasCancel = r.hasCancel;
  if (r.reconnect) {
    const auto fn = r.reconnect;
    // The request's function takes no arguments, so the wrapper drops the manager, session ID and
    // flag it is given. The timeout is passed on only together with such a function.
    opts.reconnect = [fn](OverlayDialogManager&, const QUuid&, bool) { fn(); };
    opts.reconnectTimeout = r.reconnectTimeout;
  }
  kestrune::msgBox(r.sessionId, r.type, r.title, r.text, r.link, *dm_, opts);
}

void SessionDialogs::showWaitingForImage(const QString& tag) {
  DialogRequest r;
  r.tag = tag;
  r.type = "success";
  r.title = "Successful";
  r.text = "Connected, waiting for image...";
  r.selectableText = true;
  QPointer<SessionDialogs> self(this);
  // Cancel and Escape both end the connection and do not merely hide the box.
  auto cancel = [self] {
    if (self) self->closeConnection(std::nullopt);
  };
  r.buttons.append({"Cancel", true, "", cancel});
  r.onEscape = cancel;
  showDialog(r);
}

// Turns a request into an alert dialog. The builder captures a copy of the request, so it does not
// depend on the caller's object.
void SessionDialogs::showDialog(const DialogRequest& r) {
  ShowOptions opts;
  opts.tag = r.tag;
  QPointer<OverlayDialogManager> dm(dm_.get());
  dm_->show<bool>(
      [r, dm](const DialogContext<bool>&) -> QWidget* {
        if (!dm) return nullptr;
        const DialogEnv& env = dm->env();
        AlertSpec spec;
        spec.content = msgboxContent(r.type, r.title, r.text, env);
        spec.contentMaxWidth = r.maxWidth;
        for (const auto& b : r.buttons) {
          QPushButton* button = dialogButton(b.label, b.action, env.translate, b.outlined);
          // The untranslated label becomes the object name, so a button can be found by name in
          // every language.
          button->setObjectName(b.label);
          // Green of shade 700.
          if (b.background == "green700") button->setStyleSheet("background-color: #388E3C; color: white;");
          spec.actions << button;
        }
        spec.onCancel = r.onEscape;
        spec.onSubmit = r.onEnter;
        return new CustomAlertDialog(spec);
      },
      opts);
}

// The caller's callback fills an empty form with fields and buttons; the buttons are then moved
// from the form to the dialog's action row. The callback also gets a function that closes the
// dialog without a value.
void SessionDialogs::showForm(const QString& tag, const QString& type, const QString& title, const QString& text,
                              std::function<void(QWidget*, std::function<void()>)> fields) {
  ShowOptions opts;
  opts.tag = tag;
  QPointer<OverlayDialogManager> dm(dm_.get());
  dm_->show<bool>(
      [=](const DialogContext<bool>& ctx) -> QWidget* {
        if (!dm) return nullptr;
        auto* body = new QWidget;
        auto* layout = new QVBoxLayout(body);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(msgboxContent(type, title, text, dm->env()));
        auto* form = new QWidget(body);
        form->setObjectName("form");
        // Installs itself as the form's layout, so the callback can add its fields through
        // form->layout().
        new QVBoxLayout(form);
        layout->addWidget(form);
        auto closeFn = [ctx] { ctx.closeEmpty(); };
        fields(form, closeFn);
        AlertSpec spec;
        spec.content = body;
        // Escape closes the dialog without a value by default; a Cancel button found in the loop
        // below replaces this.
        spec.onCancel = closeFn;
        // Has to run after the callback has filled the form. Direct children alone are taken, so a
        // button inside a field's own widget stays where it is. The search returns a separate
        // list, so removing buttons from the form does not disturb the loop.
        for (QPushButton* b : form->findChildren<QPushButton*>(QString(), Qt::FindDirectChildrenOnly)) {
          b->setParent(nullptr);
          spec.actions << b;
          // Enter runs the dialog's OK (or Retry), Escape its Cancel.
          QPointer<QPushButton> button(b);
          // Goes through the button itself, so the keys do the same as a click and have no effect
          // while the button is disabled.
          auto press = [button] {
            if (button && button->isEnabled()) button->click();
          };
          if (b->objectName() == "OK" || b->objectName() == "Retry") spec.onSubmit = press;
          if (b->objectName() == "Cancel") spec.onCancel = press;
        }
        return new CustomAlertDialog(spec);
      },
      opts);
}

void SessionDialogs::connectLoginDialogs(const Registry& registry) {
  // Without a wired hook nothing is set, and openConnectDialog goes on to its other choices.
  if (auto hook = registry.wired<ConnectDialogsHook>(QStringLiteral("ConnectDialogsHook"))) setConnectDialogs(hook->open);
}

// Tries three ways in order: the wired hook, the in-session dialog of that name, then a message
// box with the event's own texts. An unknown name therefore still shows the user something.
void SessionDialogs::openConnectDialog(const QString& name, const QUuid& sid, const MsgBoxEvent& e,
                                       const ConnectDialogArgs& args) {
  QPointer<SessionDialogs> self(this);
  QPointer<FFI> ffi = ffi_;
  auto closeTab = [self] {
    if (self) self->closeConnection(std::nullopt);
  };
  if (connectDialogs_) {
    ConnectDialogRequest r{name, sid, e, args, dm_.get(), ffi, closeTab};
    // True means the hook has taken the request; false lets the choices below have it.
    if (connectDialogs_(r)) return;
  }
  // These dialogs take the session by reference, so a session that is gone leads to the message
  // box branch.
  if (inSession_ && ffi && (name == "showWaitUacDialog" || name == "showOnBlockDialog" ||
                            name == "showElevationError" || name == "showWindowsSessionsDialog")) {
    if (name == "showWaitUacDialog")
      inSession_->waitUac(*ffi, *dm_, e.type);
    else if (name == "showOnBlockDialog")
      inSession_->onBlock(*ffi, e, *dm_);
    else if (name == "showElevationError")
      inSession_->elevationError(*ffi, e, *dm_);
    else
      inSession_->windowsSessions(*ffi, e, args.windowsSessions, *dm_, closeTab);
  } else {
    showMsgBox(e.type, e.title, e.text, e.link, false);
  }
}

void SessionDialogs::dismissDialog(const QString& tag) { dm_->dismissByTag(tag); }
void SessionDialogs::dismissAllDialogs() { dm_->dismissAll(); }

void SessionDialogs::setSideEvents(SessionSideEvents* events) { sideEvents_ = events; }

void SessionDialogs::onScreenshot(const QString& msg) {
  if (sideEvents_) {
    // Side events take the message even when it is empty; the fallback box below needs a session
    // and a text.
    sideEvents_->handleScreenshot(msg);
  } else if (ffi_ && !msg.isEmpty()) {
    msgBox({ffi_->sessionId, "custom-nook-nocancel-hasclose", "Take screenshot", msg, "", std::nullopt, {},
            std::nullopt});
  }
}

bool SessionDialogs::allowAskForNoteAtEndOfConnection(bool requireClose) {
  return audit_ && kestrune::allowAskForNoteAtEndOfConnection(ffi_, requireClose, *audit_);
}

Future<bool> SessionDialogs::showConnEndAuditDialogCloseCanceled(const QString& type, const QString& title,
                                                                 const QString& text) {
  // The result tells whether closing was cancelled, so false lets the close go on when there is
  // nothing to ask with.
  if (!audit_ || !ffi_) return Future<bool>::ready(false);
  // No type: the user closes the session.
  const auto opt = [](const QString& s) { return s.isEmpty() ? std::nullopt : std::optional<QString>(s); };
  // With an empty type the title and text are dropped too, whatever they hold.
  return kestrune::showConnEndAuditDialogCloseCanceled(*ffi_, *dm_, *audit_, opt(type),
                                                      type.isEmpty() ? std::nullopt : std::optional<QString>(title),
                                                      type.isEmpty() ? std::nullopt : std::optional<QString>(text));
}

void SessionDialogs::queryAuditGuid(const QString& peerId) {
  if (sideEvents_) sideEvents_->queryAuditGuid(peerId);
}

void SessionDialogs::onUrlSchemeReceived(const nlohmann::json& e) {
  if (sideEvents_) sideEvents_->onUrlSchemeReceived(e);
}

void SessionDialogs::handlePrinterRequest(const nlohmann::json& e, const QUuid&) {
  if (sideEvents_) sideEvents_->handlePrinterRequest(e);
}

// Remembers the toast so that a later showTimedToast can take it away first.
void SessionDialogs::showToast(const QString& text) { toast_ = kestrune::showToast(dm_->env(), tr(text)); }

// Shows a text for durMs milliseconds, or a busy indicator when the text is empty. The previous
// toast is removed first so that the two do not overlap.
void SessionDialogs::showTimedToast(const QString& text, int durMs, bool error) {
  if (toast_) {
    if (auto* layer = dm_->overlay()) layer->remove(toast_.data());
  }
  OverlayHost* layer = dm_->env().navigatorOverlay ? dm_->env().navigatorOverlay() : nullptr;
  if (!layer) return;
  QWidget* entry = nullptr;
  if (text.isEmpty()) {
    entry = new QWidget;
    entry->setObjectName("loadingToast");
    // The loading entry takes mouse events itself instead of letting them through to the widgets
    // beneath.
    entry->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    auto* l = new QVBoxLayout(entry);
    l->addStretch();
    l->addWidget(new BusyIndicator(entry), 0, Qt::AlignCenter);
    l->addStretch();
    layer->insert(entry);
  } else {
    entry = kestrune::showToast(layer, text);
    if (!entry) return;
    if (error) entry->setProperty("error", true);
  }
  toast_ = entry;
  QPointer<OverlayHost> host(layer);
  QPointer<QWidget> guard(entry);
  // The entry is the timer's context, so nothing fires once it is destroyed. The callback removes
  // this entry and not toast_, which may hold a newer one by then.
  QTimer::singleShot(durMs, entry, [host, guard] {
    if (host && guard) host->remove(guard.data());
  });
}

bool SessionDialogs::msgBoxShown() const {
  if (!ffi_) return false;
  // Message boxes are tagged by the session's id first.
  const QString prefix = ffi_->sessionId.toString(QUuid::WithoutBraces) + QLatin1Char('-');
  // With session ID S, a tag "S-restart" counts as a box, while "S-waiting-for-image" does not,
  // and neither does a tag without the "S-" prefix.
  for (const QString& tag : dm_->tags())
    if (tag.startsWith(prefix) && !tag.endsWith(QLatin1String("-waiting-for-image"))) return true;
  return false;
}

QString SessionDialogs::showLoading(const QString& text, std::function<void()> onCancel) {
  return dm_->showLoading(text, std::move(onCancel));
}

void SessionDialogs::closeConnection(const std::optional<QString>& peerId) {
  // Without a callback the call has no effect; the dialogs here pass nullopt, naming no peer.
  if (closeConnection_) closeConnection_(peerId);
}

// These setters dereference what find returns, so the peer's states have to be registered before a
// value is written.
void RegistryPeerStates::setCurrentDisplay(const QString& p, int d) { CurrentDisplayState::find(registry_, p)->set(d); }
void RegistryPeerStates::setKeyboardEnabled(const QString& p, bool b) {
  KeyboardEnabledState::find(registry_, p)->set(b);
}
void RegistryPeerStates::setShowRemoteCursor(const QString& p, bool b) {
  ShowRemoteCursorState::find(registry_, p)->set(b);
}
void RegistryPeerStates::setBlockInput(const QString& p, bool b) { BlockInputState::find(registry_, p)->set(b); }
void RegistryPeerStates::setPrivacyMode(const QString& p, const QString& k) {
  SessionPrivacyModeState::find(registry_, p)->set(k);
}
void RegistryPeerStates::setFingerprint(const QString& p, const QString& f) {
  FingerprintState::find(registry_, p)->set(f);
}
// Gives null for an unregistered state, unlike the setters. The pointer is borrowed from the
// registry and does not keep the state alive.
Obs<QString>* RegistryPeerStates::privacyModeState(const QString& p) {
  auto s = registry_.tryFind<Obs<QString>>(SessionPrivacyModeState::tag(p));
  return s ? s.get() : nullptr;
}
Obs<bool>* RegistryPeerStates::blockInputState(const QString& p) {
  auto s = registry_.tryFind<Obs<bool>>(BlockInputState::tag(p));
  return s ? s.get() : nullptr;
}
// Relies on the connection type being registered, which addSessionTab does before it adds the
// peer's tab.
void RegistryPeerStates::setConnectionType(const QString& p, bool secure, bool direct, const QString& streamType) {
  auto t = ConnectionTypeState::find(registry_, p);
  t->setSecure(secure);
  t->setDirect(direct);
  t->setStreamType(streamType);
}

}  // namespace kestrune
