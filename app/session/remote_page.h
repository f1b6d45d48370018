// The remote-desktop page of one tab: owns the session object, paints the shown
// display's picture, and shows the session's dialogs in a layer of its own.
#pragma once
#include <QDateTime>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

#include "common/client_close.h"
#include "common/dialog_manager.h"
#include "common/mobile_actions.h"
#include "kestrune/host_services.h"
#include "models/ffi.h"
#include "models/input_model.h"
#include "models/session_ui.h"

namespace kestrune {

class PlatformTextureTargets;
class PixelbufferTexture;
class QualityMonitor;
class RemoteChat;
class InputModel;
class ImageView;
class InSessionDialogs;
class OverlayHost;
class OverlayKeyState;
class Registry;
class RegistryPeerStates;
class SessionDialogs;
class SessionSideEvents;
class SessionView;
class WakelockManager;

// When privacy mode was last switched from this window's menus; one per window, kept in
// its registry. Its first value is an hour before it is first read.
struct PrivacyModeToggleTime {
  QDateTime at;
  static std::shared_ptr<PrivacyModeToggleTime> of(Registry& registry);
};

// What the page needs of its window besides the session's services. Everything may be
// left out: the page then uses the core's translations, its own dialog layer and shared
// states, and the events of its own top-level widget.
struct PageEnv {
  DialogEnv dialogs;
  Registry* registry = nullptr;
  WakelockManager* wakelock = nullptr;
  // Subscribes to the window's own events for as long as the context lives.
  std::function<void(QObject* context, std::function<void(WindowEvent)>)> windowEvents;
  std::function<void(bool)> setWindowFocused;
  std::function<void(bool)> setFullscreen;
  std::function<FFI*()> globalFFI;
  // The window's plugin events ("plugin_manager", "plugin_reload", ...).
  PluginEventSink pluginEvents;
  // The tab controller's selection callback, called with the peer id once after the first frame.
  std::function<void(const QString&)> onSelected;
  // The other remote windows' geometry (through the main window) and this picture's place
  // on the screen, for drags that continue into one of them.
  FetchRemoteWindows fetchRemoteWindows;
  // The session's dialogs that live above the session code, and the end-of-connection note.
  std::shared_ptr<InSessionDialogs> inSessionDialogs;
  std::optional<AuditEnv> audit;
};

class RemotePage : public QWidget {
  Q_OBJECT
 public:
  // `services.ui` and `services.peerStates` are the page's; `textures` may be null.
  RemotePage(SessionServices services, const QString& peerId, StartOptions options,
             std::optional<QUuid> sessionId = std::nullopt, QWidget* parent = nullptr);
  // The camera page's session: shown without input, no painted cursor.
  enum class Kind { remote, camera };
  RemotePage(Kind kind, SessionServices services, const QString& peerId, StartOptions options,
             std::optional<QUuid> sessionId = std::nullopt, QWidget* parent = nullptr, PageEnv env = {});
  ~RemotePage() override;

  FFI& ffi() { return *ffi_; }
  // Where the picture is on the screen; none while it is not shown.
  std::optional<QRectF> pictureScreenRect() const;
  // This picture's geometry for another window ("remote_window_coords"): its place on the
  // screen, canvas, cursor and the shown displays' rectangle; none while either is unknown.
  std::optional<RemoteWindowCoords> remoteWindowCoords();
  const QString& peerId() const { return peerId_; }
  Kind kind() const { return kind_; }
  ImageView* imageView() const { return imageView_; }
  InputModel* inputModel() const { return input_; }
  SessionView* sessionView() const { return sessionView_; }
  SessionDialogs& dialogs() const { return *dialogs_; }
  // The screenshot, print-job, link and audit handling of the page's session.
  SessionSideEvents* sideEvents() const { return sideEvents_; }
  Registry& registry() const { return *registry_; }
  // The layer the session's dialogs are drawn in, above the image.
  QWidget* dialogLayer() const { return dialogLayer_; }
  // Shown until the peer information arrives: the image takes no input before.
  QWidget* inputBlocker() const { return inputBlocker_; }
  // The quality figures over the image's top-right corner, while the session shows them.
  QualityMonitor* qualityMonitor() const { return qualityMonitor_; }
  // Puts the quality figures in their corner, clear of the toolbar.
  void placeQualityMonitor();
  // The tags of the session's open dialogs, oldest first.
  QStringList dialogTags() const;
  // The session's chat: the floating chat window and the blocking layer under it.
  RemoteChat* chat() const { return chat_; }
  // The navigation buttons over an Android peer's image; null while not shown.
  MobileActionsEntry* mobileActions() const { return mobileActions_.data(); }

  // A back request (the Back key over the page or its window comes here too): an open
  // dialog of the session takes it first; otherwise the user is asked before the
  // connection closes. The page itself never closes on it.
  Future<void> requestBack();

  // Window events of the page's window.
  void onWindowEvent(WindowEvent e);
  void onWindowFocus();
  void onWindowBlur();
  void onWindowMinimize();
  void onWindowMaximize();
  void onWindowRestore();
  void onWindowResize();
  void onWindowMove();
  void onWindowEnterFullScreen();
  void onWindowLeaveFullScreen();
  // Cancels a pending re-centring of the locked pointer.
  void cancelPointerLockCenterDebounceTimer();
  bool pointerLockCenterPending() const;
  static constexpr int kPointerLockCenterDebounceMs = 100;
  static constexpr int kKeepDialogsAfterPrivacyToggleMs = 3000;

  // Closes the page's session: the session ends with it unless it moved to another window.
  Future<void> closeSession(bool sessionClosesWithPage = true);
  // The application quits: the session is closed without waiting for any answer first.
  void closeOnQuit();
  bool isClosed() const { return closed_; }
  bool wakelockHeld() const;

 signals:
  // A dialog or toast of the session came or went.
  void dialogsChanged();
  // The image became visible, or its displays changed while it was: the dialog layer
  // started afresh (renewed true) or kept its dialogs after a privacy-mode switch.
  void dialogLayerChecked(bool renewed);

 protected:
  void resizeEvent(QResizeEvent*) override;
  bool event(QEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void drawFrames(QPainter& p);
  void showFrameChange(int display);
  void showTextureChange(int display, PixelbufferTexture* tex);
  void runPostFrameTasks();
  void onShownStateChanged();
  void updateDialogLayerInput();
  void watchOwnWindow();
  bool relativeMouseMode() const;
  void updatePointerLockCenterIfNeeded();
  void updateMobileActions();
  DraggableKeyPosition& mobileActionsPosition();
  DraggablePositions& draggablePositions();
  // Back and Close keys ask before closing and never reach the peer.
  bool takeBackKey(QEvent* e);

  std::unique_ptr<Registry> ownRegistry_;
  Registry* registry_ = nullptr;
  std::unique_ptr<RegistryPeerStates> peerStates_;
  SessionDialogs* dialogs_ = nullptr;
  SessionSideEvents* sideEvents_ = nullptr;
  QWidget* dialogLayer_ = nullptr;
  QWidget* inputBlocker_ = nullptr;
  QualityMonitor* qualityMonitor_ = nullptr;
  RemoteChat* chat_ = nullptr;
  std::unique_ptr<OverlayHost> dialogHost_;
  std::shared_ptr<OverlayKeyState> overlayState_;
  std::unique_ptr<FFI> ffi_;
  PageEnv env_;
  QString peerId_;
  InputModel* input_ = nullptr;
  ImageView* imageView_ = nullptr;
  SessionView* sessionView_ = nullptr;
  QString wakelockKey_;
  TextureTargets* textures_;
  Kind kind_ = Kind::remote;
  bool closed_ = false;
  bool quitting_ = false;
  bool postFrameQueued_ = false;
  bool imageShown_ = false;
  QList<QRect> shownDisplays_;
  QPointer<QWidget> watchedWindow_;
  QTimer* pointerLockCenterTimer_ = nullptr;
  QPointer<MobileActionsEntry> mobileActions_;
  QPointer<QWidget> backKeyWindow_;
};

}  // namespace kestrune
