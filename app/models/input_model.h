// What the local user does over the remote image, as messages for the core: pointer
// buttons and moves mapped into the peer's screen, the wheel, keys with the held
// modifiers, trackpad pans and pinches, and touch pointer events.
#pragma once
#include <QDateTime>
#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QTimer>
#include <QUuid>
#include <array>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "runtime/future.h"
#include "runtime/observable.h"

class QKeyEvent;

namespace kestrune {

class KestruneImpl;

enum class MouseButtons { left, right, wheel, back };
QString mouseButtonsName(MouseButtons b);
// The button text of a pointer bitmask: one button or empty text.
QString buttonText(int bitmask);

enum class InputScrollStyle { scrollbar, scrollauto, scrolledge };

// A snapshot of a window's canvas: where the image is and at which scale.
struct CanvasCoords {
  double x = 0, y = 0, scale = 1;
  double scrollX = 0, scrollY = 0;
  InputScrollStyle scrollStyle = InputScrollStyle::scrollauto;
  QSizeF size;
  nlohmann::ordered_json toJson() const;
  // Throws std::invalid_argument for a missing or non-real number.
  static CanvasCoords fromJson(const nlohmann::json& j);
};

struct CursorCoords {
  QPointF offset;
  nlohmann::ordered_json toJson() const;
  static CursorCoords fromJson(const nlohmann::json& j);
};

struct RemoteWindowCoords {
  QRectF windowRect;
  CanvasCoords canvas;
  CursorCoords cursor;
  QRectF remoteRect;
  QPointF relativeOffset;  // not exchanged
  nlohmann::ordered_json toJson() const;
  static RemoteWindowCoords fromJson(const nlohmann::json& j);
};

// Asks the other remote windows for their geometry (through the main window) and this
// window's frame on the screen; none when the frame cannot be had.
using FetchRemoteWindows =
    std::function<Future<std::optional<std::pair<QRectF, std::vector<RemoteWindowCoords>>>>()>;
// On the next turn of the loop, asks `fetch` and, when it answers while `owner` lives,
// appends the windows (with their offsets from this window's frame) to `into` and sets
// `frame`; both belong to `owner`.
void fetchRemoteCoordsLater(QObject* owner, FetchRemoteWindows fetch, std::vector<RemoteWindowCoords>* into,
                            std::optional<QRectF>* frame);

// A key event as the key route needs it, made from a QKeyEvent or by hand.
struct InputKeyEvent {
  enum class Kind { down, up, repeat };
  Kind kind = Kind::down;
  int qtKey = 0;
  quint32 nativeScanCode = 0;  // X11 key code; tells left from right modifiers
  bool keypad = false;
  QString text;
  qint64 timestamp = 0;
  static InputKeyEvent fromQt(const QKeyEvent& e);
};

// USB HID usage (page 7 in the upper half) of a key; 0 when the table has none.
int usbHidUsage(const InputKeyEvent& e);

// A pointer event over the image, in the window's logical pixels.
struct InputPointerEvent {
  enum class Kind { mouse, touch, stylus, invertedStylus, trackpad };
  QPointF position;       // in the window
  QPointF localPosition;  // in the image view
  QPointF globalPosition;
  int buttons = 0;
  Kind kind = Kind::mouse;
};

// The pieces of the relative-mouse model that the input model forwards to.
class RelativeMouseHooks {
 public:
  virtual ~RelativeMouseHooks() = default;
  virtual bool setRelativeMouseMode(bool on) = 0;
  virtual bool handleKeyEvent(const InputKeyEvent& e, bool alt, bool command, bool ctrl) = 0;
  virtual bool handleRelativeMouseMove(QPointF local) = 0;
  virtual void sendRelativeMouseButton(const nlohmann::json& map) = 0;
  virtual void updatePointerRegionTopLeftGlobal(const InputPointerEvent& e) = 0;
  virtual void updateImageViewSize(QSizeF size) = 0;
  virtual void updatePointerLockCenter() = 0;
  virtual void onEnterOrLeaveImage(bool enter) = 0;
  virtual void onWindowBlur() = 0;
  virtual void onWindowFocus() = 0;
  virtual bool isSupported() const = 0;
  virtual void dispose() = 0;
};

// What the input model reads of its session; members left empty read as the default.
struct InputEnv {
  KestruneImpl* bridge = nullptr;
  QUuid sessionId;
  std::function<QString()> peerId;
  std::function<bool()> keyboardPerm;  // default true
  std::function<bool()> isViewOnly;
  std::function<bool()> showMyCursor;
  std::function<bool()> isViewCamera;
  std::function<bool()> isInputSourceUi;  // default true
  std::function<QString()> peerPlatform;
  std::function<QString()> peerVersion;
  // The canvas of this window and the rectangle of the shown displays (peer pixels).
  std::function<CanvasCoords()> canvas;
  std::function<std::optional<QRectF>()> displayRect;
  std::function<double()> leftToEdge;
  std::function<double()> topToEdge;
  // Canvas reactions to a pointer move (edge scroll or follow), window coordinates.
  std::function<void(double x, double y, bool edgeScroll)> canvasMove;
  // Peer's own last cursor move and whether the local user took control back since
  // (kept here when the two flag members are empty).
  std::function<std::optional<QDateTime>()> lastPeerMouse;
  std::function<bool()> gotMouseControl;
  std::function<void(bool)> setGotMouseControl;
  std::function<QDateTime()> now;
  // Other remote windows and this window's frame (asked at the first move of a press).
  FetchRemoteWindows fetchRemoteWindows;
  // Lock keys of the local keyboard (caps 2, num 4, scroll 8); tracked from key presses when empty.
  std::function<int()> lockModes;
  // Where mouse and pointer texts go instead of the bridge (benchmarks).
  std::function<void(const QString&)> mouseSink;
  std::function<void(const QString&)> pointerSink;
  // Version comparison; the core's (through `bridge`) when empty.
  std::function<int(const QString&, const QString&)> versionCmp;
};

// Nine slots of key-ups that release the held modifiers.
class ToReleaseKeys {
 public:
  enum Slot { lShift, rShift, lControl, rControl, lAlt, rAlt, lMeta, rMeta, super, count };
  void set(Slot s, const InputKeyEvent& up) { slots_[s] = up; }
  void clear(Slot s) { slots_[s].reset(); }
  bool empty() const;
  const std::optional<InputKeyEvent>& at(Slot s) const { return slots_[s]; }
  void release(const std::function<void(const InputKeyEvent&)>& handler);

 private:
  std::array<std::optional<InputKeyEvent>, count> slots_;
};

class InputModel : public QObject {
  Q_OBJECT
 public:
  explicit InputModel(InputEnv env, QObject* parent = nullptr);
  ~InputModel() override;

  QString keyboardMode;
  bool shift = false, ctrl = false, alt = false, command = false;
  ToReleaseKeys toReleaseKeys;
  bool mouseMoveSeen = false;
  bool pointerOverImage = false;
  Obs<bool> mouseInputActive{false};
  Obs<bool> relativeMouseMode{false};
  int lastButtons = 0;
  QPointF lastMousePos;
  bool remoteCoordsPending = false;
  std::optional<QRectF> currentWindowFrame;
  std::vector<RemoteWindowCoords> remoteWindowCoords;
  // Trackpad and touch.
  QPointF lastTrackpadDelta;
  bool stopFling = true;
  bool flinging = false;
  int trackpadSpeed = 100;
  double trackpadSpeedFactor = 1.0;
  QPointF trackpadRemainder;
  double relativeRemainderX = 0, relativeRemainderY = 0;
  double lastScale = 1.0;
  bool peerTookBack = false;
  std::function<void()> cancelPointerLockCenterUpdate;

  void setRelativeMouse(RelativeMouseHooks* r) { relativeMouse_ = r; }
  RelativeMouseHooks* relativeMouse() const { return relativeMouse_; }
  const QUuid& sessionId() const { return env_.sessionId; }
  const InputEnv& env() const { return env_; }

  nlohmann::ordered_json& modify(nlohmann::ordered_json& m) const;

  // Keyboard.
  bool handleKeyEvent(const InputKeyEvent& e);
  void newKeyboardMode(const QString& character, int usbHid, bool down);
  void inputKey(const QString& name, bool down = false, bool press = true);
  int buildLockModes() const;
  Future<void> updateKeyboardMode();
  void resetModifiers() { shift = ctrl = alt = command = false; }
  void enterOrLeave(bool enter);
  void exitRelativeMouseModeWithKeyRelease();

  // Mouse.
  void onPointDownImage(const InputPointerEvent& e);
  void onPointUpImage(const InputPointerEvent& e);
  void onPointMoveImage(const InputPointerEvent& e);
  void onPointHoverImage(const InputPointerEvent& e);
  void onPointerSignalImage(QPointF scrollDelta);
  // The pointer message map {"buttons", "type"}; gives the text sent, none when dropped.
  std::optional<QString> handleMouse(const nlohmann::ordered_json& m, QPointF pos, bool edgeScroll = false,
                                     bool moveCanvas = true, bool onExit = false);
  // The message's "type": known by a word, named only where a text is written.
  enum class MouseAction { down, up, move, other };
  static MouseAction mouseActionOf(std::string_view type);
  static const char* mouseActionName(MouseAction action);
  struct PointerMsg {
    int buttons = 0;
    bool buttonsIsInt = true;
    MouseAction action = MouseAction::other;
  };
  std::optional<QString> handleMouse(PointerMsg m, QPointF pos, bool edgeScroll = false, bool moveCanvas = true,
                                     bool onExit = false);
  void refreshMousePos();
  void tryMoveEdgeOnExit(QPointF pos);
  Future<void> moveMouse(double x, double y);
  Future<void> sendMouse(const QString& type, MouseButtons button);
  Future<void> tap(MouseButtons button);
  Future<void> tapDown(MouseButtons b) { return sendMouse("down", b); }
  Future<void> tapUp(MouseButtons b) { return sendMouse("up", b); }
  void scroll(int y);
  // A touch or pointer text for the core (sessionSendPointer).
  void sendPointerText(const QString& text);
  std::optional<QPointF> handlePointerDevicePos(const QString& kind, bool isMove, const QString& type, double x,
                                                double y, int buttons = 1, bool edgeScroll = false,
                                                bool moveCanvas = true, bool onExit = false);
  static std::optional<QPointF> getPointInRemoteRect(bool pointerMode, const QString& platform, const QString& kind,
                                                     const QString& type, const QRectF& rect, int buttons, double x,
                                                     double y);
  static QPointF setNearestEdge(const QRectF& rect, double x, double y);
  static const RemoteWindowCoords* findRemoteCoords(const std::vector<RemoteWindowCoords>& list, double x, double y);
  bool checkPeerControlProtected(double x, double y);
  PointerMsg getMouseEvent(const InputPointerEvent& e, MouseAction action);
  // A button press or release: through relative mode when it is on, else as a mouse message.
  void sendButton(const InputPointerEvent& e, MouseAction action);

  // Trackpad, touch and mobile keys.
  void handlePointerEvent(const QString& type, QPointF pos);
  void onPointerPanZoomStart(QPointF pos);
  void onPointerPanZoomUpdate(QPointF panDelta, double scale);
  void onPointerPanZoomEnd(QPointF pos);
  Future<void> updateTrackpadSpeed();
  void setTrackpadSpeed(std::optional<int> v);
  void sendMobileRelativeMouseMove(double dx, double dy);
  void onMobileHome() { tap(MouseButtons::wheel); }
  void onMobileApps();
  void onMobileBack();
  void onMobilePower() { tapHidKey(102); }
  void onMobileVolumeDown() { tapHidKey(129); }
  void onMobileVolumeUp() { tapHidKey(128); }
  void tapHidKey(int usage);
  static const QString& hidTapMarker();

  // Relative mouse forwarders.
  void setRelativeMouseMode(bool on);
  void updatePointerLockCenter();
  void updateImageViewSize(QSizeF size);
  void onWindowBlur();
  void onWindowFocus();
  void disposeRelativeMouseMode();

  bool keyboardPerm() const { return !env_.keyboardPerm || env_.keyboardPerm(); }
  bool isViewOnly() const { return env_.isViewOnly && env_.isViewOnly(); }
  bool showMyCursor() const { return env_.showMyCursor && env_.showMyCursor(); }
  bool isViewCamera() const { return env_.isViewCamera && env_.isViewCamera(); }
  bool isInputSourceUi() const { return !env_.isInputSourceUi || env_.isInputSourceUi(); }
  QString peerPlatform() const { return env_.peerPlatform ? env_.peerPlatform() : QString(); }
  QString peerVersion() const { return env_.peerVersion ? env_.peerVersion() : QString(); }
  bool useEdgeScroll() const;
  // Below 0 when a is older than b, as the core compares versions (0 without a core).
  int versionCmp(const QString& a, const QString& b) const;

 private:
  void handleKeyDownModifiers(const InputKeyEvent& e);
  void handleKeyUpModifiers(const InputKeyEvent& e);
  void sendKeyEventToPeer(const InputKeyEvent& e);
  std::optional<QString> processEventToPeer(PointerMsg m, QPointF pos, bool moveCanvas, bool onExit,
                                            bool edgeScroll);
  void moveAfterMouseCheck(const InputPointerEvent& e);
  Future<void> sendMouseText(const QString& text);
  void scheduleFling(double x, double y);
  void waitLastFlingDone();
  QDateTime now() const { return env_.now ? env_.now() : QDateTime::currentDateTimeUtc(); }

  InputEnv env_;
  // What a message that needs no answer gives back: one finished result, not one per move.
  Future<void> sent_ = Future<void>::ready();
  RelativeMouseHooks* relativeMouse_ = nullptr;
  QTimer* flingTimer_ = nullptr;
  int trackedLocks_ = 0;
  QMetaObject::Connection relativeWorker_;
};

// The wheel and trackpad messages are written as text with a blank after each colon and comma.
QString wheelText(int x, int y);
QString trackpadText(int x, int y);

}  // namespace kestrune
