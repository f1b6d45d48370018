/*
 * Registers a session with the core or attaches to an existing one, then listens to its stream and
 * sorts the items into JSON events, pixel frames and texture notices. JSON text goes through
 * dispatchEvent to FfiModel; both picture kinds end the wait for the first image, which starts the
 * style reads and then the first-image callbacks. Pixel frames are borrowed, so onRgba hands the
 * bytes on before it releases the display. The first-image, hand-over and refresh coroutines hold
 * a QPointer and look at it and at `closed` before they touch the session again, because close()
 * or destruction can come between their steps.
 */
#include "models/ffi.h"

#include <QDebug>
#include <QLocale>
#include <QTimer>
#include <limits>
#include <nlohmann/json.hpp>

#include "bridge/kestrune_impl.h"
#include "models/ab_model.h"
#include "models/ffi_model.h"
#include "models/group_model.h"
#include "models/http_service.h"
#include "models/user_model.h"
#include "models/image_model.h"
#include "models/session_env.h"
#include "models/session_ui.h"
#include "models/texture_model.h"
#include "runtime/task.h"
#include "kestrune/json_depth.h"
#include "runtime/outside_text.h"

namespace kestrune {

QString translatedKey(KestruneImpl& bridge, const QString& key) {
  try {
    // The locale name has the form language_COUNTRY, such as "de_DE". An empty answer counts as no
    // translation, so the caller shows the key instead of a blank.
    const QString t = bridge.translate(key, QLocale::system().name());
    return t.isEmpty() ? key : t;
  } catch (const std::exception&) {
    return key;
  }
}

int coreVersionCmp(KestruneImpl& bridge, const QString& a, const QString& b) {
  try {
    // The difference stays in 64 bits and is cut down to its sign. Narrowed straight to int, a
    // difference of 4294967296 would become 0 and two different versions would compare as equal.
    const int64_t d = bridge.versionToNumber(a) - bridge.versionToNumber(b);
    return d < 0 ? -1 : (d > 0 ? 1 : 0);
  } catch (const std::exception&) {
    return 0;
  }
}

using nlohmann::json;

namespace {
QString errorText(const std::exception& e) { return QString::fromUtf8(e.what()); }
}  // namespace

namespace {
// clock() and hooks() dereference these pointers without a test, so both must be filled before
// services_ is built. The ui pointer gets no default, which is why its users check it for null.
SessionServices withDefaults(SessionServices s) {
  if (!s.clock) s.clock = std::make_shared<SystemClock>();
  if (!s.hooks) s.hooks = std::make_shared<SessionHooks>();
  return s;
}
}  // namespace

// Members are initialized in the order of their declaration, and services_ is declared after the
// models. The models can therefore still read `services` here, and the move into services_ comes
// last. Moving services_ up in the class would leave them with emptied members.
FFI::FFI(SessionServices services, std::optional<QUuid> sid, QObject* parent)
    : QObject(parent),
      sessionId(sid ? *sid : QUuid::createUuid()),
      imageModel(new ImageModel(this)),
      ffiModel(new FfiModel(this)),
      serverModel(new models::ServerModel(this, services.bridge)),
      chatModel(new ChatModel(this, services.bridge)),
      fileModel(new FileModel(this)),
      peerTabModel(new models::PeerTabModel(services.mainWindow ? services.bridge : nullptr)),
      qualityMonitorModel(new QualityMonitorModel(this)),
      recordingModel(new RecordingModel(this)),
      elevationModel(new ElevationModel(this)),
      cmFileModel(new CmFileModel(this)),
      textureModel(new TextureModel(*services.bridge, services.textures, sessionId, this)),
      services_(withDefaults(std::move(services))) {
  // This model is constructed without a parent, so ownership is given to the session here. Its
  // bridge is null unless the session belongs to the main window.
  peerTabModel->setParent(this);
  AccountEnv& env = accountEnv_;
  env.bridge = services_.bridge;
  env.clock = services_.clock.get();
  httpClient = new HttpClient(env.bridge, this);
  env.http = httpClient;
  env.registerEventHandler = services_.registerEventHandler;
  env.tryHandle = services_.tryHandle;
  env.ui = services_.accountUi;
  // The fallback captures the bridge pointer rather than the session, so copies of this function
  // depend only on the bridge staying alive. It must be set before the models below are created
  // from env.
  if (!env.ui.translate) {
    KestruneImpl* b = env.bridge;
    env.ui.translate = [b](const QString& key) { return translatedKey(*b, key); };
  }
  env.mainWindow = services_.mainWindow;
  peerTabModel->setTranslator(env.ui.translate);
  // Each of these three models is created from env and then entered into it, so the group model
  // starts with the user model set and the address book with both. Reordering the lines changes
  // what a constructor finds.
  userModel = new models::UserModel(env, this);
  env.user = userModel;
  groupModel = new models::GroupModel(env, this);
  env.group = groupModel;
  abModel = new models::AbModel(env, this);
  env.ab = abModel;
  // The peer lists keep the address of accountEnv_, a member of this session, instead of receiving
  // a copy. They are created last, when the environment is complete.
  recentPeersModel = new Peers(&env, {}, QStringLiteral("load_recent_peers"), QStringLiteral("recent peer"), this);
  favoritePeersModel = new Peers(&env, {}, QStringLiteral("load_fav_peers"), QStringLiteral("fav peer"), this);
  lanPeersModel = new Peers(&env, {}, QStringLiteral("load_lan_peers"), QStringLiteral("discovered peer"), this);
}

FFI::~FFI() { subscription_.cancel(); }

// The first flag that is set decides connType, in the order file transfer, camera, port forward,
// terminal: with isFileTransfer and isTerminal both true it is fileTransfer, although the add call
// still receives both flags. Only a session with none of these four resets the chat and gives the
// peer to the hooks.
void FFI::start(const QString& peerId, const StartOptions& o) {
  options_ = o;
  closed = false;
  if (o.isFileTransfer)
    connType = ConnType::fileTransfer;
  else if (o.isViewCamera)
    connType = ConnType::viewCamera;
  else if (o.isPortForward)
    connType = ConnType::portForward;
  else if (o.isTerminal)
    connType = ConnType::terminal;
  else {
    chatModel->resetClientMode();
    connType = ConnType::defaultConn;
    hooks().setPeerId(peerId);
  }

  KestruneImpl& b = bridge();
  // There are three cases. Without tabWindowId the session is added as new; with tabWindowId and
  // display it attaches to the session the core already has; with tabWindowId alone no add call is
  // made. A failure returns before any stream is opened.
  try {
    // 1. The add call.
    if (!o.tabWindowId) {
      b.sessionAddSync(sessionId, peerId, o.isFileTransfer, o.isViewCamera, o.isPortForward, o.isRdp, o.isTerminal,
                       o.switchUuid.value_or(QString()), o.forceRelay.value_or(false), o.password.value_or(QString()),
                       o.isSharedPassword.value_or(false), o.connToken);
    } else if (o.display) {
      if (!o.displays) {
        qDebug().noquote() << "Unreachable, failed to add existed session to " + peerId +
                                  ", the displays is null while display is " + QString::number(*o.display);
        return;
      }
      const QString err = b.sessionAddExistedSync(peerId, sessionId, *o.displays, o.isViewCamera);
      if (!err.isEmpty()) {
        qDebug().noquote() << "Unreachable, failed to add existed session to " + peerId + ", " + err;
        return;
      }
      // Set only once the core has accepted the attachment, so presetDisplay() does not report a
      // display whose attach call was refused.
      ffiModel->pi.currentDisplay = *o.display;
      presetDisplay_ = true;
    }
    // 2. Frame targets of the current display.
    if (connType == ConnType::defaultConn || connType == ConnType::viewCamera)
      textureModel->updateCurrentDisplay(o.display.value_or(0), 1);
  } catch (const std::exception& e) {
    qDebug().noquote() << "Failed to start session " + peerId + ": " + errorText(e);
    return;
  }

  // 3. The input model's trackpad speed.
  hooks().updateTrackpadSpeed();
  QPointer<FFI> self(this);

  // 4. The stream (the native call waits for the listener, below).
  Stream<EventToUI> stream = (o.tabWindowId && o.display && o.displays)
                                 ? b.sessionStartWithDisplays(sessionId, peerId, *o.displays)
                                 : b.sessionStart(sessionId, peerId);
  // 5. Texture rendering and the GPU path.
  try {
    // A failed read keeps the earlier value. hasGpuTextureRender_ begins as false, so if it was
    // never read successfully onItem turns GPU texture notices away.
    imageModel->useTextureRender = b.mainGetUseTextureRender();
    hasGpuTextureRender_ = b.mainHasGpuTextureRender();
  } catch (const std::exception& e) {
    qDebug().noquote() << "Failed to read texture render state: " + errorText(e);
  }
  // The handler is bound to peerId here because `id` is assigned only at the end of start().
  // Without a dispatcher, handleEvent would use `id`, which may still be empty when the first
  // events come.
  ffiModel->setDispatcher(ffiModel->startEventListener(sessionId, peerId));
  cachedDataFetched_ = false;
  // 6. Listening makes the native call, after everything above.
  streamEnded_ = false;
  // Shared by the error and the completion callback, so streamDone is emitted and streamEnded()
  // becomes true whether the stream failed or simply finished.
  auto ended = [self] {
    if (!self) return;
    self->streamEnded_ = true;
    emit self->streamDone();
  };
  subscription_ = stream.listen(
      this,
      [self](const EventToUI& item) {
        if (self) self->onItem(item);
      },
      [ended](std::exception_ptr e) {
        qDebug().noquote() << "session stream failed: " + QString::fromStdString(kestrune::errorText(e));
        ended();
      },
      ended);
  id = peerId;
}

void FFI::onItem(const EventToUI& item) {
  // Items after closing are dropped unread; the core's close frees what it announced.
  if (closed) return;
  // Counted after the closed test, so this number covers only notices that go on to onRgba, where
  // each return releases the frame. That keeps it comparable with framesReleased_.
  if (item.rgba()) ++frameNotices_;
  emit streamItem();
  // A session opened for a tab window asks for the cached peer data once, when its first item
  // arrives. The flag is set before the timer so that later items do not ask again, and the zero
  // delay lets the current item be handled first.
  if (options_.tabWindowId && !cachedDataFetched_) {
    cachedDataFetched_ = true;
    QPointer<FFI> self(this);
    QTimer::singleShot(0, this, [self] {
      if (self) self->handOver();
    });
  }
  if (const auto* e = item.event()) {
    // The end marker is the bare text "close", not JSON, so it has to be caught before
    // dispatchEvent, which would log it as a decoding failure.
    if (e->field0 == "close") {
      closed = true;
      qDebug().noquote() << "Exit session event loop";
      return;
    }
    dispatchEvent(e->field0);
  } else if (const auto* r = item.rgba()) {
    onRgba(r->field0);
  } else if (const auto* t = item.texture()) {
    qDebug().noquote() << "EventToUI_Texture display:" + QString::number(t->field0) +
                              ", gpuTexture:" + (t->field1 ? "true" : "false");
    // A refused GPU texture leaves the texture type alone and does not count as a picture, so the
    // wait for the first image goes on.
    if (t->field1 && !hasGpuTextureRender_) {
      qDebug().noquote() << "the gpuTexture is not supported.";
      return;
    }
    textureModel->setTextureType(static_cast<int>(t->field0), t->field1);
    onEvent2UIRgba();
  }
}

// The text is taken by value because this coroutine can outlive the stream item it came from.
// Nobody awaits the task, so failures of parsing and handling are logged here and do not reach
// onItem.
Task<void> FFI::dispatchEvent(QString text) {
  json event;
  try {
    event = parseJson(text.toStdString());
    if (!event.is_object()) throw std::runtime_error("not a JSON object");
  } catch (const std::exception& ex) {
    qDebug().noquote() << "json.decode fail1(): " + errorText(ex) + ", " + logQuote(text);
    co_return;
  }
  // A malformed event fails its own handler only; the session goes on.
  QString name;
  if (auto it = event.find("name"); it != event.end() && it->is_string()) name = QString::fromStdString(*it);
  try {
    // `event` lives in this coroutine's frame, so the reference given to the handler stays valid
    // until the awaited future is done.
    co_await ffiModel->handleEvent(event);
  } catch (const std::exception& ex) {
    qDebug().noquote() << "Failed to handle session event \"" + name + "\": " + errorText(ex);
  }
}

void FFI::login(const QString& osUsername, const QString& osPassword, const QUuid& sid, const QString& password,
                bool remember) {
  bridge().sessionLogin(sid, osUsername, osPassword, password, remember);
}

void FFI::send2FA(const QUuid& sid, const QString& code, bool trustThisDevice) {
  bridge().sessionSend2Fa(sid, code, trustThisDevice);
}

void FFI::registerTerminalModel(int terminalId, TerminalModel* model) {
  qDebug().noquote() << "[FFI] Registering terminal model for terminal " + QString::number(terminalId);
  // The map does not own the models: its entries are QPointers that turn null when a model is
  // destroyed. Registering the same id again replaces the earlier entry.
  terminalModels[terminalId] = model;
}

void FFI::unregisterTerminalModel(int terminalId) {
  qDebug().noquote() << "[FFI] Unregistering terminal model for terminal " + QString::number(terminalId);
  terminalModels.remove(terminalId);
}

void FFI::routeTerminalResponse(const json& e) {
  const int id = TerminalModel::getTerminalIdFromEvt(e);
  auto it = terminalModels.find(id);
  // A response for an id that was never registered, was removed, or whose model has been destroyed
  // is dropped.
  if (it != terminalModels.end() && *it) (*it)->handleTerminalResponse(e);
}

Future<bool> FFI::invokeMethod(const QString&, const QVariant&) { return Future<bool>::ready(false); }

void FFI::release(int64_t display) {
  // Counted before the call, so a release that fails in the core still balances its notice.
  ++framesReleased_;
  try {
    bridge().sessionNextRgba(sessionId, static_cast<uint64_t>(display));
  } catch (const std::exception& e) {
    qDebug().noquote() << "Failed to release frame: " + errorText(e);
  }
}

// Asks for the size, fetches the bytes, shows them and releases the display. The release must come
// last because the bytes are valid only until then. A failed size query leaves 0 and is treated
// like an empty frame.
void FFI::onRgba(int64_t display) {
  uint64_t size = 0;
  try {
    size = bridge().sessionGetRgbaSize(sessionId, static_cast<uint64_t>(display));
  } catch (const std::exception& e) {
    qDebug().noquote() << "onRgba error: " + errorText(e);
  }
  if (size == 0) return release(display);
  // 2^63 and above reads as a negative length: no buffer holds such a frame.
  if (size > uint64_t(std::numeric_limits<int64_t>::max())) {
    qDebug().noquote() << "onRgba error: display " + QString::number(display) + " announced a frame of " +
                              QString::number(size) + " bytes, more than any buffer holds";
    return release(display);
  }
  const uint8_t* bytes = nullptr;
  try {
    bytes = services_.getRgba ? services_.getRgba(sessionId, display, size) : nullptr;
  } catch (const std::exception& e) {
    qDebug().noquote() << "onRgba error: " + errorText(e);
  }
  if (!bytes) return release(display);
  // Runs before the display is checked, so a frame that arrives ahead of the peer's display list
  // still ends the wait for the first image.
  onEvent2UIRgba();
  const auto& pi = ffiModel->pi;
  const int d = static_cast<int>(display);
  if (!pi.isValidDisplay(d)) {
    // Frames may come before the peer's information has its displays: they show nothing, as
    // a frame without a rectangle does; only a display the peer never announced is a fault.
    if (!pi.displays.isEmpty())
      qDebug().noquote() << "onRgba error: display " + QString::number(display) + " is not in the peer's list";
  } else {
    imageModel->onRgba(d, bytes, size, pi.displays[d].width, pi.displays[d].height);
  }
  release(display);
}

// Two waits end here independently. The waiting dialog is closed whenever it is up, even after the
// first picture; the rest runs only while waitingForFirstImage is set, so later frames return
// early.
void FFI::onEvent2UIRgba() {
  FfiModel& m = *ffiModel;
  if (m.waitingForImageDialogShown) {
    m.waitingForImageDialogShown = false;
    m.cancelWaitingForImageTimer();
    if (ui()) ui()->dismissDialog(m.waitingForImageTag());
  }
  if (!m.waitingForFirstImage) return;
  m.waitingForFirstImage = false;
  m.cancelWaitingForImageTimer();
  if (ui()) ui()->dismissAllDialogs();
  // Raised before the signal and the coroutine, so firstImageSettled() remains false while the
  // styles are read and the callbacks run. waitingForFirstImage alone is already false by now and
  // would report the work as finished too early.
  ++firstImagesPending_;
  emit imageShown();
  QPointer<FFI> self(this);
  [](QPointer<FFI> self) -> Task<void> {
    // The canvas model reads the styles; each step may find the session gone.
    auto gone = [&self] { return !self || self->closed; };
    // Lowers the counter on each way out of the coroutine, early returns and exceptions included.
    // It refers to the coroutine's own QPointer, so nothing is written when the session has been
    // destroyed meanwhile.
    struct Done {
      QPointer<FFI>& f;
      ~Done() {
        if (f) --f->firstImagesPending_;
      }
    } done{self};
    try {
      co_await self->hooks().updateViewStyle(true);
      if (gone()) co_return;
      co_await self->hooks().updateScrollStyle();
      if (gone()) co_return;
      co_await self->hooks().initializeEdgeScrollEdgeThickness();
    } catch (const std::exception& e) {
      qDebug().noquote() << "Failed to read the view style: " + errorText(e);
    }
    // A failure in the style reads only skips the remaining reads; the callbacks below still run
    // as long as the session is open.
    if (gone()) co_return;
    // The list is copied because a callback may change the original while the loop runs, for
    // instance through close(), which empties it.
    const auto callbacks = self->imageModel->callbacksOnFirstImage;
    for (const auto& cb : callbacks) cb(self->id);
    emit self->firstImage();
  }(self);
}

bool FFI::firstImageSettled() const {
  return ffiModel->pi.isSet && !ffiModel->waitingForFirstImage && firstImagesPending_ == 0;
}

void FFI::handOver() {
  if (!services_.invokeWindow || !options_.tabWindowId) return;
  // "close" is true only when no display was given: a start with display 2 sends false, one
  // without a display sends true.
  nlohmann::ordered_json args{{"id", id.toStdString()}, {"close", !options_.display.has_value()}};
  QPointer<FFI> self(this);
  [](QPointer<FFI> self, int window, QString args) -> Task<void> {
    QString text;
    try {
      // If the call fails, `text` stays empty and takes the same exit as an empty answer. The
      // session is tested before either result is used.
      const QVariant answer = co_await self->services_.invokeWindow(window, "get_cached_session_data", args);
      text = answer.toString();
    } catch (const std::exception& e) {
      qDebug().noquote() << "get_cached_session_data failed: " + errorText(e);
    }
    if (!self || self->closed) co_return;
    if (text.isEmpty()) {
      qDebug().noquote() << "Unreachable, the cached data is empty.";
      co_return;
    }
    auto data = CachedPeerData::fromString(text);
    if (!data) {
      qDebug().noquote() << "Unreachable, the cached data cannot be decoded.";
      co_return;
    }
    self->ffiModel->setPermissions(data->permissions);
    co_await self->ffiModel->handleCachedPeerData(*data, self->id);
    if (!self || self->closed) co_return;
    co_await self->refreshVideo();
    if (!self || self->closed) co_return;
    // Read after the awaits, so that a display chosen while the cached data was being handled is
    // the one requested.
    const int cur = self->ffiModel->pi.currentDisplay;
    // -1 (all displays) goes as the all-bits-set pointer-width value.
    co_await self->bridge().sessionRequestNewDisplayInitMsgs(self->sessionId, static_cast<uint64_t>(int64_t(cur)));
  }(self, *options_.tabWindowId, QString::fromStdString(args.dump()));
}

// The list is fixed before the first request. With currentDisplay -1 and three displays it is 0,
// 1, 2; with -1 and no displays nothing is asked; with currentDisplay 1 it is just 1. The requests
// go one after another and stop once the session closes.
Future<void> FFI::refreshVideo() {
  const auto& pi = ffiModel->pi;
  QList<int> displays;
  if (pi.currentDisplay == -1)
    for (int i = 0; i < pi.displays.size(); ++i) displays.append(i);
  else
    displays.append(pi.currentDisplay);
  QPointer<FFI> self(this);
  return [](QPointer<FFI> self, QList<int> displays) -> Task<void> {
    for (int d : displays) {
      if (!self || self->closed) co_return;
      co_await self->bridge().sessionRefresh(self->sessionId, static_cast<uint64_t>(d));
    }
  }(self, displays);
}

void FFI::takeScreenshot() {
  const int cur = ffiModel->pi.currentDisplay;
  if (cur == -1) {
    if (ui())
      ui()->msgBox({sessionId, "custom-nook-nocancel-hasclose-info", "Take screenshot",
                    "screenshot-merged-screen-not-supported-tip", "", std::nullopt, {}, std::nullopt});
    return;
  }
  bridge().sessionTakeScreenshot(sessionId, static_cast<uint64_t>(cur));
  // "Taking screenshot ..." until the picture arrives, at most 30 s.
  QPointer<FfiModel> model(ffiModel);
  // The handle in the model marks a screenshot as pending. On expiry it is dropped and changed()
  // is emitted again so that views stop showing the wait; FfiModel::clear() cancels it earlier.
  ffiModel->screenshotTimer = clock().singleShot(30000, [model] {
    if (!model) return;
    model->screenshotTimer.reset();
    emit model->changed();
  });
  emit ffiModel->changed();
}

Future<void> FFI::close(bool closeSession) { return close(closeSession, true); }

Future<void> FFI::close(bool closeSession, bool awaitStore) {
  // Set first, because the other coroutines test this flag when they resume and then leave the
  // models alone.
  closed = true;
  // A session that lives on in another window stops being ours at once; one that closes
  // keeps its stream until the core has ended it.
  if (!closeSession) subscription_.cancel();
  chatModel->close();
  // Entries may be null or already disposed, and both are skipped. The map is emptied afterwards,
  // so later responses find no terminal.
  for (auto& t : terminalModels)
    if (t && !t->isDisposed) t->dispose();
  terminalModels.clear();
  QPointer<FFI> self(this);
  return [](QPointer<FFI> self, bool closeSession, bool awaitStore) -> Task<void> {
    // Copied out because the session object may be destroyed during the awaits below, while the
    // core must still be told to close and the log still needs the peer.
    KestruneImpl* b = self->services_.bridge;
    const QUuid sid = self->sessionId;
    const QString peer = self->id;
    // The view is kept for the next session with this peer, only once it was shown. The
    // record is taken now; the models are cleared while it is on its way, so that the
    // pointer lock and the pictures go at once, and the session ends only after it.
    std::optional<Future<void>> stored;
    if (self->imageModel->hasImage()) {
      try {
        // The current display has to be read here, before ffiModel->clear() replaces the peer
        // information. A throw leaves `stored` empty, and the rest of the closing goes on.
        stored = self->hooks().storeCanvas(self->ffiModel->pi.currentDisplay);
      } catch (const std::exception& e) {
        qDebug().noquote() << "Failed to store the canvas: " + errorText(e);
      }
    }
    self->imageModel->callbacksOnFirstImage.clear();
    self->imageModel->clear();
    self->hooks().clearCursor();
    self->ffiModel->clear();
    self->hooks().clearCanvas();
    self->hooks().resetModifiers();
    self->hooks().disposeRelativeMouseMode();
    if (stored && awaitStore) {
      // The call above can fail at once, and its future can fail later; both are only logged, so a
      // lost canvas record does not keep the session from being closed.
      try {
        co_await *stored;
      } catch (const std::exception& e) {
        qDebug().noquote() << "Failed to store the canvas: " + errorText(e);
      }
    }
    if (closeSession) co_await b->sessionClose(sid);
    qDebug().noquote() << "model " + peer + " closed";
    if (self && closeSession) {
      // The core ended the stream before answering; give it a turn to arrive.
      QPointer<FFI> late = self;
      QTimer::singleShot(0, self, [late] {
        if (late) late->subscription_.cancel();
      });
    }
    // Cleared last and only if the object still exists. From here on code that reads `id` finds an
    // empty string until the next start().
    if (self) self->id.clear();
  }(self, closeSession, awaitStore);
}

}  // namespace kestrune
