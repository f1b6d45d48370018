// What a session's models ask of the window that shows them: its dialogs, toasts, tabs and
// screens. The session page implements it; models never reach up into widgets themselves.
// Everything past the first block has a plain default, so a window serves what it can.
#pragma once
#include <QList>
#include <QRect>
#include <QString>
#include <QUuid>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>

#include "runtime/future.h"

namespace kestrune {

class FFI;
class FileTransferDialogs;
struct PeerInfo;

// The text fields of a "msgbox" event.
struct MsgBoxEvent {
  QString type, title, text, link;
  bool hasRetry = false;
};

// The shared message box: reconnect set means a retry is offered (its countdown starts at
// reconnectTimeout seconds).
struct MsgBoxRequest {
  QUuid sessionId;
  QString type, title, text, link;
  std::optional<bool> hasCancel;
  std::function<void()> reconnect;
  std::optional<int> reconnectTimeout;
};

struct DialogButtonSpec {
  QString label;
  bool outlined = false;
  QString background;  // a colour name, empty for the theme's
  std::function<void()> action;
};

// A dialog of the session built from the standard message-box content.
struct DialogRequest {
  QString tag;
  QString type, title, text;
  int maxWidth = 500;
  bool selectableText = false;
  QList<DialogButtonSpec> buttons;
  std::function<void()> onEscape;
  std::function<void()> onEnter;  // none: Enter does nothing
};

// Extra arguments of the connect dialogs the message-box table opens.
struct ConnectDialogArgs {
  QString tip;
  bool rememberAccount = false;
  QString windowsSessions;  // JSON text of [{"sid", "name"}]
};

enum class SessionWindowKind { main, cm, remote, viewCamera, other };

// Where a window's plugin events go: (name, event, the session's message box).
using PluginEventSink = std::function<void(const QString& name, const nlohmann::json& e,
                                           std::function<void(const nlohmann::json&)> showBox)>;

class SessionUi {
 public:
  virtual ~SessionUi() = default;
  // A message box of the session (type, title, text, link, whether it may retry).
  virtual void showMsgBox(const QString& type, const QString& title, const QString& text,
                          const QString& link, bool hasRetry) = 0;
  // The "Connected, waiting for image..." dialog under its tag, and its dismissal.
  virtual void showWaitingForImage(const QString& tag) = 0;
  virtual void dismissDialog(const QString& tag) = 0;
  virtual void dismissAllDialogs() = 0;
  // A screenshot came back: msg empty = offer saving or copying, else the error.
  virtual void onScreenshot(const QString& msg) = 0;
  // A short notice (e.g. "screenshot-merged-screen-not-supported-tip").
  virtual void showToast(const QString& text) = 0;

  // The shared message box.
  virtual void msgBox(const MsgBoxRequest& r) { showMsgBox(r.type, r.title, r.text, r.link, bool(r.reconnect)); }
  // A dialog of this session's own (relay hint, waiting for image).
  virtual void showDialog(const DialogRequest& r) {
    if (r.tag.endsWith("-waiting-for-image"))
      showWaitingForImage(r.tag);
    else
      showMsgBox(r.type, r.title, r.text, QString(), false);
  }
  // A connect dialog by name ("enterPasswordDialog", "wrongPasswordDialog", ...).
  virtual void openConnectDialog(const QString& name, const QUuid& sessionId, const MsgBoxEvent& e,
                                 const ConnectDialogArgs& args) {
    (void)name, (void)sessionId, (void)args;
    showMsgBox(e.type, e.title, e.text, e.link, false);
  }
  // Whether a message box of the session is up (a loading dialog must not cover it).
  virtual bool msgBoxShown() const { return false; }
  // A loading dialog whose cancel runs onCancel; returns its tag.
  virtual QString showLoading(const QString& text, std::function<void()> onCancel) {
    (void)text, (void)onCancel;
    return {};
  }
  // A toast for durMs (red for errors); an empty text shows a loading indicator instead.
  virtual void showTimedToast(const QString& text, int durMs, bool error) {
    (void)durMs, (void)error;
    if (!text.isEmpty()) showToast(text);
  }
  // Closes the session tab of that peer (the selected one without an id).
  virtual void closeConnection(const std::optional<QString>& peerId) { (void)peerId; }

  // The end-of-connection note.
  virtual bool allowAskForNoteAtEndOfConnection(bool requireClose) {
    (void)requireClose;
    return false;
  }
  // True only when the user cancelled the closing.
  virtual Future<bool> showConnEndAuditDialogCloseCanceled(const QString& type, const QString& title,
                                                           const QString& text) {
    (void)type, (void)title, (void)text;
    return Future<bool>::ready(false);
  }

  // The window.
  virtual SessionWindowKind windowKind() const { return SessionWindowKind::remote; }
  virtual QString inputSource(bool force) {
    (void)force;
    return {};
  }
  virtual void resetLastResolutionGroupValues(const QString& peerId) { (void)peerId; }
  virtual Future<QList<QRect>> getScreenRectList() { return Future<QList<QRect>>::ready({}); }
  virtual Future<void> tryMoveToScreenAndSetFullscreen(const QRect& screen) {
    (void)screen;
    return Future<void>::ready();
  }
  virtual void openMonitorInNewTabOrWindow(int display, const QString& peerId, const PeerInfo& pi,
                                           const std::optional<QRect>& screenRect) {
    (void)display, (void)peerId, (void)pi, (void)screenRect;
  }
  // The questions of a file-transfer session (overwrite, delete, rename); none where the
  // window asks none.
  virtual FileTransferDialogs* fileTransferDialogs() { return nullptr; }
  // The window's process-wide session object (its address-book and file-log models).
  virtual FFI* globalFFI() { return nullptr; }

  // Side events served elsewhere (audit, links, printing, plugins).
  virtual void queryAuditGuid(const QString& peerId) { (void)peerId; }
  virtual void onUrlSchemeReceived(const nlohmann::json& e) { (void)e; }
  virtual void handlePrinterRequest(const nlohmann::json& e, const QUuid& sessionId) { (void)e, (void)sessionId; }
  // "plugin_manager", "plugin_event", "plugin_reload", "plugin_option"; a plugin's box
  // comes back through showBox.
  virtual void handlePluginEvent(const QString& name, const nlohmann::json& e,
                                 std::function<void(const nlohmann::json&)> showBox) {
    (void)name, (void)e, (void)showBox;
  }
};

}  // namespace kestrune
