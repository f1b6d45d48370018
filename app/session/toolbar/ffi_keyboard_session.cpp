/*
 * Carries the keyboard menu's reads and changes to a session's bridge, models and input model, and
 * builds the menu widgets over it. Hooks given by the caller take precedence where they exist, and
 * most synchronous bridge reads turn a throw into a neutral value so that the menu can still be
 * built. Changes that affect the keyboard mode are written first, and the mode is refreshed
 * afterwards. The factories at the end return functions that make a fresh set of objects at each
 * call and tie their lifetime to the returned widget.
 */
#include "session/toolbar/ffi_keyboard_session.h"


#include "bridge/kestrune_impl.h"
#include "models/ffi_model.h"
#include "models/session_hooks.h"
#include "models/session_ui.h"
#include "runtime/task.h"
#include "session/remote_page.h"
#include "session/side_events.h"
#include "session/toolbar/trackpad_speed_dialog.h"

namespace kestrune::toolbar {

// The session is held by reference and must outlive this object. The input model may be null; each
// method that needs it has a fallback or does nothing.
FfiKeyboardSession::FfiKeyboardSession(FFI& ffi, InputModel* input, KeyboardHooks hooks, QObject* parent)
    : QObject(parent), ffi_(ffi), input_(input), hooks_(std::move(hooks)) {}

QString FfiKeyboardSession::translate(const QString& key) {
  if (hooks_.translate) return hooks_.translate(key);
  return translatedKey(ffi_.bridge(), key);
}

// A version that cannot be converted gives 0, so it ranks below any version with a positive
// number.
int64_t FfiKeyboardSession::versionToNumber(const QString& version) {
  try {
    return ffi_.bridge().versionToNumber(version);
  } catch (const std::exception&) {
    return 0;
  }
}

// Nothing is caught here, unlike in the synchronous reads: a failure is left to the caller.
Future<std::optional<QString>> FfiKeyboardSession::keyboardMode() {
  return ffi_.bridge().sessionGetKeyboardMode(ffi_.sessionId);
}

bool FfiKeyboardSession::isKeyboardModeSupported(const QString& mode) {
  try {
    return ffi_.bridge().sessionIsKeyboardModeSupported(ffi_.sessionId, mode);
  } catch (const std::exception&) {
    return false;
  }
}

// The input model refreshes its own mode when there is one; otherwise the session's hooks do it.
Future<void> FfiKeyboardSession::updateKeyboardMode() {
  if (input_) return input_->updateKeyboardMode();
  return ffi_.hooks().updateKeyboardMode();
}

// The mode is copied into the coroutine, as the caller's text may be gone before it resumes. The
// refresh follows the write so that it sees the new mode; if the write throws, there is no
// refresh.
Future<void> FfiKeyboardSession::setKeyboardMode(const QString& mode) {
  QPointer<FfiKeyboardSession> self(this);
  return [](QPointer<FfiKeyboardSession> self, QString mode) -> Task<void> {
    co_await self->ffi_.bridge().sessionSetKeyboardMode(self->ffi_.sessionId, mode);
    if (self) co_await self->updateKeyboardMode();
  }(self, mode);
}

QString FfiKeyboardSession::supportedInputSource() {
  try {
    return ffi_.bridge().mainSupportedInputSource();
  } catch (const std::exception&) {
    return {};
  }
}

QString FfiKeyboardSession::inputSource() {
  if (hooks_.inputSource) return hooks_.inputSource();
  try {
    return ffi_.bridge().mainGetInputSource();
  } catch (const std::exception&) {
    return {};
  }
}

// Three steps in order: store the source, check that the keyboard mode suits it, then refresh the
// mode in use. This object can be destroyed during either of the first two waits, so it is tested
// after each.
Future<void> FfiKeyboardSession::setInputSource(const QString& key) {
  QPointer<FfiKeyboardSession> self(this);
  return [](QPointer<FfiKeyboardSession> self, QString key) -> Task<void> {
    const QUuid sid = self->ffi_.sessionId;
    if (self->hooks_.setInputSource)
      co_await self->hooks_.setInputSource(sid, key);
    else
      co_await self->ffi_.bridge().mainSetInputSource(sid, key);
    if (!self) co_return;
    co_await self->ffi_.ffiModel->checkDesktopKeyboardMode();
    if (self) co_await self->updateKeyboardMode();
  }(self, key);
}

bool FfiKeyboardSession::showMyCursor() const { return ffi_.ffiModel->showMyCursor; }
void FfiKeyboardSession::setViewOnly(std::optional<bool> on) { ffi_.ffiModel->setViewOnly(ffi_.id, on); }
void FfiKeyboardSession::setShowMyCursor(bool on) { ffi_.ffiModel->setShowMyCursor(on); }

bool FfiKeyboardSession::toggleOptionSync(const QString& key) {
  try {
    return ffi_.bridge().sessionGetToggleOptionSync(ffi_.sessionId, key);
  } catch (const std::exception&) {
    return false;
  }
}

// Empty means that the read failed, which the caller can tell apart from a stored empty text.
std::optional<QString> FfiKeyboardSession::reverseMouseWheel() {
  try {
    return ffi_.bridge().sessionGetReverseMouseWheelSync(ffi_.sessionId);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void FfiKeyboardSession::setReverseMouseWheel(const QString& value) {
  ffi_.bridge().sessionSetReverseMouseWheel(ffi_.sessionId, value);
}

bool FfiKeyboardSession::relativeMouseMode() const {
  if (input_) return input_->relativeMouseMode.get();
  return ffi_.hooks().relativeMouseMode();
}

// Support is reported only by the input model's own relative mouse object. Without it the answer
// is no, even though the hooks can still hold a mode.
bool FfiKeyboardSession::relativeMouseSupported() const {
  return input_ && input_->relativeMouse() && input_->relativeMouse()->isSupported();
}

// Returns whether the request took effect. On the hooks path this is found by reading back: asking
// for true while the hooks stay at false returns false.
bool FfiKeyboardSession::setRelativeMouseMode(bool on) {
  if (input_ && input_->relativeMouse()) return input_->relativeMouse()->setRelativeMouseMode(on);
  ffi_.hooks().setRelativeMouseMode(on);
  return ffi_.hooks().relativeMouseMode() == on;
}

QString FfiKeyboardSession::localPlatformForKBLayoutType(const QString& peerPlatform) {
  return hooks_.localPlatformForKBLayoutType ? hooks_.localPlatformForKBLayoutType(peerPlatform) : QString();
}

QString FfiKeyboardSession::kbLayoutType() {
  try {
    return ffi_.bridge().getLocalKbLayoutType();
  } catch (const std::exception&) {
    return {};
  }
}

void FfiKeyboardSession::showKBLayoutTypeChooser(const QString& localPlatform) {
  if (hooks_.showKBLayoutTypeChooser) hooks_.showKBLayoutTypeChooser(localPlatform);
}

void FfiKeyboardSession::trackpadSpeedDialog() {
  if (hooks_.trackpadSpeedDialog) hooks_.trackpadSpeedDialog();
}

// Names outside this list are ignored, and without an input model nothing is sent.
void FfiKeyboardSession::mobileAction(const QString& name) {
  if (!input_) return;
  if (name == "back")
    input_->onMobileBack();
  else if (name == "home")
    input_->onMobileHome();
  else if (name == "apps")
    input_->onMobileApps();
  else if (name == "volume_up")
    input_->onMobileVolumeUp();
  else if (name == "volume_down")
    input_->onMobileVolumeDown();
  else if (name == "power")
    input_->onMobilePower();
}

// Makes a builder that creates its own toolbar session for each menu. It can be called repeatedly,
// as the hooks are copied into it and the session and input model are only watched.
std::function<QWidget*(QWidget*)> keyboardMenuFor(FFI& ffi, InputModel* input, FfiToolbarHooks toolbarHooks,
                                                  KeyboardHooks hooks) {
  QPointer<FFI> guard(&ffi);
  QPointer<InputModel> in(input);
  return [guard, in, toolbarHooks, hooks](QWidget* parent) -> QWidget* {
    // With the session gone the caller still gets a valid widget: one of zero size, marked with
    // the krEmpty property.
    if (!guard) {
      auto* none = new QWidget(parent);
      none->setFixedSize(0, 0);
      none->setProperty("krEmpty", true);
      return none;
    }
    auto* s = new FfiToolbarSession(*guard, toolbarHooks);
    auto* k = new FfiKeyboardSession(*guard, in.data(), hooks);
    auto* menu = new KeyboardMenu(s, k);
    QWidget* w = menu->build(parent);
    // The menu object and both sessions are made without a parent and handed to the built widget,
    // so they live as long as it does and are deleted with it. The menu is moved only if build()
    // has not already put it there.
    if (menu->parent() != w) menu->setParent(w);
    s->setParent(w);
    k->setParent(w);
    return w;
  };
}

// Like keyboardMenuFor, but over a toolbar session the caller owns. That session is a plain
// pointer and is not given to the widget, so it must outlive the builder and each menu made by it.
std::function<QWidget*(QWidget*)> keyboardMenuOver(ToolbarSession* session, FFI& ffi, InputModel* input,
                                                   KeyboardHooks hooks) {
  QPointer<FFI> guard(&ffi);
  QPointer<InputModel> in(input);
  return [session, guard, in, hooks](QWidget* parent) -> QWidget* {
    if (!guard) {
      auto* none = new QWidget(parent);
      none->setFixedSize(0, 0);
      none->setProperty("krEmpty", true);
      return none;
    }
    auto* k = new FfiKeyboardSession(*guard, in.data(), hooks);
    auto* menu = new KeyboardMenu(session, k);
    QWidget* w = menu->build(parent);
    menu->setParent(w);
    k->setParent(w);
    return w;
  };
}

std::function<QWidget*(QWidget*)> keyboardMenuForPage(ToolbarSession* session, RemotePage& page, KeyboardHooks hooks) {
  // A dialog hook set by the caller is kept. The default one watches the page, so a click after
  // the page has closed does nothing.
  if (!hooks.trackpadSpeedDialog) {
    QPointer<RemotePage> p(&page);
    hooks.trackpadSpeedDialog = [p] {
      if (p) trackpadSpeedDialog(p->ffi(), p->inputModel(), p->sideEvents()->dialogManager());
    };
  }
  return keyboardMenuOver(session, page.ffi(), page.inputModel(), std::move(hooks));
}

}  // namespace kestrune::toolbar
