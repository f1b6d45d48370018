// The keyboard menu's view of a running session: the session's models and the input model
// of its page, written through the bridge. The window's dialogs come as hooks.
#pragma once
#include <QObject>
#include <QPointer>
#include <functional>

#include "models/ffi.h"
#include "models/input_model.h"
#include "session/toolbar/ffi_toolbar_session.h"
#include "session/toolbar/keyboard_menu.h"

namespace kestrune {
class RemotePage;
}

namespace kestrune::toolbar {

struct KeyboardHooks {
  // The texts of the menu; none: the core's translation for the system's language.
  std::function<QString(const QString& key)> translate;
  // The application's input source and its change; none: the core's own.
  std::function<QString()> inputSource;
  std::function<Future<void>(const QUuid& sessionId, const QString& key)> setInputSource;
  // The local platform that needs a keyboard layout type for this peer; none: no platform
  // here does.
  std::function<QString(const QString& peerPlatform)> localPlatformForKBLayoutType;
  std::function<void(const QString& localPlatform)> showKBLayoutTypeChooser;
  std::function<void()> trackpadSpeedDialog;
};

class FfiKeyboardSession : public QObject, public KeyboardSession {
  Q_OBJECT
 public:
  FfiKeyboardSession(FFI& ffi, InputModel* input, KeyboardHooks hooks = {}, QObject* parent = nullptr);

  QString translate(const QString& key) override;
  int64_t versionToNumber(const QString& version) override;
  Future<std::optional<QString>> keyboardMode() override;
  bool isKeyboardModeSupported(const QString& mode) override;
  Future<void> setKeyboardMode(const QString& mode) override;
  QString supportedInputSource() override;
  QString inputSource() override;
  Future<void> setInputSource(const QString& key) override;
  bool showMyCursor() const override;
  void setViewOnly(std::optional<bool> on) override;
  void setShowMyCursor(bool on) override;
  bool toggleOptionSync(const QString& key) override;
  std::optional<QString> reverseMouseWheel() override;
  void setReverseMouseWheel(const QString& value) override;
  bool relativeMouseMode() const override;
  bool relativeMouseSupported() const override;
  bool setRelativeMouseMode(bool on) override;
  QString localPlatformForKBLayoutType(const QString& peerPlatform) override;
  QString kbLayoutType() override;
  bool canChooseKBLayoutType() const override { return bool(hooks_.showKBLayoutTypeChooser); }
  void showKBLayoutTypeChooser(const QString& localPlatform) override;
  bool canOpenTrackpadSpeed() const override { return bool(hooks_.trackpadSpeedDialog); }
  void trackpadSpeedDialog() override;
  void mobileAction(const QString& name) override;

 private:
  Future<void> updateKeyboardMode();
  FFI& ffi_;
  QPointer<InputModel> input_;
  KeyboardHooks hooks_;
};

// The toolbar's keyboard slot for a session: each build makes the menu with its own views
// of the session (they live as long as the button).
std::function<QWidget*(QWidget* parent)> keyboardMenuFor(FFI& ffi, InputModel* input, FfiToolbarHooks toolbarHooks,
                                                         KeyboardHooks hooks = {});
// The slot over the toolbar's own view of the session (which outlives its buttons).
std::function<QWidget*(QWidget* parent)> keyboardMenuOver(ToolbarSession* session, FFI& ffi, InputModel* input,
                                                          KeyboardHooks hooks = {});
// The same for a remote page: its session and input model, and the trackpad speed box in
// the page's dialogs unless the hooks bring one.
std::function<QWidget*(QWidget* parent)> keyboardMenuForPage(ToolbarSession* session, RemotePage& page,
                                                             KeyboardHooks hooks = {});

}  // namespace kestrune::toolbar
