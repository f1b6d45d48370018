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
#include "runtime/future.h"
#include "runtime/stream.h"

namespace kestrune {

class KestruneImpl;
class FfiModel;
class ImageModel;
class TextureModel;
class TextureTargets;
class SessionUi;

enum class ConnType { defaultConn, fileTransfer, portForward, viewCamera, terminal };

// What a session reaches outside its models.
struct SessionServices {
  KestruneImpl* bridge = nullptr;
  // The raw frame read: the announced bytes of a display, valid until it is released.
  std::function<const uint8_t*(const QUuid& sessionId, int64_t display, uint64_t size)> getRgba;
  // A named call to another window (the multi-window manager's invokeMethod).
  std::function<Future<QVariant>(int windowId, const QString& method, const QVariant& arg)> invokeWindow;
  TextureTargets* textures = nullptr;
  SessionUi* ui = nullptr;
};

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
  TextureModel* const textureModel;

  KestruneImpl& bridge() const { return *services_.bridge; }
  SessionUi* ui() const { return services_.ui; }
  void setUi(SessionUi* ui) { services_.ui = ui; }
  // The display given to start (a session attached to one display).
  bool presetDisplay() const { return presetDisplay_; }
  const StartOptions& startOptions() const { return options_; }

  // Returns at once; see the open order in the implementation.
  void start(const QString& peerId, const StartOptions& options = {});
  // Marks the session closed, clears the models and, when closeSession, ends it in the core.
  Future<void> close(bool closeSession = true);

  // Shows one display, or all of them (-1).
  void switchDisplay(int display);
  // The current display's picture is asked of the peer; all displays: a tip instead.
  void takeScreenshot();
  // A fresh full frame of the shown display (each display when all are shown).
  Future<void> refreshVideo();
  // Frame notices handled while open, and releases (each notice gets exactly one).
  uint64_t framesReleased() const { return framesReleased_; }
  uint64_t frameNotices() const { return frameNotices_; }
  bool streamEnded() const { return streamEnded_; }

 signals:
  void streamItem();
  void firstImage();
  void streamDone();

 private:
  void onItem(const EventToUI& item);
  void onRgba(int64_t display);
  void onEvent2UIRgba();
  void handOver();
  void sendSizes();
  void release(int64_t display);

  SessionServices services_;
  StartOptions options_;
  bool presetDisplay_ = false;
  bool hasGpuTextureRender_ = false;
  bool cachedDataFetched_ = false;
  uint64_t framesReleased_ = 0;
  uint64_t frameNotices_ = 0;
  bool streamEnded_ = false;
  std::optional<int32_t> trackpadSpeed_;
  Subscription subscription_;
};

}  // namespace kestrune
