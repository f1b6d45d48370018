/*
 * Turns local keyboard, mouse, wheel, trackpad and touch events into the JSON texts and key events
 * that a session's bridge passes on. Mouse events go through getMouseEvent, which turns a mask of
 * held buttons into one press or release, and then through handleMouse and processEventToPeer,
 * which map the position into the remote display and write the message; a step without a result
 * drops the event. Keys go through sendKeyEventToPeer, which also maintains the modifier flags
 * that mouse messages carry. Callbacks in env_ supply the canvas, the display rectangle and
 * optional sinks. lastButtons, lastMousePos and the fling state carry over between events, so the
 * order of events matters.
 */
#include "models/input_model.h"

#include <QDebug>
#include <QKeyEvent>
#include <QThread>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>
#include <stdexcept>

#include "bridge/kestrune_impl.h"
#include "models/ffi.h"

namespace kestrune {

using OJson = nlohmann::ordered_json;

QString mouseButtonsName(MouseButtons b) {
  switch (b) {
    case MouseButtons::left: return "left";
    case MouseButtons::right: return "right";
    case MouseButtons::wheel: return "wheel";
    case MouseButtons::back: return "back";
  }
  // Reached only by a value outside the four cases; sendMouse then writes an empty button name.
  return {};
}

namespace {
// Expects a single bit, not a mask of several: 2 gives "right", but 3 (left and right together)
// gives an empty view. The views point at string literals, so they stay valid after the return.
std::string_view buttonName(int bitmask) {
  switch (bitmask) {
    case 1: return "left";
    case 2: return "right";
    case 4: return "wheel";
    case 8: return "back";
    case 16: return "forward";
    default: return {};
  }
}
}  // namespace

QString buttonText(int bitmask) {
  const std::string_view name = buttonName(bitmask);
  if (name.empty()) return {};
  return QString::fromLatin1(name.data(), qsizetype(name.size()));
}

// The numbers travel as JSON strings: wheelText(0, -1) ends in "x": "0", "y": "-1".
QString wheelText(int x, int y) {
  return QStringLiteral("{\"type\": \"wheel\", \"x\": \"%1\", \"y\": \"%2\"}").arg(x).arg(y);
}
QString trackpadText(int x, int y) {
  return QStringLiteral("{\"type\": \"trackpad\", \"x\": \"%1\", \"y\": \"%2\"}").arg(x).arg(y);
}

// ---- exchanged geometry ----

namespace {

// Reads a number that must be stored as a JSON real: 1.0 passes, while the integer 1 throws. An
// empty dflt makes the key required; a given dflt covers only a missing key, not one of the wrong
// type.
double real(const nlohmann::json& j, const char* key, std::optional<double> dflt) {
  if (!j.contains(key)) {
    if (dflt) return *dflt;
    throw std::invalid_argument(std::string("missing ") + key);
  }
  // The const operator[] needs an existing key, so the contains test above has to come first.
  const auto& v = j[key];
  if (!v.is_number_float()) throw std::invalid_argument(std::string("not a real: ") + key);
  return v.get<double>();
}

OJson rectJson(const QRectF& r) { return OJson{{"l", r.left()}, {"t", r.top()}, {"w", r.width()}, {"h", r.height()}}; }
// All four sides are required and must be reals; the rectJson form meets this because its values
// are doubles.
QRectF rectFrom(const nlohmann::json& j) {
  return QRectF(QPointF(real(j, "l", {}), real(j, "t", {})), QSizeF(real(j, "w", {}), real(j, "h", {})));
}

QString scrollName(InputScrollStyle s) {
  switch (s) {
    case InputScrollStyle::scrollbar: return "scrollbar";
    case InputScrollStyle::scrolledge: return "scrolledge";
    default: return "scrollauto";
  }
}

// Truncation toward zero of a real to an int, bounded so that huge values stay defined.
int trunc(double v) {
  // Infinity becomes 0 here rather than one of the bounds below. NaN has to be caught as well: it
  // fails both comparisons, and casting it to int would be undefined.
  if (!std::isfinite(v)) return 0;
  if (v > 2e9) return 2000000000;
  if (v < -2e9) return -2000000000;
  return static_cast<int>(v);
}


}  // namespace

OJson CanvasCoords::toJson() const {
  return OJson{{"x", x},
               {"y", y},
               {"scale", scale},
               {"scrollX", scrollX},
               {"scrollY", scrollY},
               {"scrollStyle", scrollName(scrollStyle).toStdString()},
               {"size", OJson{{"w", size.width()}, {"h", size.height()}}}};
}

// Missing numbers fall back to an unscrolled canvas at scale 1, so a partial object is accepted.
// The size may be absent too, but once present it needs both w and h.
CanvasCoords CanvasCoords::fromJson(const nlohmann::json& j) {
  CanvasCoords c;
  c.x = real(j, "x", 0.0);
  c.y = real(j, "y", 0.0);
  c.scale = real(j, "scale", 1.0);
  c.scrollX = real(j, "scrollX", 0.0);
  c.scrollY = real(j, "scrollY", 0.0);
  const std::string s = j.value("scrollStyle", std::string());
  // An unknown or missing style falls back to scrollauto, which is also what scrollName writes for
  // a value it does not list.
  c.scrollStyle = s == "scrollbar"    ? InputScrollStyle::scrollbar
                  : s == "scrolledge" ? InputScrollStyle::scrolledge
                                      : InputScrollStyle::scrollauto;
  if (j.contains("size")) c.size = QSizeF(real(j["size"], "w", {}), real(j["size"], "h", {}));
  return c;
}

OJson CursorCoords::toJson() const { return OJson{{"offset_x", offset.x()}, {"offset_y", offset.y()}}; }
CursorCoords CursorCoords::fromJson(const nlohmann::json& j) {
  return CursorCoords{QPointF(real(j, "offset_x", 0.0), real(j, "offset_y", 0.0))};
}

OJson RemoteWindowCoords::toJson() const {
  return OJson{{"windowRect", rectJson(windowRect)},
               {"canvas", canvas.toJson()},
               {"cursor", cursor.toJson()},
               {"remoteRect", rectJson(remoteRect)}};
}
// at() throws when one of the four parts is missing. relativeOffset is not read from the JSON:
// fetchRemoteCoordsLater works it out once the own window's place is known.
RemoteWindowCoords RemoteWindowCoords::fromJson(const nlohmann::json& j) {
  RemoteWindowCoords r;
  r.windowRect = rectFrom(j.at("windowRect"));
  r.canvas = CanvasCoords::fromJson(j.at("canvas"));
  r.cursor = CursorCoords::fromJson(j.at("cursor"));
  r.remoteRect = rectFrom(j.at("remoteRect"));
  return r;
}

// ---- keys ----

InputKeyEvent InputKeyEvent::fromQt(const QKeyEvent& e) {
  InputKeyEvent k;
  // The release test comes first, so a release that Qt marks as auto-repeat still counts as up;
  // only presses become repeat.
  k.kind = e.type() == QEvent::KeyRelease ? Kind::up : (e.isAutoRepeat() ? Kind::repeat : Kind::down);
  k.qtKey = e.key();
  k.nativeScanCode = e.nativeScanCode();
  k.keypad = e.modifiers().testFlag(Qt::KeypadModifier);
  k.text = e.text();
  k.timestamp = static_cast<qint64>(e.timestamp());
  return k;
}

namespace {

// X11 key codes of the right-hand modifiers.
constexpr quint32 kScanShiftR = 62, kScanControlR = 105, kScanAltR = 108, kScanMetaR = 134;

// Most keypad keys have two cases because Qt reports a digit or a navigation key depending on
// NumLock: Key_1 and Key_End both give 0x59. Zero means no keypad usage, and usbHidUsage then
// tries the plain table.
int keypadUsage(int key) {
  switch (key) {
    case Qt::Key_Slash: return 0x54;
    case Qt::Key_Asterisk: return 0x55;
    case Qt::Key_Minus: return 0x56;
    case Qt::Key_Plus: return 0x57;
    case Qt::Key_Enter: return 0x58;
    case Qt::Key_Period: case Qt::Key_Delete: return 0x63;
    case Qt::Key_0: case Qt::Key_Insert: return 0x62;
    case Qt::Key_1: case Qt::Key_End: return 0x59;
    case Qt::Key_2: case Qt::Key_Down: return 0x5A;
    case Qt::Key_3: case Qt::Key_PageDown: return 0x5B;
    case Qt::Key_4: case Qt::Key_Left: return 0x5C;
    case Qt::Key_5: case Qt::Key_Clear: return 0x5D;
    case Qt::Key_6: case Qt::Key_Right: return 0x5E;
    case Qt::Key_7: case Qt::Key_Home: return 0x5F;
    case Qt::Key_8: case Qt::Key_Up: return 0x60;
    case Qt::Key_9: case Qt::Key_PageUp: return 0x61;
    case Qt::Key_Equal: return 0x67;
    default: return 0;
  }
}

// Maps a Qt key to its usage on the USB HID keyboard page, or 0 when unknown. The ranges rely on
// Qt numbering these keys consecutively: Key_C gives 0x04 + 2 = 0x06. Shifted characters map to
// the key that carries them on a US layout, so Key_Exclam and Key_1 both give 0x1E.
int plainUsage(int key, bool right) {
  if (key >= Qt::Key_A && key <= Qt::Key_Z) return 0x04 + (key - Qt::Key_A);
  if (key >= Qt::Key_1 && key <= Qt::Key_9) return 0x1E + (key - Qt::Key_1);
  if (key >= Qt::Key_F1 && key <= Qt::Key_F12) return 0x3A + (key - Qt::Key_F1);
  if (key >= Qt::Key_F13 && key <= Qt::Key_F24) return 0x68 + (key - Qt::Key_F13);
  switch (key) {
    // HID places 0 after 9, which the range above puts at 0x1E + 8 = 0x26, so 0 cannot join that
    // range.
    case Qt::Key_0: case Qt::Key_ParenRight: return 0x27;
    case Qt::Key_Exclam: return 0x1E;
    case Qt::Key_At: return 0x1F;
    case Qt::Key_NumberSign: return 0x20;
    case Qt::Key_Dollar: return 0x21;
    case Qt::Key_Percent: return 0x22;
    case Qt::Key_AsciiCircum: return 0x23;
    case Qt::Key_Ampersand: return 0x24;
    case Qt::Key_Asterisk: return 0x25;
    case Qt::Key_ParenLeft: return 0x26;
    case Qt::Key_Return: case Qt::Key_Enter: return 0x28;
    case Qt::Key_Escape: return 0x29;
    case Qt::Key_Backspace: return 0x2A;
    case Qt::Key_Tab: case Qt::Key_Backtab: return 0x2B;
    case Qt::Key_Space: return 0x2C;
    case Qt::Key_Minus: case Qt::Key_Underscore: return 0x2D;
    case Qt::Key_Equal: case Qt::Key_Plus: return 0x2E;
    case Qt::Key_BracketLeft: case Qt::Key_BraceLeft: return 0x2F;
    case Qt::Key_BracketRight: case Qt::Key_BraceRight: return 0x30;
    case Qt::Key_Backslash: case Qt::Key_Bar: return 0x31;
    case Qt::Key_Semicolon: case Qt::Key_Colon: return 0x33;
    case Qt::Key_Apostrophe: case Qt::Key_QuoteDbl: return 0x34;
    case Qt::Key_QuoteLeft: case Qt::Key_AsciiTilde: return 0x35;
    case Qt::Key_Comma: case Qt::Key_Less: return 0x36;
    case Qt::Key_Period: case Qt::Key_Greater: return 0x37;
    case Qt::Key_Slash: case Qt::Key_Question: return 0x38;
    case Qt::Key_CapsLock: return 0x39;
    case Qt::Key_Print: return 0x46;
    case Qt::Key_ScrollLock: return 0x47;
    case Qt::Key_Pause: return 0x48;
    case Qt::Key_Insert: return 0x49;
    case Qt::Key_Home: return 0x4A;
    case Qt::Key_PageUp: return 0x4B;
    case Qt::Key_Delete: return 0x4C;
    case Qt::Key_End: return 0x4D;
    case Qt::Key_PageDown: return 0x4E;
    case Qt::Key_Right: return 0x4F;
    case Qt::Key_Left: return 0x50;
    case Qt::Key_Down: return 0x51;
    case Qt::Key_Up: return 0x52;
    case Qt::Key_NumLock: return 0x53;
    case Qt::Key_Menu: return 0x65;
    case Qt::Key_PowerOff: return 0x66;
    case Qt::Key_VolumeUp: return 0x80;
    case Qt::Key_VolumeDown: return 0x81;
    case Qt::Key_VolumeMute: return 0x7F;
    case Qt::Key_Control: return right ? 0xE4 : 0xE0;
    case Qt::Key_Shift: return right ? 0xE5 : 0xE1;
    case Qt::Key_Alt: return right ? 0xE6 : 0xE2;
    case Qt::Key_AltGr: return 0xE6;
    case Qt::Key_Meta: return right ? 0xE7 : 0xE3;
    case Qt::Key_Super_L: return 0xE3;
    case Qt::Key_Super_R: return 0xE7;
    default: return 0;
  }
}

// Qt uses one key code for both sides of Shift, Control, Alt and Meta, so the native scan code
// decides. Any other scan code counts as the left side; AltGr is right by definition.
bool isRightSide(const InputKeyEvent& e) {
  switch (e.qtKey) {
    case Qt::Key_Shift: return e.nativeScanCode == kScanShiftR;
    case Qt::Key_Control: return e.nativeScanCode == kScanControlR;
    case Qt::Key_Alt: return e.nativeScanCode == kScanAltR;
    case Qt::Key_Meta: return e.nativeScanCode == kScanMetaR;
    case Qt::Key_AltGr: return true;
    default: return false;
  }
}

}  // namespace

// Tries the keypad table first and falls back to the plain one for keypad keys it lacks. The usage
// page goes into the upper 16 bits, so the A key gives 0x70004. An unknown key stays 0, without
// the page bits.
int usbHidUsage(const InputKeyEvent& e) {
  int u = e.keypad ? keypadUsage(e.qtKey) : 0;
  if (!u) u = plainUsage(e.qtKey, isRightSide(e));
  return u ? (0x70000 | u) : 0;
}

bool ToReleaseKeys::empty() const {
  for (const auto& s : slots_)
    if (s) return false;
  return true;
}

// Hands each stored release to the handler in slot order but empties no slot itself. A handler
// that leaves a slot filled will be given the same release again on the next call.
void ToReleaseKeys::release(const std::function<void(const InputKeyEvent&)>& handler) {
  for (int i = 0; i < count; ++i) {
    if (!slots_[i]) continue;
    const InputKeyEvent up = *slots_[i];  // the handler may empty the slot
    handler(up);
  }
}

// ---- model ----

InputModel::InputModel(InputEnv env, QObject* parent) : QObject(parent), env_(std::move(env)) {}

InputModel::~InputModel() = default;

bool InputModel::useEdgeScroll() const {
  return env_.canvas && env_.canvas().scrollStyle == InputScrollStyle::scrolledge;
}

// Adds only the modifiers that are held, as the string "true"; a missing key means not held. It
// changes m in place and returns it, so callers can chain dump().
OJson& InputModel::modify(OJson& m) const {
  if (ctrl) m["ctrl"] = "true";
  if (shift) m["shift"] = "true";
  if (alt) m["alt"] = "true";
  if (command) m["command"] = "true";
  return m;
}

// A sink, when set, takes the text instead of the bridge. In that case, and when there is no
// bridge, the caller gets the stored sent_ future rather than one from the bridge.
Future<void> InputModel::sendMouseText(const QString& text) {
  if (env_.mouseSink) {
    env_.mouseSink(text);
    return sent_;
  }
  if (!env_.bridge) return sent_;
  return env_.bridge->sessionSendMouse(env_.sessionId, text);
}

// The same precedence as sendMouseText: the sink replaces the bridge, and the text is dropped when
// neither is set.
void InputModel::sendPointerText(const QString& text) {
  if (env_.pointerSink) return env_.pointerSink(text);
  if (env_.bridge) env_.bridge->sessionSendPointer(env_.sessionId, text);
}

// Keyboard.

namespace {

// Pairs the model flag with the release slot, so that key down and key up work from one table and
// cannot disagree about which slot belongs to a key.
struct ModifierSlot {
  bool InputModel::*flag;
  ToReleaseKeys::Slot slot;
};

// Left and right keys share one flag but have separate slots. AltGr counts as right Alt, and both
// Super keys share the super slot and the command flag.
std::optional<ModifierSlot> modifierOf(const InputKeyEvent& e) {
  const bool r = isRightSide(e);
  switch (e.qtKey) {
    case Qt::Key_Shift: return ModifierSlot{&InputModel::shift, r ? ToReleaseKeys::rShift : ToReleaseKeys::lShift};
    case Qt::Key_Control:
      return ModifierSlot{&InputModel::ctrl, r ? ToReleaseKeys::rControl : ToReleaseKeys::lControl};
    case Qt::Key_Alt: return ModifierSlot{&InputModel::alt, r ? ToReleaseKeys::rAlt : ToReleaseKeys::lAlt};
    case Qt::Key_AltGr: return ModifierSlot{&InputModel::alt, ToReleaseKeys::rAlt};
    case Qt::Key_Meta: return ModifierSlot{&InputModel::command, r ? ToReleaseKeys::rMeta : ToReleaseKeys::lMeta};
    case Qt::Key_Super_L:
    case Qt::Key_Super_R: return ModifierSlot{&InputModel::command, ToReleaseKeys::super};
    default: return std::nullopt;
  }
}

}  // namespace

void InputModel::handleKeyDownModifiers(const InputKeyEvent& e) {
  if (auto m = modifierOf(e)) {
    this->*(m->flag) = true;
    // Stores a ready-made release for this key. If the pointer leaves before the real release
    // arrives, enterOrLeave sends this copy. The text is cleared because a release types nothing.
    InputKeyEvent up = e;
    up.kind = InputKeyEvent::Kind::up;
    up.text.clear();
    toReleaseKeys.set(m->slot, up);
  }
  // Each press flips its lock bit, so CapsLock pressed twice goes 0, 2, 0. buildLockModes uses
  // these bits only when no lockModes callback is set.
  switch (e.qtKey) {
    case Qt::Key_CapsLock: trackedLocks_ ^= 2; break;
    case Qt::Key_NumLock: trackedLocks_ ^= 4; break;
    case Qt::Key_ScrollLock: trackedLocks_ ^= 8; break;
    default: break;
  }
}

void InputModel::handleKeyUpModifiers(const InputKeyEvent& e) {
  if (auto m = modifierOf(e)) {
    this->*(m->flag) = false;
    toReleaseKeys.clear(m->slot);
  }
}

// 14 is 2 + 4 + 8, the three lock bits, so any other bit from the callback is removed.
int InputModel::buildLockModes() const { return (env_.lockModes ? env_.lockModes() : trackedLocks_) & 14; }

void InputModel::newKeyboardMode(const QString& character, int usbHid, bool down) {
  if (!env_.bridge) return;
  env_.bridge->sessionHandleUiKeyEvent(env_.sessionId, character, usbHid, buildLockModes(), down);
}

// The modifier and lock state is updated before sending, so the lock modes sent with a CapsLock
// press already include its flip. A repeat is sent as a press but touches neither, or else holding
// CapsLock would keep flipping its bit.
void InputModel::sendKeyEventToPeer(const InputKeyEvent& e) {
  if (e.kind == InputKeyEvent::Kind::up)
    handleKeyUpModifiers(e);
  else if (e.kind == InputKeyEvent::Kind::down)
    handleKeyDownModifiers(e);
  // The mask drops the usage page that usbHidUsage added: 0x70004 goes out as 0x04. A key without
  // a usage is still sent, with 0 and its text.
  newKeyboardMode(e.text, usbHidUsage(e) & 0xFFFF, e.kind != InputKeyEvent::Kind::up);
}

// Returns true on every path, so the event counts as handled even when nothing is sent, as in
// view-only mode.
bool InputModel::handleKeyEvent(const InputKeyEvent& e) {
  if (isViewOnly() || isViewCamera() || !isInputSourceUi()) return true;
  // The relative mouse sees the key first. A key it takes is not sent and does not change the
  // modifier flags.
  if (relativeMouse_ && relativeMouse_->handleKeyEvent(e, alt, command, ctrl)) return true;
  sendKeyEventToPeer(e);
  return true;
}

void InputModel::inputKey(const QString& name, bool down, bool press) {
  if (!keyboardPerm() || isViewCamera() || !env_.bridge) return;
  env_.bridge->sessionInputKey(env_.sessionId, name, down, press, alt, ctrl, shift, command);
}

// The returned future resolves only after keyboardMode is set. A failed call and an absent value
// both end in "legacy".
Future<void> InputModel::updateKeyboardMode() {
  Promise<void> done;
  if (!env_.bridge) {
    keyboardMode = "legacy";
    done.resolve();
    return done.future();
  }
  env_.bridge->sessionGetKeyboardMode(env_.sessionId).then(this, [this, done](const Future<std::optional<QString>>& f) {
    std::optional<QString> v;
    if (f.hasValue()) v = f.get();
    keyboardMode = v ? *v : QStringLiteral("legacy");
    done.resolve();
  });
  return done.future();
}

// Pending modifier releases go out first, through sendKeyEventToPeer, which also clears their
// flags and slots. This happens on entering as well as on leaving, so no modifier stays held at
// the peer across the border.
void InputModel::enterOrLeave(bool enter) {
  toReleaseKeys.release([this](const InputKeyEvent& up) { sendKeyEventToPeer(up); });
  // Makes the next button press send a move first, because the pointer may come back at a
  // different place.
  mouseMoveSeen = false;
  pointerOverImage = enter;
  if (!enter) resetModifiers();
  if (relativeMouse_) relativeMouse_->onEnterOrLeaveImage(enter);
  if (flingTimer_) flingTimer_->stop();
  if (!env_.bridge) return;
  // Needed only when keys do not come from the UI, the same case in which handleKeyEvent sends
  // nothing.
  if (!isInputSourceUi()) env_.bridge->sessionEnterOrLeave(env_.sessionId, enter);
  if (enter) env_.bridge->setCurSessionId(env_.sessionId);
}

void InputModel::exitRelativeMouseModeWithKeyRelease() {
  // Outside relative mode this does nothing. Inside it, releases are sent for both sides of each
  // modifier, whatever the local flags say, before the flags are reset and the mode ends.
  if (!relativeMouseMode.get()) return;
  if (env_.bridge)
    for (const char* k : {"Control_L", "Control_R", "Alt_L", "Alt_R", "Shift_L", "Shift_R", "Meta_L", "Meta_R"})
      env_.bridge->sessionInputKey(env_.sessionId, k, false, false, false, false, false, false);
  resetModifiers();
  setRelativeMouseMode(false);
}

// Mouse.

InputModel::MouseAction InputModel::mouseActionOf(std::string_view type) {
  if (type == "mousemove") return MouseAction::move;
  if (type == "mousedown") return MouseAction::down;
  if (type == "mouseup") return MouseAction::up;
  return MouseAction::other;
}

// The reverse of mouseActionOf, except that other becomes an empty string.
const char* InputModel::mouseActionName(MouseAction action) {
  switch (action) {
    case MouseAction::down: return "mousedown";
    case MouseAction::up: return "mouseup";
    case MouseAction::move: return "mousemove";
    case MouseAction::other: break;
  }
  return "";
}

// Works out which button changed by comparing the mask of held buttons with the one from the
// previous event. With lastButtons at 1, a move reporting 3 becomes a press of 2; a following move
// reporting 2 becomes a release of 1.
InputModel::PointerMsg InputModel::getMouseEvent(const InputPointerEvent& e, MouseAction action) {
  const int b = e.buttons, L = lastButtons;
  // The default serves a release that reports no buttons: the previously held mask names what was
  // released.
  int value = L;
  const bool wasUp = action == MouseAction::up;
  if (action == MouseAction::move) {
    if (b != L) {
      value = b - L;
      // A negative difference means buttons went away, so its absolute value is the released
      // button.
      if (value < 1) {
        value = -value;
        action = MouseAction::up;
      } else {
        action = MouseAction::down;
      }
    }
  } else if ((action == MouseAction::down || action == MouseAction::up) && b != 0) {
    value = b;
  }
  // Some releases still report the released button in their mask. Taking it as up here stops the
  // next move, reporting 0, from producing a second release. wasUp is read before the move branch
  // can change action, so only real release events count.
  lastButtons = (wasUp && b == L) ? 0 : b;
  return PointerMsg{value, true, action};
}

// In relative mode the button goes out without a position; otherwise it takes the normal path with
// the pointer's place.
void InputModel::sendButton(const InputPointerEvent& e, MouseAction action) {
  auto m = getMouseEvent(e, action);
  if (relativeMouseMode.get() && relativeMouse_)
    relativeMouse_->sendRelativeMouseButton(
        nlohmann::json{{"buttons", m.buttons}, {"type", mouseActionName(m.action)}});
  else
    handleMouse(m, e.position);
}

void InputModel::onPointDownImage(const InputPointerEvent& e) {
  stopFling = true;
  // Other windows' geometry is forgotten on each press and fetched again by the first move that
  // follows, so a drag works with current positions. This runs before the view-only checks.
  remoteCoordsPending = true;
  remoteWindowCoords.clear();
  currentWindowFrame.reset();
  if ((isViewOnly() && !showMyCursor()) || isViewCamera()) return;
  if (relativeMouseMode.get() && relativeMouse_) relativeMouse_->updatePointerRegionTopLeftGlobal(e);
  // Touch or another non-mouse pointer turns mouse input off, and the next line then drops the
  // press. A mouse hover turns it on again.
  if (e.kind != InputPointerEvent::Kind::mouse) mouseInputActive.set(false);
  if (!mouseInputActive.get()) return;
  sendButton(e, MouseAction::down);
}

void InputModel::onPointUpImage(const InputPointerEvent& e) {
  // A click without movement disarms the pending fetch, so other windows are asked for only during
  // a drag.
  remoteCoordsPending = false;
  if ((isViewOnly() && !showMyCursor()) || isViewCamera()) return;
  if (relativeMouseMode.get() && relativeMouse_) relativeMouse_->updatePointerRegionTopLeftGlobal(e);
  if (e.kind != InputPointerEvent::Kind::mouse || !mouseInputActive.get()) return;
  sendButton(e, MouseAction::up);
}

void InputModel::moveAfterMouseCheck(const InputPointerEvent& e) {
  if (!mouseInputActive.get()) return;
  // When relative mode takes the move, getMouseEvent is not called and lastButtons keeps its
  // value.
  if (relativeMouse_ && relativeMouse_->handleRelativeMouseMove(e.localPosition)) return;
  handleMouse(getMouseEvent(e, MouseAction::move), e.position, useEdgeScroll());
}

void InputModel::onPointMoveImage(const InputPointerEvent& e) {
  if ((isViewOnly() && !showMyCursor()) || isViewCamera() || e.kind != InputPointerEvent::Kind::mouse) return;
  if (relativeMouseMode.get() && relativeMouse_) relativeMouse_->updatePointerRegionTopLeftGlobal(e);
  if (remoteCoordsPending) {
    // Cleared before the fetch so that one press leads to one fetch. Until the answer arrives,
    // currentWindowFrame is empty and moves map to this window alone.
    remoteCoordsPending = false;
    if (env_.fetchRemoteWindows) fetchRemoteCoordsLater(this, env_.fetchRemoteWindows, &remoteWindowCoords, &currentWindowFrame);
  }
  moveAfterMouseCheck(e);
}

void InputModel::onPointHoverImage(const InputPointerEvent& e) {
  stopFling = true;
  if ((isViewOnly() && !showMyCursor()) || e.kind != InputPointerEvent::Kind::mouse) return;
  if (relativeMouseMode.get() && relativeMouse_) relativeMouse_->updatePointerRegionTopLeftGlobal(e);
  mouseInputActive.set(true);
  moveAfterMouseCheck(e);
}

std::optional<QString> InputModel::handleMouse(const OJson& m, QPointF pos, bool edgeScroll, bool moveCanvas,
                                               bool onExit) {
  PointerMsg p;
  p.action = mouseActionOf(m.value("type", std::string()));
  if (m.contains("buttons") && m["buttons"].is_number_integer())
    p.buttons = m["buttons"].get<int>();
  else {
    // Buttons of the wrong type do not stop the event; it is logged and sent with an empty button
    // name.
    p.buttonsIsInt = false;
    qDebug().noquote() << "[InputModel] processEventToPeer: unexpected buttons type: "
                       << (m.contains("buttons") ? m["buttons"].type_name() : "null")
                       << ", value: " << QString::fromStdString(m.contains("buttons") ? m["buttons"].dump() : "null");
  }
  return handleMouse(std::move(p), pos, edgeScroll, moveCanvas, onExit);
}

// Returns the text that was sent, or nothing when the event was dropped.
std::optional<QString> InputModel::handleMouse(PointerMsg m, QPointF pos, bool edgeScroll, bool moveCanvas,
                                               bool onExit) {
  auto text = processEventToPeer(std::move(m), pos, moveCanvas, onExit, edgeScroll);
  if (text) sendMouseText(*text);
  return text;
}

// Builds the move directly instead of calling getMouseEvent, so lastButtons is left alone.
void InputModel::refreshMousePos() {
  handleMouse(PointerMsg{0, true, MouseAction::move}, lastMousePos, useEdgeScroll());
}

// Sends one last move with onExit set, which puts the remote pointer on the display edge nearest
// to where it left.
void InputModel::tryMoveEdgeOnExit(QPointF pos) {
  handleMouse(PointerMsg{0, true, MouseAction::move}, pos, false, true, true);
}

std::optional<QString> InputModel::processEventToPeer(PointerMsg m, QPointF pos, bool moveCanvas, bool onExit,
                                                      bool edgeScroll) {
  if (isViewCamera()) return std::nullopt;
  const double x = pos.x(), y = std::max(0.0, pos.y());
  // This call also stores the position in lastMousePos, whether or not the event is blocked.
  if (checkPeerControlProtected(x, y)) return std::nullopt;
  const char* type;
  switch (m.action) {
    case MouseAction::move:
      type = "";
      mouseMoveSeen = true;
      break;
    case MouseAction::down: type = "down"; break;
    case MouseAction::up: type = "up"; break;
    default: return std::nullopt;
  }
  const bool isMove = !*type;
  // Button messages carry 0,0 instead of a position, so the peer presses wherever its pointer is.
  // If no move was sent since entering, one is sent first. It cannot recurse further, because its
  // action is move, which sets mouseMoveSeen.
  if (!isMove && type[0] == 'd' && !mouseMoveSeen) {
    lastMousePos = QPointF(x, y);
    refreshMousePos();
  }
  static const QString kMouse = QStringLiteral("mouse"), kDown = QStringLiteral("down"), kUp = QStringLiteral("up");
  auto p = handlePointerDevicePos(kMouse, isMove, isMove ? QString() : (type[0] == 'd' ? kDown : kUp), x, y, m.buttons,
                                  edgeScroll, moveCanvas, onExit);
  if (!p) return std::nullopt;
  // Written by hand: this runs for every pointer move.
  char buf[192];
  // put does not check for space, so the buffer must hold the longest message. That is a move with
  // "forward", two 11-character numbers and all four modifiers: 126 bytes. Count any added field
  // against the 192.
  char* o = buf;
  auto put = [&o](std::string_view v) {
    std::memcpy(o, v.data(), v.size());
    o += v.size();
  };
  // A 32-bit int needs at most 11 characters with its sign, so 12 are enough.
  auto num = [&o](int v) { o = std::to_chars(o, o + 12, v).ptr; };
  put(R"({"buttons":")");
  if (m.buttonsIsInt) put(buttonName(m.buttons));
  put(R"(","type":")");
  put(type);
  put(R"(","x":")");
  if (isMove) num(trunc(p->x())); else put("0");
  put(R"(","y":")");
  if (isMove) num(trunc(p->y())); else put("0");
  put("\"");
  if (ctrl) put(R"(,"ctrl":"true")");
  if (shift) put(R"(,"shift":"true")");
  if (alt) put(R"(,"alt":"true")");
  if (command) put(R"(,"command":"true")");
  put("}");
  return QString::fromLatin1(buf, static_cast<qsizetype>(o - buf));
}

std::optional<QPointF> InputModel::handlePointerDevicePos(const QString& kind, bool isMove, const QString& type,
                                                          double x, double y, int buttons, bool edgeScroll,
                                                          bool moveCanvas, bool onExit) {
  CanvasCoords canvas = env_.canvas ? env_.canvas() : CanvasCoords{};
  std::optional<QRectF> rect = env_.displayRect ? env_.displayRect() : std::nullopt;
  // During a drag the pointer can leave this window and pass over another one. The point is then
  // mapped with that window's canvas and display rectangle, after shifting it into that window's
  // coordinates.
  if (isMove && !remoteWindowCoords.empty() && currentWindowFrame) {
    const bool inside = x >= 0 && x <= currentWindowFrame->width() && y >= 0 && y <= currentWindowFrame->height();
    if (!inside) {
      if (const auto* w = findRemoteCoords(remoteWindowCoords, x, y)) {
        canvas = w->canvas;
        rect = w->remoteRect;
        x -= w->relativeOffset.x();
        y -= w->relativeOffset.y();
        // From here on isMove only decides whether canvasMove is called, so this window's canvas
        // does not move while the pointer is over another window.
        isMove = false;
      }
    }
  }
  x -= env_.leftToEdge ? env_.leftToEdge() : 0;
  y -= env_.topToEdge ? env_.topToEdge() : 0;
  // canvas was copied at the top, so a shift made here does not affect this event's mapping. It
  // runs before the rect check and so happens even without a display rectangle.
  if (isMove && env_.canvasMove && (edgeScroll || moveCanvas)) env_.canvasMove(x, y, edgeScroll);
  if (!rect) return std::nullopt;
  const double s = canvas.scale;
  const double W = canvas.size.width(), H = canvas.size.height();
  double dx, dy;
  // Here canvas.x and canvas.y are the image's offset in the view. With x = 300, canvas.x = 100
  // and scale 0.5, dx is 200 and becomes 400 remote pixels after the division.
  if (canvas.scrollStyle == InputScrollStyle::scrollauto) {
    dx = x - canvas.x;
    dy = y - canvas.y;
  } else {
    // scrollX and scrollY are fractions of the scaled image. At iw = 2000 and scrollX = 0.25, x =
    // 10 gives 510. An image smaller than the view is centred, so W = 1000 and iw = 800 take off a
    // margin of 100.
    const double iw = rect->width() * s, ih = rect->height() * s;
    dx = x + iw * canvas.scrollX - (W > iw ? (W - iw) / 2 : 0);
    dy = y + ih * canvas.scrollY - (H > ih ? (H - ih) / 2 : 0);
  }
  if (s <= 0) return std::nullopt;
  dx /= s;
  dy /= s;
  // In a shrunk image one view pixel covers 1/s remote pixels, so the last ones would be out of
  // reach. At s = 0.25 and W = 480, x = 479 maps to 1916; adding 3 near the edge gives 1919, the
  // last column of 1920.
  if (s > 0 && s < 1) {
    if (W - x < 3) dx += 1 / s - 1;
    if (H - y < 3) dy += 1 / s - 1;
  }
  // Adds the display's origin, so the result lies in the remote desktop's coordinates rather than
  // the display's own.
  dx += rect->left();
  dy += rect->top();
  if (onExit) {
    const QPointF e = setNearestEdge(*rect, dx, dy);
    dx = e.x();
    dy = e.y();
  }
  return getPointInRemoteRect(true, peerPlatform(), kind, type, *rect, buttons, dx, dy);
}

std::optional<QPointF> InputModel::getPointInRemoteRect(bool pointerMode, const QString& platform, const QString& kind,
                                                        const QString& type, const QRectF& rect, int buttons, double x,
                                                        double y) {
  // On platforms other than Windows the last valid pixel is one less than the far edge.
  const double sub = platform == QLatin1String("Windows") ? 0 : 1;
  const double l = rect.left(), t = rect.top(), r = rect.left() + rect.width() - sub,
               b = rect.top() + rect.height() - sub;
  // Points up to 5 pixels outside are pulled onto the edge: with l = 0, x = -3 becomes 0, while x
  // = -6 stays outside.
  if (l - 5 <= x && x < l) x = l;
  if (r < x && x <= r + 5) x = r;
  if (t - 5 <= y && y < t) y = t;
  if (b < y && y <= b + 5) y = b;
  const bool outX = x < l || x > r, outY = y < t || y > b;
  if (pointerMode) {
    // A mouse event outside the display is dropped, except the release of the left button: without
    // it a drag ending outside would leave the button held at the peer. Other kinds, such as
    // touch, are returned even when outside.
    if (kind == QLatin1String("mouse") && (outX || outY) && !(buttons == 1 && type == QLatin1String("up")))
      return std::nullopt;
    return QPointF(x, y);
  }
  if (outX && outY) return std::nullopt;
  // std::clamp needs its low bound not above the high one. A rectangle of zero width puts r below
  // l, which std::max corrects.
  return QPointF(std::clamp(x, l, std::max(l, r)), std::clamp(y, t, std::max(t, b)));
}

// Moves only the coordinate belonging to the nearest edge. In a 1920x1080 display at 0,0 the point
// 1900,500 has distances 1900, 19, 500 and 579, so it becomes 1919,500. A tie, as in an exact
// corner, leaves the point unchanged.
QPointF InputModel::setNearestEdge(const QRectF& rect, double x, double y) {
  const double l = rect.left(), t = rect.top(), r = rect.left() + rect.width(), b = rect.top() + rect.height();
  const double d[4] = {x - l, (r - 1) - x, y - t, (b - 1) - y};
  auto strictlyLeast = [&](int i) {
    for (int k = 0; k < 4; ++k)
      if (k != i && !(d[i] < d[k])) return false;
    return true;
  };
  double nx = x, ny = y;
  if (strictlyLeast(0)) nx = l;
  if (strictlyLeast(1)) nx = r - 1;
  if (strictlyLeast(2)) ny = t;
  if (strictlyLeast(3)) ny = b - 1;
  return {nx, ny};
}

// Queues the fetch on the owner's event loop, so it starts after the current pointer event. into
// and frame are raw pointers protected only by the guard on owner, so they must live at least as
// long as it does.
void fetchRemoteCoordsLater(QObject* owner, FetchRemoteWindows fetch, std::vector<RemoteWindowCoords>* into,
                            std::optional<QRectF>* frame) {
  QPointer<QObject> guard(owner);
  QMetaObject::invokeMethod(
      owner,
      [guard, fetch = std::move(fetch), into, frame] {
        if (!guard) return;
        fetch().then(guard.data(), [guard, into, frame](const auto& f) {
          if (!guard || !f.hasValue() || !f.get()) return;
          const auto& [at, list] = *f.get();
          for (auto c : list) {
            // Stores the other window's place relative to this one. With this window at 100,100
            // and the other at 900,100 the offset is 800,0, so a pointer at x = 850 here is at x =
            // 50 there.
            c.relativeOffset = c.windowRect.topLeft() - at.topLeft();
            into->push_back(std::move(c));
          }
          *frame = at;
        });
      },
      Qt::QueuedConnection);
}

// Edges count as inside, and the first match wins where windows overlap. The result points into
// the list and is valid only until the list changes.
const RemoteWindowCoords* InputModel::findRemoteCoords(const std::vector<RemoteWindowCoords>& list, double x,
                                                       double y) {
  for (const auto& c : list) {
    const QPointF o = c.relativeOffset;
    if (o.x() <= x && x <= o.x() + c.windowRect.width() && o.y() <= y && y <= o.y() + c.windowRect.height())
      return &c;
  }
  return nullptr;
}

// Returns true when the local event must be held back because the peer's own mouse was in use less
// than a second ago, or because local control has not been regained since.
bool InputModel::checkPeerControlProtected(double x, double y) {
  const auto last = env_.lastPeerMouse ? env_.lastPeerMouse() : std::nullopt;
  const bool ownFlag = !env_.gotMouseControl;
  if (last && last->msecsTo(now()) < 1000) {
    lastMousePos = QPointF(x, y);
    if (ownFlag) peerTookBack = false;
    return true;
  }
  // Without the callbacks, peerTookBack keeps this state: it is true once the local user has
  // control again. If the peer's mouse was never seen, control is local from the start.
  const bool got = ownFlag ? (!last || peerTookBack) : env_.gotMouseControl();
  if (!got) {
    // lastMousePos follows each held-back event, so the limit applies to one step and not to the
    // total distance: three moves of 10 stay blocked, one of 13 regains control.
    if (std::abs(x - lastMousePos.x()) <= 12 && std::abs(y - lastMousePos.y()) <= 12) {
      lastMousePos = QPointF(x, y);
      return true;
    }
    if (ownFlag)
      peerTookBack = true;
    else if (env_.setGotMouseControl)
      env_.setGotMouseControl(true);
  }
  lastMousePos = QPointF(x, y);
  return false;
}

// Sends the coordinates as given, without mapping them through the canvas.
Future<void> InputModel::moveMouse(double x, double y) {
  if (!keyboardPerm() || isViewCamera()) return Future<void>::ready();
  OJson m{{"x", std::to_string(trunc(x))}, {"y", std::to_string(trunc(y))}};
  return sendMouseText(QString::fromStdString(modify(m).dump()));
}

Future<void> InputModel::sendMouse(const QString& type, MouseButtons button) {
  if (!keyboardPerm() || isViewCamera()) return Future<void>::ready();
  OJson m{{"type", type.toStdString()}, {"buttons", mouseButtonsName(button).toStdString()}};
  return sendMouseText(QString::fromStdString(modify(m).dump()));
}

// The release waits for the press's future, which keeps the two in order. If the model is
// destroyed in between, no release is sent, but the returned future still resolves.
Future<void> InputModel::tap(MouseButtons button) {
  Promise<void> done;
  QPointer<InputModel> self(this);
  sendMouse("down", button).then([self, button, done](const Future<void>&) {
    if (!self) return (void)done.resolve();
    self->sendMouse("up", button).then([done](const Future<void>&) { done.resolve(); });
  });
  return done.future();
}

void InputModel::scroll(int y) {
  if (isViewCamera()) return;
  OJson m{{"id", (env_.peerId ? env_.peerId() : QString()).toStdString()}, {"type", "wheel"}, {"y", std::to_string(y)}};
  sendMouseText(QString::fromStdString(modify(m).dump()));
}

void InputModel::onPointerSignalImage(QPointF d) {
  if (isViewOnly() || isViewCamera()) return;
  int X = 0, Y = 0;
  // Only the larger axis scrolls, and vertical wins a tie.
  if (std::abs(d.x()) > std::abs(d.y()))
    X = trunc(d.x());
  else
    Y = trunc(d.y());
  // Reduces any distance to one step of opposite sign: a delta of 3,-40 gives Y = -40 and sends
  // 0,1.
  auto unit = [](int v) { return v > 0 ? -1 : (v < 0 ? 1 : 0); };
  sendMouseText(wheelText(unit(X), unit(Y)));
}

// Trackpad and touch.

void InputModel::handlePointerEvent(const QString& type, QPointF pos) {
  if (checkPeerControlProtected(pos.x(), pos.y())) return;
  int X, Y;
  // A pan update carries a distance rather than a position, so it must not be mapped into the
  // display.
  if (type == "pan_update") {
    X = trunc(pos.x());
    Y = trunc(pos.y());
  } else {
    auto p = handlePointerDevicePos("touch", type == "pan_start" || type == "pan_end", type, pos.x(), pos.y());
    if (!p) return;
    X = trunc(p->x());
    Y = trunc(p->y());
  }
  // Here x and y are JSON numbers, unlike the strings in mouse messages. modify adds the modifiers
  // at the top level, beside k and v.
  OJson m{{"k", "touch"}, {"v", OJson{{"t", type.toStdString()}, {"v", OJson{{"x", X}, {"y", Y}}}}}};
  modify(m);
  if (!isViewCamera()) sendPointerText(QString::fromStdString(m.dump()));
}

namespace {
QString scaleText(int v) {
  return QString::fromStdString(
      OJson{{"k", "touch"}, {"v", OJson{{"t", "scale"}, {"v", v}}}}.dump());
}
}  // namespace

void InputModel::onPointerPanZoomStart(QPointF pos) {
  // The scale is cumulative within a gesture, so each new gesture starts comparing from 1.
  lastScale = 1.0;
  stopFling = true;
  if (isViewOnly() || isViewCamera()) return;
  if (peerPlatform() == "Android") handlePointerEvent("pan_start", pos);
}

void InputModel::onPointerPanZoomUpdate(QPointF panDelta, double scale) {
  if (isViewOnly() || isViewCamera()) return;
  const QString platform = peerPlatform();
  if (platform != "Android") {
    // The change of scale is sent in thousandths: from 1.0 to 1.25 gives 250. When there is a
    // change, the pan of the same event is not sent.
    const int s = trunc((scale - lastScale) * 1000);
    lastScale = scale;
    if (s != 0) {
      sendPointerText(scaleText(s));
      return;
    }
  }
  QPointF d = panDelta * trackpadSpeedFactor;
  if (platform == "Windows") d *= 2.5;
  // Kept with speed and platform factors applied, because onPointerPanZoomEnd starts the fling
  // from it.
  lastTrackpadDelta = d;
  int X = trunc(d.x()), Y = trunc(d.y());
  if (platform == "Linux") {
    // Fractions are carried over so that slow movement is not lost. A delta of 10 adds 0.6: the
    // first event sends nothing, the second reaches 1.2, sends 1 and keeps 0.2.
    trackpadRemainder += d * 0.06;
    X = trunc(trackpadRemainder.x());
    Y = trunc(trackpadRemainder.y());
    trackpadRemainder -= QPointF(X, Y);
  } else if (X == 0 && Y == 0) {
    // Movement too small to survive truncation still counts as one step on the larger axis if it
    // exceeds 0.1: 0.4,0.2 sends 1,0.
    auto unit = [](double v) { return v > 0.1 ? 1 : (v < -0.1 ? -1 : 0); };
    if (std::abs(d.x()) > std::abs(d.y()))
      X = unit(d.x());
    else
      Y = unit(d.y());
  }
  if (X == 0 && Y == 0) return;
  if (platform == "Android")
    handlePointerEvent("pan_update", QPointF(X, Y));
  else
    sendMouseText(trackpadText(X, Y));
}

void InputModel::waitLastFlingDone() {
  if (flinging) {
    stopFling = true;
    // The fling step runs on this thread, so it cannot clear `flinging` while we wait here;
    // the bounded wait keeps the old behaviour's worst case.
    for (int i = 0; i < 5 && flinging; ++i) QThread::msleep(10);
  }
  if (flingTimer_) flingTimer_->stop();
  flinging = false;
}

void InputModel::onPointerPanZoomEnd(QPointF pos) {
  if (isViewCamera()) return;
  if (peerPlatform() == "Android") {
    handlePointerEvent("pan_end", pos);
    return;
  }
  // A scale of 0 closes the gesture; onPointerPanZoomUpdate sends only nonzero changes.
  sendPointerText(scaleText(0));
  waitLastFlingDone();
  // Has to come after waitLastFlingDone, which may set it to true; scheduleFling does nothing
  // while it is set.
  stopFling = false;
  // The threshold carries the same factors as lastTrackpadDelta, so it means 2 units of raw
  // movement at any speed setting: at speed 100 it is 2, and 5 for a Windows peer.
  double t = 2 * trackpadSpeedFactor;
  if (peerPlatform() == "Windows") t *= 2.5;
  if (std::abs(lastTrackpadDelta.x()) > t || std::abs(lastTrackpadDelta.y()) > t) {
    flinging = true;
    scheduleFling(lastTrackpadDelta.x(), lastTrackpadDelta.y());
  }
  lastTrackpadDelta = QPointF();
}

// Each timeout sends 97% of the previous distance and schedules the next, until both truncated
// parts are 0. Starting at 10, a peer other than Linux gets 75 steps, 30 ms apart.
void InputModel::scheduleFling(double x, double y) {
  if (isViewCamera()) return;
  if ((x == 0 && y == 0) || stopFling) {
    flinging = false;
    return;
  }
  if (!flingTimer_) {
    flingTimer_ = new QTimer(this);
    flingTimer_->setSingleShot(true);
    flingTimer_->setInterval(30);
  }
  // The timer is reused, so the previous step's handler must go first; otherwise each timeout
  // would run all earlier steps again with their old distances.
  flingTimer_->disconnect();
  connect(flingTimer_, &QTimer::timeout, this, [this, x, y] {
    // Checked again because a press or hover during the 30 ms may have asked the fling to stop.
    if (stopFling) {
      flinging = false;
      return;
    }
    const double nx = x * 0.97, ny = y * 0.97;
    int X = trunc(nx), Y = trunc(ny);
    if (peerPlatform() == "Linux") {
      X = trunc(nx * 0.06);
      Y = trunc(ny * 0.06);
    }
    if (X != 0 || Y != 0) {
      sendMouseText(trackpadText(X, Y));
      scheduleFling(nx, ny);
    } else {
      flinging = false;
    }
  });
  flingTimer_->start();
}

void InputModel::setTrackpadSpeed(std::optional<int> v) {
  int s = v.value_or(100);
  // A value out of range is replaced by the default rather than clamped: 5 and 1500 both become
  // 100. A valid 150 gives a factor of 1.5.
  if (s < 10 || s > 1000) s = 100;
  trackpadSpeed = s;
  trackpadSpeedFactor = s / 100.0;
}

Future<void> InputModel::updateTrackpadSpeed() {
  Promise<void> done;
  if (!env_.bridge) {
    setTrackpadSpeed(std::nullopt);
    done.resolve();
    return done.future();
  }
  env_.bridge->sessionGetTrackpadSpeed(env_.sessionId).then(this, [this, done](const Future<std::optional<int32_t>>& f) {
    // A failed call is treated like an unset value and selects the default speed.
    setTrackpadSpeed(f.hasValue() ? f.get() : std::nullopt);
    done.resolve();
  });
  return done.future();
}

void InputModel::sendMobileRelativeMouseMove(double dx, double dy) {
  if (!keyboardPerm() || isViewCamera() || !relativeMouse_ || !relativeMouse_->isSupported() ||
      !relativeMouseMode.get())
    return;
  // Whole pixels are sent and the fractions kept for later: three moves of 0.4 add up to 1.2,
  // which sends 1 and leaves 0.2.
  relativeRemainderX += dx;
  relativeRemainderY += dy;
  const int X = trunc(relativeRemainderX), Y = trunc(relativeRemainderY);
  relativeRemainderX -= X;
  relativeRemainderY -= Y;
  if (X == 0 && Y == 0) return;
  OJson m{{"type", "move_relative"}, {"x", std::to_string(X)}, {"y", std::to_string(Y)}};
  sendMouseText(QString::fromStdString(modify(m).dump()));
}

// Without a callback or a bridge, versions compare as equal, so onMobileBack then picks the back
// button.
int InputModel::versionCmp(const QString& a, const QString& b) const {
  if (env_.versionCmp) return env_.versionCmp(a, b);
  return env_.bridge ? coreVersionCmp(*env_.bridge, a, b) : 0;
}

void InputModel::onMobileApps() {
  sendMouse("down", MouseButtons::wheel);
  // Holds the wheel button for half a second. The timer is bound to this, so it does not fire once
  // the model is destroyed.
  QTimer::singleShot(500, this, [this] { sendMouse("up", MouseButtons::wheel); });
}

void InputModel::onMobileBack() {
  QString v = peerVersion();
  // An unknown version is treated as 1.3.8, the first that gets the back button; older peers get a
  // right click instead.
  if (v.isEmpty()) v = "1.3.8";
  tap(versionCmp(v, "1.3.8") < 0 ? MouseButtons::right : MouseButtons::back);
}

// Takes the place of typed text in newKeyboardMode to mark key events made by tapHidKey.
const QString& InputModel::hidTapMarker() {
  static const QString marker = QStringLiteral("\x01hid");
  return marker;
}

// The release follows 100 ms after the press. The usage is passed on unmasked, and the modifier
// flags and release slots are not touched.
void InputModel::tapHidKey(int usage) {
  newKeyboardMode(hidTapMarker(), usage, true);
  QTimer::singleShot(100, this, [this, usage] { newKeyboardMode(hidTapMarker(), usage, false); });
}

// Relative mouse forwarders.

void InputModel::setRelativeMouseMode(bool on) {
  // Without a relative mouse object the mode can only be switched off; a request to switch it on
  // is ignored.
  if (relativeMouse_)
    relativeMouse_->setRelativeMouseMode(on);
  else if (!on)
    relativeMouseMode.set(false);
}
void InputModel::updatePointerLockCenter() {
  if (relativeMouse_) relativeMouse_->updatePointerLockCenter();
}
void InputModel::updateImageViewSize(QSizeF size) {
  if (relativeMouse_) relativeMouse_->updateImageViewSize(size);
}
void InputModel::onWindowBlur() {
  if (relativeMouse_) relativeMouse_->onWindowBlur();
}
void InputModel::onWindowFocus() {
  if (relativeMouse_) relativeMouse_->onWindowFocus();
}
void InputModel::disposeRelativeMouseMode() {
  if (relativeMouse_) relativeMouse_->dispose();
  // Drops the callback along with anything it captured.
  cancelPointerLockCenterUpdate = nullptr;
}

}  // namespace kestrune
