// One remote session as one window sees it: registers the session with the core, turns
// its event stream into model state, and ends it.
#pragma once
#include <QList>
#include <QObject>
#include <QPointer>
#include <QUuid>
#include <QVariant>
#include <functional>
#include <optional>

#include "bridge/event_to_ui.h"
#include "models/account_env.h"
#include "models/chat_model.h"
#include "models/cm_file_model.h"
#include "models/neighbour_models.h"
#include "models/server_model.h"
#include "models/session_hooks.h"
#include "models/terminal_model.h"
#include "models/small_models.h"
#include "runtime/future.h"
#include "runtime/stream.h"
#include "runtime/task.h"

namespace kestrune {

class KestruneImpl;
class FfiModel;
class ImageModel;
class TextureModel;
class TextureTargets;
class SessionUi;
class SessionClock;
class PeerStates;
class Peers;

// What a session reaches outside its models.
struct SessionServices {
  KestruneImpl* bridge = nullptr;
  // The raw frame read: the announced bytes of a display, valid until it is released.
  std::function<const uint8_t*(const QUuid& sessionId, int64_t display, uint64_t size)> getRgba;
  // A named call to another window (the multi-window manager's invokeMethod).
  std::function<Future<QVariant>(int windowId, const QString& method, const QVariant& arg)> invokeWindow;
  TextureTargets* textures = nullptr;
  SessionUi* ui = nullptr;
  // Timers and the time of day (the real clock when none is given).
  std::shared_ptr<SessionClock> clock;
  // The window's per-peer shared states; none: every write fails (and is tolerated).
  PeerStates* peerStates = nullptr;
  // Installs the receiver of global events that no handler takes.
  std::function<void(std::function<Future<void>(const nlohmann::json&)>)> setEventCallback;
  // The cursor, canvas and input models (a plain default when none is given).
  std::shared_ptr<SessionHooks> hooks;
  // The window's global events: registering a handler by event and handler name, and
  // running the handlers of an event (none: the peer lists fill only when told directly).
  std::function<bool(const QString& event, const QString& name, std::function<Future<void>(const nlohmann::json&)>)>
      registerEventHandler;
  std::function<Future<bool>(const nlohmann::json&)> tryHandle;
  // What the account models show in the window (toasts, the loading dialog, the browser).
  AccountUi accountUi;
  // The main window's session object syncs the address book with recent sessions.
  bool mainWindow = false;
};

// The core's text for `key` in the system's language; the key itself when the core has none
// or fails.
QString translatedKey(KestruneImpl& bridge, const QString& key);
// <0, 0 or >0 as the core orders the two versions; 0 when the core cannot tell.
int coreVersionCmp(KestruneImpl& bridge, const QString& a, const QString& b);

struct StartOptions {
  bool isFileTransfer = false;
  bool isViewCamera = false;
  bool isPortForward = false;
  bool isRdp = false;
  bool isTerminal = false;
  std::optional<QString> switchUuid;
  std::optional<QString> password;
  std::optional<bool> isSharedPassword;
  std::optional<bool> forceRelay;
  std::optional<QString> connToken;
  std::optional<int> display;
  std::optional<QList<int32_t>> displays;
  std::optional<int> tabWindowId;
};

class FFI : public QObject {
  Q_OBJECT
 public:
  explicit FFI(SessionServices services, std::optional<QUuid> sessionId = std::nullopt, QObject* parent = nullptr);
  ~FFI() override;

  QString id;
  ConnType connType = ConnType::defaultConn;
  bool closed = false;
  const QUuid sessionId;

  ImageModel* const imageModel;
  FfiModel* const ffiModel;
  models::ServerModel* const serverModel;
  ChatModel* const chatModel;
  FileModel* const fileModel;
  models::PeerTabModel* const peerTabModel;
  QualityMonitorModel* const qualityMonitorModel;
  RecordingModel* const recordingModel;
  ElevationModel* const elevationModel;
  CmFileModel* const cmFileModel;
  TextureModel* const textureModel;
  // The account, its groups and address books, and the peer lists (made with the session).
  HttpClient* httpClient = nullptr;
  models::UserModel* userModel = nullptr;
  models::AbModel* abModel = nullptr;
  models::GroupModel* groupModel = nullptr;
  Peers* recentPeersModel = nullptr;
  Peers* favoritePeersModel = nullptr;
  Peers* lanPeersModel = nullptr;
  AccountEnv& accountEnv() { return accountEnv_; }
  QMap<int, QPointer<TerminalModel>> terminalModels;
  // The peer's kept shells are offered once per session: a repeated "opened" reopens nothing.
  bool keptTerminalsOffered = false;

  KestruneImpl& bridge() const { return *services_.bridge; }
  SessionUi* ui() const { return services_.ui; }
  SessionClock& clock() const { return *services_.clock; }
  PeerStates* peerStates() const { return services_.peerStates; }
  SessionHooks& hooks() const { return *services_.hooks; }
  const SessionServices& services() const { return services_; }
  void setUi(SessionUi* ui) { services_.ui = ui; }
  // The display given to start (a session attached to one display).
  bool presetDisplay() const { return presetDisplay_; }
  const StartOptions& startOptions() const { return options_; }

  // Returns at once; see the open order in the implementation.
  void start(const QString& peerId, const StartOptions& options = {});
  // Marks the session closed, clears the models and, when closeSession, ends it in the core.
  Future<void> close(bool closeSession = true);
  // awaitStore false: the canvas record is sent but not waited for (the process is
  // quitting and will not see the answer).
  Future<void> close(bool closeSession, bool awaitStore);

  void login(const QString& osUsername, const QString& osPassword, const QUuid& sessionId, const QString& password,
             bool remember);
  void send2FA(const QUuid& sessionId, const QString& code, bool trustThisDevice);
  void registerTerminalModel(int terminalId, TerminalModel* model);
  void unregisterTerminalModel(int terminalId);
  void routeTerminalResponse(const nlohmann::json& e);
  // A platform call on mobile systems only: false here.
  Future<bool> invokeMethod(const QString& method, const QVariant& arguments);

  // The current display's picture is asked of the peer; all displays: a message box instead.
  void takeScreenshot();
  // A fresh full frame of the shown display (each display when all are shown).
  Future<void> refreshVideo();
  // Frame notices handled while open, and releases (each notice gets exactly one).
  uint64_t framesReleased() const { return framesReleased_; }
  uint64_t frameNotices() const { return frameNotices_; }
  bool streamEnded() const { return streamEnded_; }
  // The peer information is in, its first picture came and the handling of that (styles
  // read, callbacks run) has finished.
  bool firstImageSettled() const;

 signals:
  void streamItem();
  // The wait for the first picture ended (before the styles are read and firstImage).
  void imageShown();
  void firstImage();
  void streamDone();

 private:
  void onItem(const EventToUI& item);
  void onRgba(int64_t display);
  void onEvent2UIRgba();
  void handOver();
  Task<void> dispatchEvent(QString text);
  void release(int64_t display);

  SessionServices services_;
  AccountEnv accountEnv_;
  StartOptions options_;
  bool presetDisplay_ = false;
  bool hasGpuTextureRender_ = false;
  bool cachedDataFetched_ = false;
  uint64_t framesReleased_ = 0;
  uint64_t frameNotices_ = 0;
  bool streamEnded_ = false;
  int firstImagesPending_ = 0;
  Subscription subscription_;
};

}  // namespace kestrune
