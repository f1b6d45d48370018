// A session's dialogs in its window: the shared message box, the connect dialogs a core
// box opens, the relay hint and waiting dialogs, toasts and loading, all through the
// session's dialog manager.
#pragma once
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

#include "common/client_close.h"
#include "common/dialog_manager.h"
#include "models/session_env.h"
#include "models/session_ui.h"

namespace kestrune {

class FFI;
class InSessionDialogs;
class Registry;
class SessionSideEvents;

// A login dialog a session's message box asks for, as the dialogs' layer gets it.
struct ConnectDialogRequest {
  QString name;  // "enterPasswordDialog", "wrongPasswordDialog", ...
  QUuid sessionId;
  MsgBoxEvent box;
  ConnectDialogArgs args;
  OverlayDialogManager* dialogManager = nullptr;
  QPointer<FFI> ffi;
  std::function<void()> closeConnection;
};
// Shows the dialog; false when the name is not one of its dialogs.
using ConnectDialogOpener = std::function<bool(const ConnectDialogRequest&)>;
// Kept in the instance's registry by whoever provides the login dialogs.
struct ConnectDialogsHook {
  ConnectDialogOpener open;
};

class SessionDialogs : public QObject, public SessionUi {
  Q_OBJECT
 public:
  SessionDialogs(DialogEnv env, QObject* parent = nullptr);

  OverlayDialogManager& dialogManager() { return *dm_; }
  void setFfi(FFI* ffi) { ffi_ = ffi; }
  void setWindowKind(SessionWindowKind k) { kind_ = k; }
  void setGlobalFFI(std::function<FFI*()> f) { global_ = std::move(f); }
  // Closes a session tab (the selected one without an id).
  void setCloseConnection(std::function<void(const std::optional<QString>&)> f) { closeConnection_ = std::move(f); }
  // The login dialogs (password, system account, two-factor code, wrong password, waiting
  // for the remote user); without them such a box shows as a plain message box.
  void setConnectDialogs(ConnectDialogOpener open) { connectDialogs_ = std::move(open); }
  // The login dialogs the window's start-up installed (a wiring fault when there are none).
  void connectLoginDialogs(const Registry& registry);

  // Screenshots, print jobs, scheme links and the audit id go there.
  void setSideEvents(SessionSideEvents* events);
  // The window's input source.
  void setInputSource(std::function<QString(bool force)> f) { inputSource_ = std::move(f); }
  // The plugin events go to the window's plugin models.
  void setPluginEvents(PluginEventSink f) { pluginEvents_ = std::move(f); }
  // The elevation, Windows-session and other dialogs that live above the session code;
  // without them those boxes show as plain message boxes.
  void setInSessionDialogs(std::shared_ptr<InSessionDialogs> dialogs) { inSession_ = std::move(dialogs); }
  InSessionDialogs* inSessionDialogs() const { return inSession_.get(); }
  // The note at the end of the connection (none: never asked for).
  void setAuditEnv(AuditEnv env) { audit_ = std::move(env); }

  // The toast last shown (for the window and for tests), null when gone.
  QWidget* lastToast() const { return toast_.data(); }

  void showMsgBox(const QString& type, const QString& title, const QString& text, const QString& link,
                  bool hasRetry) override;
  void showWaitingForImage(const QString& tag) override;
  void dismissDialog(const QString& tag) override;
  void dismissAllDialogs() override;
  void onScreenshot(const QString& msg) override;
  void showToast(const QString& text) override;
  void msgBox(const MsgBoxRequest& r) override;
  void showDialog(const DialogRequest& r) override;
  void openConnectDialog(const QString& name, const QUuid& sessionId, const MsgBoxEvent& e,
                         const ConnectDialogArgs& args) override;
  bool msgBoxShown() const override;
  QString showLoading(const QString& text, std::function<void()> onCancel) override;
  void showTimedToast(const QString& text, int durMs, bool error) override;
  void closeConnection(const std::optional<QString>& peerId) override;
  SessionWindowKind windowKind() const override { return kind_; }
  QString inputSource(bool force) override { return inputSource_ ? inputSource_(force) : QString(); }
  bool allowAskForNoteAtEndOfConnection(bool requireClose) override;
  Future<bool> showConnEndAuditDialogCloseCanceled(const QString& type, const QString& title,
                                                   const QString& text) override;
  void queryAuditGuid(const QString& peerId) override;
  void onUrlSchemeReceived(const nlohmann::json& e) override;
  void handlePrinterRequest(const nlohmann::json& e, const QUuid& sessionId) override;
  FFI* globalFFI() override { return global_ ? global_() : nullptr; }
  void handlePluginEvent(const QString& name, const nlohmann::json& e,
                         std::function<void(const nlohmann::json&)> showBox) override {
    if (pluginEvents_) pluginEvents_(name, e, std::move(showBox));
  }

 private:
  QString tr(const QString& key) const { return dm_->env().tr(key); }
  // A dialog of fields and buttons under the tag; the builder adds the fields.
  void showForm(const QString& tag, const QString& type, const QString& title, const QString& text,
                std::function<void(QWidget* form, std::function<void()> close)> fields);

  std::unique_ptr<OverlayDialogManager> dm_;
  QPointer<FFI> ffi_;
  SessionWindowKind kind_ = SessionWindowKind::remote;
  std::function<FFI*()> global_;
  std::function<void(const std::optional<QString>&)> closeConnection_;
  ConnectDialogOpener connectDialogs_;
  QPointer<QWidget> toast_;
  QPointer<SessionSideEvents> sideEvents_;
  std::function<QString(bool)> inputSource_;
  PluginEventSink pluginEvents_;
  std::shared_ptr<InSessionDialogs> inSession_;
  std::optional<AuditEnv> audit_;
};

// The window's per-peer shared states, through its registry.
class RegistryPeerStates : public PeerStates {
 public:
  explicit RegistryPeerStates(Registry& registry) : registry_(registry) {}
  void setCurrentDisplay(const QString& peerId, int display) override;
  void setKeyboardEnabled(const QString& peerId, bool enabled) override;
  void setShowRemoteCursor(const QString& peerId, bool show) override;
  void setBlockInput(const QString& peerId, bool blocked) override;
  void setPrivacyMode(const QString& peerId, const QString& implKey) override;
  void setFingerprint(const QString& peerId, const QString& fingerprint) override;
  void setConnectionType(const QString& peerId, bool secure, bool direct, const QString& streamType) override;
  Obs<QString>* privacyModeState(const QString& peerId) override;
  Obs<bool>* blockInputState(const QString& peerId) override;

 private:
  Registry& registry_;
};

}  // namespace kestrune
